#include "vantorell/Platform/Http/HttpTransport.hpp"

#include <mutex>

#include "vantorell/Platform/Http/CurlTransport.hpp"

namespace vantorell::platform {

namespace {

struct DefaultSlot {
    std::mutex mutex;
    std::shared_ptr<HttpTransport> builtIn;    // the libcurl transport, once made, kept for good
    std::shared_ptr<HttpTransport> installed;  // a test's transport, when one is installed
};

// Never destroyed: a reply that arrives while the process exits still finds its transport.
DefaultSlot& defaultSlot() {
    static auto* slot = new DefaultSlot();
    return *slot;
}

}  // namespace

std::shared_ptr<HttpTransport> HttpTransport::defaultTransport() {
    auto& slot = defaultSlot();
    std::lock_guard lock(slot.mutex);
    if (slot.installed) return slot.installed;
    if (!slot.builtIn) slot.builtIn = std::make_shared<CurlTransport>();
    return slot.builtIn;
}

void HttpTransport::setDefault(std::shared_ptr<HttpTransport> transport) {
    auto& slot = defaultSlot();
    std::lock_guard lock(slot.mutex);
    slot.installed = std::move(transport);
}

}  // namespace vantorell::platform
