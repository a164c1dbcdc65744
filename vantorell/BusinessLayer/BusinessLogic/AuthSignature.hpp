#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vantorell {

/// The pieces of the OAuth-style query that every developer-API request carries: nonce,
/// timestamp and the HMAC-SHA1 signature. The scheme is the merchant server's own, and the
/// server checks it byte for byte: the base string takes the already encoded URL whole (its own
/// query included) and keeps "[" and "]", the key is the plain secret, and the timestamp is not
/// the plain Unix time. The consumer key and the secret are read from the host configuration on
/// every call. No state is kept, so every operation is safe from any thread.
class AuthSignature {
public:
    /// The base-64 signature (28 characters) of a request to `URL` (query included) sent with
    /// the HTTP method `serviceName`, whose case is kept as given.
    std::string generateSignature(std::string_view URL, std::string_view randomNo, std::string_view strTime,
                                  std::string_view serviceName) const;

    /// `str` percent-encoded with the signing set: letters, digits and "-._~[]" stay, every other
    /// byte (a "%" included) becomes an upper-case escape.
    std::string urlEncodedString(std::string_view str) const;

    /// The request timestamp: |Unix seconds - 1000 x seconds of the UTC day|, from one reading
    /// of the clock.
    std::int64_t getTimeStamp() const;

    /// The current time of day in UTC as "HH:mm:ss" (24-hour).
    std::string getDateFormatUTC() const;

    /// A nonce: the decimal text of a uniform number from 123400 to 9999999.
    std::string generateRandomNumber() const;

    /// `str` with every "/", ":", "=", "&" and "+" escaped, as the signature needs before it
    /// goes into a query.
    std::string manuallyUTF8Encoding(std::string_view str) const;
};

}  // namespace vantorell
