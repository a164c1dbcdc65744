// A host program built against the installed library only: the README's example, with the
// data and resource directories taken from the environment (VANTORELL_HOME, VANTORELL_BUNDLE)
// rather than set in the code, so that the README's build and run lines serve for it as written.
//
//   VANTORELL_HOME=DATA_DIRECTORY VANTORELL_BUNDLE=RESOURCE_DIRECTORY host
//
// RESOURCE_DIRECTORY holds the host configuration, e.g. one that `demo_shop --serve` wrote. The
// program fails unless the configuration download succeeds and the device cart holds the line.
#include <cstdlib>
#include <future>
#include <iostream>
#include <memory>
#include <string>

#include "vantorell/Vantorell.hpp"

using namespace vantorell;

int main() {
    if (std::getenv("VANTORELL_HOME") == nullptr || std::getenv("VANTORELL_BUNDLE") == nullptr) {
        std::cerr << "usage: VANTORELL_HOME=DATA_DIRECTORY VANTORELL_BUNDLE=RESOURCE_DIRECTORY host\n";
        return 2;
    }

    // The callback runs on a library thread: it hands its outcome to the thread that waits here.
    std::promise<bool> downloaded;
    Config config;
    config.getConfigiurationDetails(
        [&](std::vector<Ref<ConfigureBO>> properties) {
            std::cout << "downloaded " << properties.size() << " properties\n";
            downloaded.set_value(true);
        },
        [&](std::string message) {
            std::cout << "download failed: " << message << '\n';
            downloaded.set_value(false);
        });
    const bool configured = downloaded.get_future().get();

    auto product = std::make_shared<ProductListBO>();
    product->productid = product->parentId = "12";  // a plain product is its own parent
    product->cartCount = 2;
    auto& store = CoreDataAccessLayer::sharedInstance();
    store.insertProductIntoCartTable(*product);
    const auto lines = store.getAllCartItems().size();
    std::cout << "cart lines: " << lines << '\n';

    // No reply may still be on its way when the process exits.
    platform::HttpTransport::defaultTransport()->waitIdle();
    return configured && lines == 1 ? EXIT_SUCCESS : EXIT_FAILURE;
}
