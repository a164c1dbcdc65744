#include "testing/TestTlsServer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "testing/LoopbackListener.hpp"

namespace vantorell::testing {

namespace {

// Freer turns an OpenSSL free function into a unique_ptr deleter, so objects made before a failing
// require() are still released when it throws.
template <class T, void (*Free)(T*)>
struct Freer {
    void operator()(T* object) const { Free(object); }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Freer<X509, X509_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Freer<X509_EXTENSION, X509_EXTENSION_free>>;
using Context = std::unique_ptr<SSL_CTX, Freer<SSL_CTX, SSL_CTX_free>>;
using Session = std::unique_ptr<SSL, Freer<SSL, SSL_free>>;

void require(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test TLS server: ") + what);
}

// Valid from an hour ago for a day, so that no clock skew between steps makes it "not yet valid":
// the only thing wrong with it is that nobody trusts its signer.
Certificate selfSignedCertificate(EVP_PKEY* key) {
    Certificate certificate(X509_new());
    require(certificate != nullptr, "X509_new failed");
    X509* x = certificate.get();
    // Value 2 selects X.509 version 3, which is what allows the subject-alternative-name extension
    // added below.
    require(X509_set_version(x, 2) == 1, "cannot set the version");
    require(ASN1_INTEGER_set(X509_get_serialNumber(x), 1) == 1, "cannot set the serial number");
    require(X509_gmtime_adj(X509_getm_notBefore(x), -3600) != nullptr, "cannot set the start");
    require(X509_gmtime_adj(X509_getm_notAfter(x), 24 * 3600) != nullptr, "cannot set the end");
    require(X509_set_pubkey(x, key) == 1, "cannot set the key");
    X509_NAME* name = X509_get_subject_name(x);
    require(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                       reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0) == 1,
            "cannot set the name");
    // Issuer equal to subject is what makes the certificate self-signed, together with the
    // signature by its own key.
    require(X509_set_issuer_name(x, name) == 1, "cannot set the issuer");
    Extension altName(X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, "IP:127.0.0.1"));
    require(altName != nullptr && X509_add_ext(x, altName.get(), -1) == 1, "cannot name the address");
    require(X509_sign(x, key, EVP_sha256()) > 0, "cannot sign");
    return certificate;
}

}  // namespace

struct TestTlsServer::Tls {
    Key key;
    Certificate certificate;
    Context context;
};

TestTlsServer::TestTlsServer() : tls_(std::make_unique<Tls>()) {
    tls_->key.reset(EVP_EC_gen("P-256"));
    require(tls_->key != nullptr, "cannot make a key");
    tls_->certificate = selfSignedCertificate(tls_->key.get());
    tls_->context.reset(SSL_CTX_new(TLS_server_method()));
    require(tls_->context != nullptr, "SSL_CTX_new failed");
    require(SSL_CTX_use_certificate(tls_->context.get(), tls_->certificate.get()) == 1 &&
                SSL_CTX_use_PrivateKey(tls_->context.get(), tls_->key.get()) == 1,
            "cannot use the certificate");

    // Port 0 lets the system pick a free port; the listener reports the port it got.
    const auto listener = listenOnLoopback(0, "test TLS server");
    listenFd_ = listener.fd;
    port_ = listener.port;
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
    // A throwing constructor never runs the destructor, so the listener must be closed here by
    // hand.
    if (wakeFd_ < 0) {
        closeQuietly(listenFd_);
        throw std::runtime_error("test TLS server: eventfd failed");
    }
    // The thread starts last, so run() only sees descriptors that are already set up.
    thread_ = std::thread([this] { run(); });
}

TestTlsServer::~TestTlsServer() {
    {
        std::lock_guard lock(mutex_);
        // run() checks stopping_ under the same lock after each accept. It either sees the flag
        // and closes the new connection, or it has already published servingFd_, which is shut
        // down here to end a blocked SSL_accept or SSL_read.
        stopping_ = true;
        if (servingFd_ >= 0) ::shutdown(servingFd_, SHUT_RDWR);
    }
    std::uint64_t one = 1;
    // Waking poll through the eventfd covers a thread idle between connections; the result is
    // ignored.
    [[maybe_unused]] auto written = ::write(wakeFd_, &one, sizeof one);
    // Joining before the close means run() never polls a descriptor that has been closed.
    thread_.join();
    closeQuietly(listenFd_);
    closeQuietly(wakeFd_);
}

std::string TestTlsServer::baseUrl() const { return "https://127.0.0.1:" + std::to_string(port_); }

std::string TestTlsServer::certificatePem() const {
    std::unique_ptr<BIO, Freer<BIO, BIO_free_all>> memory(BIO_new(BIO_s_mem()));
    require(memory != nullptr && PEM_write_bio_X509(memory.get(), tls_->certificate.get()) == 1,
            "cannot write the certificate");
    char* data = nullptr;
    // The memory BIO's data is not NUL-terminated, so it is copied by length before the BIO is
    // freed at return.
    const long length = BIO_get_mem_data(memory.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

void TestTlsServer::run() {
    // A client that hangs up while the handshake writes would raise SIGPIPE; blocked on this
    // thread, the write just fails.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    // The mask applies only to this thread, which runs every handshake and write.
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    for (;;) {
        pollfd watched[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0 && errno != EINTR) return;
        // A wake is checked before the listener, so a stop wins over a pending connection.
        if (watched[1].revents != 0) return;
        if ((watched[0].revents & POLLIN) == 0) continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                ::close(fd);
                return;
            }
            servingFd_ = fd;
        }
        serve(fd);
        {
            std::lock_guard lock(mutex_);
            // Cleared before the close, so the destructor never shuts down a descriptor number
            // that may already be reused.
            servingFd_ = -1;
        }
        ::close(fd);
    }
}

// Offers the certificate; a client that trusts it gets an empty reply once its request head
// has arrived, and the connection ends.
void TestTlsServer::serve(int fd) {
    Session session(SSL_new(tls_->context.get()));
    // A failed handshake, such as a client that rejects the certificate, just returns; run()
    // closes the descriptor.
    if (!session || SSL_set_fd(session.get(), fd) != 1 || SSL_accept(session.get()) != 1) return;
    if (SSL_session_reused(session.get()) == 1) ++resumedHandshakes_;
    std::string head;
    char buffer[1024];
    // Only the head is awaited; any body is left unread. A client that closes first gets no reply.
    while (head.find("\r\n\r\n") == std::string::npos) {
        const int length = SSL_read(session.get(), buffer, sizeof buffer);
        if (length <= 0) return;
        head.append(buffer, static_cast<std::size_t>(length));
    }
    constexpr std::string_view reply = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    // close_notify is sent only after the reply was written.
    if (SSL_write(session.get(), reply.data(), static_cast<int>(reply.size())) > 0) SSL_shutdown(session.get());
}

}  // namespace vantorell::testing
