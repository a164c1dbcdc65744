#pragma once

#include <filesystem>
#include <string>

#include "testing/TestHttpServer.hpp"

namespace vantorell::examples {

/// A stand-in for the merchant's web services on 127.0.0.1, so that the demo runs on a machine
/// without network: it answers the configuration download and the developer API, and keeps
/// every request it receives so that the demo can show what went over the wire.
class StandInMerchant {
public:
    StandInMerchant();

    /// Writes the host configuration (Configuration.plist) that points the library at this
    /// stand-in into the directory.
    void writeHostConfiguration(const std::filesystem::path& directory) const;

    const testing::TestHttpServer& server() const { return server_; }

    static constexpr const char* kMerchantId = "1001";

private:
    testing::TestHttpServer server_;
};

}  // namespace vantorell::examples
