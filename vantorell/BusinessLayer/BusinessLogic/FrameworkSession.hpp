#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace vantorell {

/// The library's static configuration: base URLs, merchant id, signing keys and service
/// credentials, read from the host's "Configuration.plist" (a dictionary of texts) in the host's
/// resource directory (see platform::DataDirectory::resourcePath()).
///
/// The list is all or nothing: a missing or unreadable file, a root that is no dictionary, or a
/// single key or value that is not text leaves the whole configuration empty, and every accessor
/// then returns "". A missing key gives "" for its accessor only. Values are used as they stand.
/// Each reading logs one Warning, naming the file (and the key), when the file is missing or
/// unusable or gives no DEVELOPER_API or FRONT_API: without them every operation fails with
/// SERVER_ERROR without a word from the server.
class FrameworkSession {
public:
    /// The process-wide instance, created (and the list read) on first use; never destroyed.
    static FrameworkSession& sharedQZSession();

    /// Reads the host's list afresh for this instance.
    FrameworkSession();
    virtual ~FrameworkSession() = default;
    FrameworkSession(const FrameworkSession&) = delete;
    FrameworkSession& operator=(const FrameworkSession&) = delete;

    /// The whole list, including keys that no accessor reads. Fixed after construction.
    const std::map<std::string, std::string>& configuration() const { return configuration_; }

    virtual std::string languagecode() const;
    virtual std::string MERCHANT_ID() const;
    /// Base URL of the signed developer API; callers append paths that begin with "/".
    virtual std::string DEVELOPER_API() const;
    virtual std::string WAPSITE_URL() const;
    /// Base URL of the unsigned front API; callers append paths that do not begin with "/".
    virtual std::string FRONT_API() const;
    virtual std::string CRM_CUSTOMER_DATA() const;
    virtual std::string CRM_SECUREPOINTS() const;
    virtual std::string CRM_STORES() const;
    virtual std::string order_seq_selected() const;
    /// The OAuth consumer key of developer-API requests.
    virtual std::string PUBLIC_KEY() const;
    /// The key of the request signature.
    virtual std::string SECRET_KEY() const;

    /// Host name of the loyalty CRM service, whose requests carry its credentials.
    virtual std::string CRM_HOST() const;
    virtual std::string CRM_USERNAME() const;
    virtual std::string CRM_PASSWORD() const;
    /// Base URL of the store-locator endpoint, whose requests carry its credentials.
    virtual std::string STORE_LOCATOR_URL() const;
    virtual std::string STORE_LOCATOR_USERNAME() const;
    virtual std::string STORE_LOCATOR_PASSWORD() const;

    /// The name of the host's list in its resource directory.
    static constexpr const char* kFileName = "Configuration.plist";

    /// TEST ONLY: replaces this instance's configuration with the list in `file`, read by the
    /// same rules. Not for use while other threads read the configuration.
    void reloadForTesting(const std::filesystem::path& file);

private:
    explicit FrameworkSession(const std::filesystem::path& file);
    static std::map<std::string, std::string> readConfiguration(const std::filesystem::path& file);
    std::string value(const std::string& key) const;

    std::map<std::string, std::string> configuration_;
};

}  // namespace vantorell
