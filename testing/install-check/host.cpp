// A host program built against the installed library only: the README's example, with a wait for
// the download's callback so that the program ends when the library has answered.
#include <cstdlib>
#include <future>
#include <iostream>
#include <memory>
#include <string>

#include "vantorell/Vantorell.hpp"

using namespace vantorell;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: host DATA_DIRECTORY\n";
        return 2;
    }
    platform::DataDirectory::setPath(argv[1]);
    platform::DataDirectory::setResourcePath(argv[1]);

    std::promise<std::string> answered;
    Config config;
    config.getConfigiurationDetails(
        [&](std::vector<Ref<ConfigureBO>> properties) {
            answered.set_value("downloaded " + std::to_string(properties.size()) + " properties");
        },
        [&](std::string message) { answered.set_value("download failed: " + message); });
    std::cout << answered.get_future().get() << '\n';

    auto product = std::make_shared<ProductListBO>();
    product->productid = product->parentId = "12";
    product->cartCount = 2;
    auto& store = CoreDataAccessLayer::sharedInstance();
    store.insertProductIntoCartTable(*product);
    const auto lines = store.getAllCartItems().size();
    std::cout << "cart lines: " << lines << '\n';
    return lines == 1 ? EXIT_SUCCESS : EXIT_FAILURE;
}
