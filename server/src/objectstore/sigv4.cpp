/*
 * Builds the AWS Signature Version 4 Authorization value for a request out of plain strings, with
 * OpenSSL doing the hashing. authorization() drives the chain: the request becomes canonical text,
 * the hash of that text goes into the string to sign, and a key derived from the secret signs that
 * string. Nothing is kept between calls, so equal input gives equal output. The result depends on
 * exact bytes, so a change in sorting, encoding, trimming or newlines changes the signature.
 * OpenSSL failures surface as std::runtime_error.
 */
#include "objectstore/sigv4.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace sigv4 {

const char *const emptyPayloadHash
    = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

namespace {

// Each byte gives exactly two lower-case digits, high half first, so 0x0a becomes "0a" and leading
// zeros survive.
std::string hex(const unsigned char *data, std::size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string out(length * 2, '0');
    for (std::size_t i = 0; i < length; ++i) {
        out[2 * i] = digits[data[i] >> 4];
        out[2 * i + 1] = digits[data[i] & 15];
    }
    return out;
}

// Returns the 32 raw MAC bytes, not hex, because signature() feeds each result back in as the next
// key. The string is built with an explicit length since the bytes may include NUL.
std::string hmac(const std::string &key, const std::string &data)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), key.data(), int(key.size()),
            reinterpret_cast<const unsigned char *>(data.data()), data.size(), out, &length))
        throw std::runtime_error("HMAC-SHA256 failed");
    return std::string(reinterpret_cast<const char *>(out), length);
}

std::string lower(std::string text)
{
    for (char &c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

/// Leading and trailing blanks removed, inner runs of blanks as one space.
std::string trimmedValue(const std::string &value)
{
    std::string out;
    bool blank = false;
    for (const char c : value) {
        if (c == ' ' || c == '\t') {
            // A blank counts only once something has been written, which drops leading blanks. The
            // space is written when the next visible character arrives, so trailing blanks never
            // appear: "  a \t b " becomes "a b".
            blank = !out.empty();
            continue;
        }
        if (blank)
            out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

/// Header names lower-cased and sorted, with their trimmed values.
Pairs canonicalHeaders(const Pairs &headers)
{
    Pairs out;
    out.reserve(headers.size());
    for (const auto &[name, value] : headers)
        out.emplace_back(lower(name), trimmedValue(value));
    // The sort is stable, so headers whose lower-cased names are equal keep the order in which the
    // caller gave them.
    std::stable_sort(
        out.begin(), out.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    return out;
}

// Expects the output of canonicalHeaders(), so that the names stand in the same order as the
// header lines of the canonical request.
std::string signedHeaderList(const Pairs &canonical)
{
    std::string out;
    for (const auto &[name, value] : canonical) {
        if (!out.empty())
            out += ';';
        out += name;
    }
    return out;
}

} // namespace

std::string sha256Hex(const void *data, std::size_t length)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!EVP_Digest(data, length, out, &size, EVP_sha256(), nullptr))
        throw std::runtime_error("SHA-256 failed");
    return hex(out, size);
}

std::string uriEncode(std::string_view text, bool encodeSlash)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Bytes above 127 may be negative as char, which would be invalid for isalnum and give a
        // wrong index into the digits. As unsigned, a UTF-8 "é" becomes "%C3%A9".
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~'
            || (c == '/' && !encodeSlash)) {
            out += ch;
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

std::string canonicalQuery(const Pairs &query)
{
    Pairs encoded;
    encoded.reserve(query.size());
    for (const auto &[name, value] : query)
        encoded.emplace_back(uriEncode(name, true), uriEncode(value, true));
    // Sorting follows encoding because the order can differ: raw "a1" comes before "a:", but
    // "a%3A" comes before "a1". Pairs with equal names are ordered by value.
    std::sort(encoded.begin(), encoded.end());
    std::string out;
    for (const auto &[name, value] : encoded) {
        if (!out.empty())
            out += '&';
        out += name;
        // The equals sign is written even for an empty value, so a bare parameter "acl" appears as
        // "acl=".
        out += '=';
        out += value;
    }
    return out;
}

std::string canonicalRequest(const Request &request)
{
    const Pairs headers = canonicalHeaders(request.headers);
    std::string out = request.method;
    out += '\n';
    out += uriEncode(request.path.empty() ? std::string_view("/") : request.path, false);
    out += '\n';
    out += canonicalQuery(request.query);
    out += '\n';
    for (const auto &[name, value] : headers) {
        out += name;
        out += ':';
        out += value;
        out += '\n';
    }
    // Each header line already ends in a newline, so this one produces the empty line between the
    // headers and the list of signed names.
    out += '\n';
    out += signedHeaderList(headers);
    out += '\n';
    out += request.payloadHash;
    return out;
}

std::string scope(const std::string &amzDate, const std::string &region, const std::string &service)
{
    return amzDate.substr(0, 8) + "/" + region + "/" + service + "/aws4_request";
}

std::string stringToSign(
    const std::string &canonical, const std::string &amzDate, const std::string &scopeText)
{
    return "AWS4-HMAC-SHA256\n" + amzDate + "\n" + scopeText + "\n" + sha256Hex(canonical);
}

std::string signature(const std::string &secretAccessKey, const std::string &amzDate,
    const std::string &region, const std::string &service, const std::string &toSign)
{
    // The derived key is bound to day, region and service in turn, and the same three values must
    // be in the scope that is signed. Only the first eight characters of amzDate enter the key, so
    // it stays the same for a whole day.
    std::string key = hmac("AWS4" + secretAccessKey, amzDate.substr(0, 8));
    key = hmac(key, region);
    key = hmac(key, service);
    key = hmac(key, "aws4_request");
    const std::string mac = hmac(key, toSign);
    return hex(reinterpret_cast<const unsigned char *>(mac.data()), mac.size());
}

// The session token in the credentials is not read here; it counts only through the request's
// headers. The headers are canonicalised a second time for SignedHeaders, which gives the same
// list as the one inside the signed text.
std::string authorization(const Request &request, const Credentials &credentials,
    const std::string &region, const std::string &service, const std::string &amzDate)
{
    const std::string scopeText = scope(amzDate, region, service);
    const std::string toSign = stringToSign(canonicalRequest(request), amzDate, scopeText);
    return "AWS4-HMAC-SHA256 Credential=" + credentials.accessKeyId + "/" + scopeText
        + ", SignedHeaders=" + signedHeaderList(canonicalHeaders(request.headers))
        + ", Signature=" + signature(credentials.secretAccessKey, amzDate, region, service, toSign);
}

} // namespace sigv4
