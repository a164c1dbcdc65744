// A whole shop session as a customer goes through it, run by a host application on the
// library: each step calls the library as the host's screen would and shows what the customer
// sees. A failed step shows the library's message and the session goes on; the exit status
// is non-zero when any step failed.
//
//   demo_shop [--merchant CONFIGURATION [--place-orders]] [DATA-DIRECTORY]
//   demo_shop --serve DIRECTORY
//
// By default the merchant is a stand-in on 127.0.0.1 that answers from a sample catalogue and
// checks every request's signature, so the demo needs no network. --merchant points the same
// session at a real merchant through its host configuration file; the steps that would change
// the merchant's data (orders among them) then run only with --place-orders. The customer of a
// real merchant, what they search for and the bundle they open come from VANTORELL_DEMO_USER,
// VANTORELL_DEMO_PASSWORD, VANTORELL_DEMO_SEARCH and VANTORELL_DEMO_BUNDLE.
//
// The library keeps its files in DATA-DIRECTORY, or else in a fresh temporary directory that
// is removed at the end.
//
// --serve runs no session: it starts the stand-in merchant, writes into DIRECTORY the host
// configuration that points at it (Configuration.plist) and the customer's credentials
// (customer.env, the VANTORELL_DEMO_* variables that --merchant reads), and answers until it
// receives SIGINT or SIGTERM. A host program or its tests then run against it with DIRECTORY
// as their resource directory.

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <signal.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>

#include "examples/ShopSession.hpp"
#include "examples/StandInMerchant.hpp"
#include "examples/StepRunner.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/FrameworkSession.hpp"
#include "vantorell/Platform/DataDirectory.hpp"
#include "vantorell/Platform/Http/HttpTransport.hpp"
#include "vantorell/Platform/Log/Log.hpp"

using namespace vantorell;

namespace {

struct Options {
    std::optional<std::filesystem::path> merchantConfiguration;
    bool placeOrders = false;
    std::optional<std::filesystem::path> dataDirectory;
    std::optional<std::filesystem::path> serveDirectory;
};

constexpr const char* kUsage =
    "usage: demo_shop [--merchant CONFIGURATION [--place-orders]] [DATA-DIRECTORY]\n"
    "       demo_shop --serve DIRECTORY";

Options parseOptions(int argc, char** argv) {
    Options options;
    for (int index = 1; index < argc; ++index) {
        const std::string_view argument = argv[index];
        if (argument == "--merchant" && index + 1 < argc) {
            options.merchantConfiguration = argv[++index];
        } else if (argument == "--serve" && index + 1 < argc) {
            options.serveDirectory = argv[++index];
        } else if (argument == "--place-orders") {
            options.placeOrders = true;
        } else if (!argument.starts_with("-") && !options.dataDirectory) {
            options.dataDirectory = std::filesystem::path(argument);
        } else {
            throw std::invalid_argument(kUsage);
        }
    }
    if (options.serveDirectory && (options.merchantConfiguration || options.placeOrders || options.dataDirectory)) {
        throw std::invalid_argument("--serve takes no other argument");
    }
    if (options.placeOrders && !options.merchantConfiguration) {
        throw std::invalid_argument("--place-orders goes with --merchant (the stand-in takes orders anyway)");
    }
    return options;
}

std::filesystem::path freshTemporaryDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vantorell-demo-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary directory");
    return pattern;
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

examples::ShopPlan planForTheMerchant() {
    return {environment("VANTORELL_DEMO_USER"), environment("VANTORELL_DEMO_PASSWORD"),
            environment("VANTORELL_DEMO_SEARCH"), environment("VANTORELL_DEMO_BUNDLE")};
}

examples::ShopPlan planForTheStandIn(const examples::StandInMerchant& merchant) {
    const auto& catalogue = merchant.catalogue();
    return {catalogue.customer.email, catalogue.customer.password, "rice", std::to_string(catalogue.bundle.id)};
}

// The customer's credentials as the shell variables that a session against a merchant reads.
// Written whole or not at all (the file a waiting script looks for), mode 0600: it holds a password.
void writeCustomerFile(const examples::StandInMerchant& merchant, const std::filesystem::path& file) {
    const auto plan = planForTheStandIn(merchant);
    const std::string text = "VANTORELL_DEMO_USER=" + plan.userName + "\n" +       //
                             "VANTORELL_DEMO_PASSWORD=" + plan.password + "\n" +    //
                             "VANTORELL_DEMO_SEARCH=" + plan.searchText + "\n" +    //
                             "VANTORELL_DEMO_BUNDLE=" + plan.bundleProductId + "\n";
    const std::string temporary = file.string() + ".partial";
    const int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const bool written = descriptor >= 0 && ::write(descriptor, text.data(), text.size()) == ssize_t(text.size());
    if (descriptor >= 0) ::close(descriptor);
    if (!written || ::rename(temporary.c_str(), file.c_str()) != 0) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

int serve(const std::filesystem::path& directory) {
    // Blocked before the stand-in starts its threads, which inherit the mask: only sigwait
    // below receives them, and the stand-in stops in order.
    sigset_t stopSignals;
    ::sigemptyset(&stopSignals);
    ::sigaddset(&stopSignals, SIGINT);
    ::sigaddset(&stopSignals, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    std::filesystem::create_directories(directory);
    const auto folder = std::filesystem::absolute(directory);
    examples::StandInMerchant standIn;
    standIn.writeHostConfiguration(folder);
    writeCustomerFile(standIn, folder / "customer.env");
    std::cout << "Stand-in merchant at " << standIn.baseUrl() << " (every developer-API signature checked)\n"
              << "Host configuration: " << (folder / FrameworkSession::kFileName).string() << "\n"
              << "Customer: " << (folder / "customer.env").string() << "\n"
              << "Serving until SIGINT or SIGTERM" << std::endl;

    int received = 0;
    ::sigwait(&stopSignals, &received);
    std::cout << "Stopped by " << (received == SIGINT ? "SIGINT" : "SIGTERM")
              << "; requests refused for their signature: " << standIn.refusedRequests() << std::endl;
    return EXIT_SUCCESS;
}

int runSession(const Options& options, const std::filesystem::path& home) {
    platform::DataDirectory::setPath(home);
    platform::DataDirectory::setResourcePath(home);

    std::unique_ptr<examples::StandInMerchant> standIn;
    examples::ShopPlan plan;
    if (options.merchantConfiguration) {
        std::filesystem::copy_file(*options.merchantConfiguration, home / FrameworkSession::kFileName,
                                   std::filesystem::copy_options::overwrite_existing);
        plan = planForTheMerchant();
        std::cout << "Merchant " << FrameworkSession::sharedQZSession().MERCHANT_ID() << " at "
                  << FrameworkSession::sharedQZSession().DEVELOPER_API()
                  << (options.placeOrders ? "" : " (read-only: steps that change its data are skipped)") << "\n";
    } else {
        standIn = std::make_unique<examples::StandInMerchant>();
        standIn->writeHostConfiguration(home);
        plan = planForTheStandIn(*standIn);
        std::cout << "Stand-in merchant at " << standIn->baseUrl() << " (every developer-API signature checked)\n";
    }
    std::cout << "Library data in " << home.string() << "\n\n";

    examples::StepRunner runner(std::cout, !options.merchantConfiguration || options.placeOrders);
    examples::ShopSession session(plan);
    session.addSteps(runner);
    const bool allPassed = runner.runAll();

    // No reply may still be on its way when the stand-in and the data directory go.
    platform::HttpTransport::defaultTransport()->waitIdle();
    if (standIn) std::cout << "Requests refused for their signature: " << standIn->refusedRequests() << "\n";
    return allPassed ? EXIT_SUCCESS : EXIT_FAILURE;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const auto options = parseOptions(argc, argv);
        if (options.serveDirectory) return serve(*options.serveDirectory);
        platform::Log::setLevel(platform::LogLevel::Warning);
        const auto home = options.dataDirectory ? *options.dataDirectory : freshTemporaryDirectory();
        std::filesystem::create_directories(home);
        const int status = runSession(options, home);
        if (!options.dataDirectory) std::filesystem::remove_all(home);
        return status;
    } catch (const std::exception& error) {
        std::cerr << "demo_shop: " << error.what() << "\n";
        return EXIT_FAILURE;
    }
}
