#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/// AWS Signature Version 4 for requests to an S3-compatible store: the canonical request,
/// the string to sign and the Authorization header. S3 signs its paths encoded once (never
/// normalised or encoded twice), so the caller passes the path as it goes on the wire.
namespace sigv4 {

struct Credentials {
    std::string accessKeyId;
    std::string secretAccessKey;
    /// Temporary credentials only; sent and signed as x-amz-security-token.
    std::string sessionToken;
};

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method;
    /// Not yet encoded; "/" separates segments and stays as it is.
    std::string path;
    /// Names and values not yet encoded, in any order.
    Pairs query;
    /// Every header that is signed, as sent (host and x-amz-date among them).
    Pairs headers;
    /// Hex SHA-256 of the body, or "UNSIGNED-PAYLOAD".
    std::string payloadHash;
};

/// RFC 3986 percent-encoding of everything but the unreserved characters (and "/" unless
/// `encodeSlash`), upper-case hex, as the canonical request wants it.
std::string uriEncode(std::string_view text, bool encodeSlash);
/// The sorted, encoded query; also the form the client sends, so both agree byte for byte.
std::string canonicalQuery(const Pairs &query);
std::string canonicalRequest(const Request &request);
/// "20150830/us-east-1/service/aws4_request" for the date of `amzDate` ("20150830T123600Z").
std::string scope(
    const std::string &amzDate, const std::string &region, const std::string &service);
std::string stringToSign(
    const std::string &canonical, const std::string &amzDate, const std::string &scopeText);
std::string signature(const std::string &secretAccessKey, const std::string &amzDate,
    const std::string &region, const std::string &service, const std::string &toSign);
/// The Authorization header's value. The request's headers must already hold x-amz-date
/// (equal to `amzDate`) and, with a session token, x-amz-security-token.
std::string authorization(const Request &request, const Credentials &credentials,
    const std::string &region, const std::string &service, const std::string &amzDate);

std::string sha256Hex(const void *data, std::size_t length);
inline std::string sha256Hex(std::string_view text)
{
    return sha256Hex(text.data(), text.size());
}
/// The hash of an empty body.
extern const char *const emptyPayloadHash;

} // namespace sigv4
