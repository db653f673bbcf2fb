#include "s3faultproxy.h"

#include "objectstore/sigv4.h"

#include <openssl/evp.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using RelaySocket::reset;
using RelaySocket::sendAll;

/// The value of the query parameter `name` in a request target ("" for a name without a
/// value), or nothing when the query has no such parameter.
std::optional<std::string> queryValue(const std::string &target, const std::string &name)
{
    const auto q = target.find('?');
    if (q == std::string::npos)
        return std::nullopt;
    std::size_t at = q + 1;
    while (at <= target.size()) {
        const auto end = std::min(target.find('&', at), target.size());
        const std::string param = target.substr(at, end - at);
        const auto eq = param.find('=');
        if (param.substr(0, eq) == name)
            return eq == std::string::npos ? std::string() : param.substr(eq + 1);
        at = end + 1;
    }
    return std::nullopt;
}

/// A whole answer with an XML body, for a connection that ends after it.
std::string xmlAnswer(int status, const std::string &reason, const std::string &xml)
{
    return "HTTP/1.1 " + std::to_string(status) + " " + reason
        + "\r\nContent-Type: application/xml\r\nContent-Length: " + std::to_string(xml.size())
        + "\r\nConnection: close\r\n\r\n" + xml;
}

/// Reads until the end of a head; what came after it stays in `buffer`.
bool readHead(int fd, std::string &buffer, std::string &head)
{
    char chunk[65536];
    for (;;) {
        const auto end = buffer.find("\r\n\r\n");
        if (end != std::string::npos) {
            head = buffer.substr(0, end + 4);
            buffer.erase(0, end + 4);
            return true;
        }
        pollfd p { fd, POLLIN, 0 };
        if (::poll(&p, 1, 30000) <= 0)
            return false;
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        buffer.append(chunk, std::size_t(n));
    }
}

std::string lower(std::string s)
{
    for (char &c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

/// The head without its Connection and Keep-Alive lines, saying "Connection: close".
std::string closing(const std::string &head, long *contentLength)
{
    std::string out;
    std::size_t at = 0;
    bool first = true;
    while (at < head.size()) {
        const auto eol = head.find("\r\n", at);
        const std::string line = head.substr(at, eol - at);
        at = eol + 2;
        if (line.empty())
            break;
        const std::string name = lower(line.substr(0, line.find(':')));
        if (!first && (name == "connection" || name == "keep-alive"))
            continue;
        if (!first && name == "content-length" && contentLength)
            *contentLength = std::strtol(line.c_str() + line.find(':') + 1, nullptr, 10);
        out += line + "\r\n";
        first = false;
    }
    return out + "Connection: close\r\n\r\n";
}

std::string percentDecoded(const std::string &text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += char(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

/// Every "name: value" of a head, names in lower case.
std::vector<std::pair<std::string, std::string>> headerLines(const std::string &head)
{
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t at = head.find("\r\n") + 2;
    while (at < head.size()) {
        const auto eol = head.find("\r\n", at);
        const std::string line = head.substr(at, eol - at);
        at = eol + 2;
        const auto colon = line.find(':');
        if (line.empty() || colon == std::string::npos)
            break;
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        out.emplace_back(lower(line.substr(0, colon)), value);
    }
    return out;
}

std::string headerValue(
    const std::vector<std::pair<std::string, std::string>> &lines, const std::string &name)
{
    for (const auto &[n, v] : lines) {
        if (n == name)
            return v;
    }
    return {};
}

/// SHA-256 of a body as it passes.
class BodyHash
{
public:
    BodyHash()
        : m_ctx(EVP_MD_CTX_new())
    {
        EVP_DigestInit_ex(m_ctx, EVP_sha256(), nullptr);
    }
    ~BodyHash() { EVP_MD_CTX_free(m_ctx); }
    void add(const char *data, std::size_t size) { EVP_DigestUpdate(m_ctx, data, size); }
    std::string hex()
    {
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        EVP_DigestFinal_ex(m_ctx, out, &n);
        static const char digits[] = "0123456789abcdef";
        std::string text;
        for (unsigned int i = 0; i < n; ++i) {
            text += digits[out[i] >> 4];
            text += digits[out[i] & 15];
        }
        return text;
    }

private:
    EVP_MD_CTX *m_ctx;
};

} // namespace

void S3FaultProxy::checkSignatures(std::string accessKeyId, std::string secretAccessKey)
{
    std::lock_guard lock(m_mutex);
    m_accessKeyId = std::move(accessKeyId);
    m_secretAccessKey = std::move(secretAccessKey);
}

std::string S3FaultProxy::firstBadSignature() const
{
    std::lock_guard lock(m_mutex);
    return m_firstBad;
}

void S3FaultProxy::noteBad(const std::string &why)
{
    ++m_bad;
    std::lock_guard lock(m_mutex);
    if (m_firstBad.empty())
        m_firstBad = why;
}

std::string S3FaultProxy::verify(
    const std::string &head, const std::string &method, const std::string &target) const
{
    const auto lines = headerLines(head);
    const std::string authorization = headerValue(lines, "authorization");
    // "AWS4-HMAC-SHA256 Credential=KEY/DATE/REGION/s3/aws4_request, SignedHeaders=a;b,
    // Signature=HEX"
    const auto credential = authorization.find("Credential=");
    const auto signedAt = authorization.find("SignedHeaders=");
    if (authorization.rfind("AWS4-HMAC-SHA256 ", 0) != 0 || credential == std::string::npos
        || signedAt == std::string::npos)
        return "no SigV4 Authorization header";
    const std::string scope = authorization.substr(
        credential + 11, authorization.find(',', credential) - credential - 11);
    std::vector<std::string> scopeParts;
    for (std::size_t at = 0; at <= scope.size();) {
        const auto slash = scope.find('/', at);
        scopeParts.push_back(
            scope.substr(at, slash == std::string::npos ? std::string::npos : slash - at));
        if (slash == std::string::npos)
            break;
        at = slash + 1;
    }
    if (scopeParts.size() != 5 || scopeParts[0] != m_accessKeyId)
        return "credential scope " + scope;
    const std::string signedList
        = authorization.substr(signedAt + 14, authorization.find(',', signedAt) - signedAt - 14);

    sigv4::Request request;
    request.method = method;
    const auto question = target.find('?');
    request.path = percentDecoded(target.substr(0, question));
    if (question != std::string::npos) {
        const std::string query = target.substr(question + 1);
        for (std::size_t at = 0; at <= query.size();) {
            const auto amp = query.find('&', at);
            const std::string pair
                = query.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
            const auto eq = pair.find('=');
            request.query.emplace_back(percentDecoded(pair.substr(0, eq)),
                eq == std::string::npos ? std::string() : percentDecoded(pair.substr(eq + 1)));
            if (amp == std::string::npos)
                break;
            at = amp + 1;
        }
    }
    for (std::size_t at = 0; at <= signedList.size();) {
        const auto semicolon = signedList.find(';', at);
        const std::string name = signedList.substr(
            at, semicolon == std::string::npos ? std::string::npos : semicolon - at);
        request.headers.emplace_back(name, headerValue(lines, name));
        if (semicolon == std::string::npos)
            break;
        at = semicolon + 1;
    }
    request.payloadHash = headerValue(lines, "x-amz-content-sha256");
    const std::string amzDate = headerValue(lines, "x-amz-date");
    const std::string expected
        = sigv4::authorization(request, sigv4::Credentials { m_accessKeyId, m_secretAccessKey, {} },
            scopeParts[2], scopeParts[3], amzDate);
    if (expected != authorization)
        return method + " " + target + ": signed " + authorization + ", expected " + expected;
    return {};
}

S3FaultProxy::S3FaultProxy(std::string upstreamHost, int upstreamPort)
    : m_host(std::move(upstreamHost))
    , m_upstreamPort(upstreamPort)
{
    m_listener.start(128, [this](int client) { serve(client); });
}

void S3FaultProxy::arm(
    Fault fault, Match match, int times, int status, std::string code, int delayMs, long bytes)
{
    std::lock_guard lock(m_mutex);
    m_fault = fault;
    m_match = match;
    m_times = times;
    m_status = status;
    m_code = std::move(code);
    m_delayMs = delayMs;
    m_bytes = bytes;
}

void S3FaultProxy::fakeUnfinishedUploads(std::string listing, std::set<std::string> failingAborts)
{
    std::lock_guard lock(m_mutex);
    m_uploadListing = std::move(listing);
    m_failingAborts = std::move(failingAborts);
}

void S3FaultProxy::disarm()
{
    std::lock_guard lock(m_mutex);
    m_fault = Fault::None;
}

std::vector<std::string> S3FaultProxy::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_log;
}

void S3FaultProxy::clearLog()
{
    std::lock_guard lock(m_mutex);
    m_log.clear();
    m_faulted = 0;
}

S3FaultProxy::Fault S3FaultProxy::take(const std::string &method, const std::string &target,
    int *status, std::string *code, int *delayMs, long *bytes)
{
    std::lock_guard lock(m_mutex);
    m_log.push_back(method + " " + target);
    if (m_fault == Fault::None || m_times == 0)
        return Fault::None;
    const bool write = method == "PUT" || method == "POST";
    const bool part = method == "PUT" && target.find("partNumber=") != std::string::npos;
    const bool matches = m_match == Match::Everything || (m_match == Match::Writes && write)
        || (m_match == Match::Parts && part);
    if (!matches)
        return Fault::None;
    if (m_times > 0)
        --m_times;
    ++m_faulted;
    *status = m_status;
    *code = m_code;
    *delayMs = m_delayMs;
    *bytes = m_bytes;
    return m_fault;
}

void S3FaultProxy::serve(int client)
{
    std::string buffer, head;
    if (!readHead(client, buffer, head)) {
        ::close(client);
        return;
    }
    const auto lineEnd = head.find("\r\n");
    const std::string line = head.substr(0, lineEnd);
    const auto space = line.find(' ');
    const std::string method = line.substr(0, space);
    const std::string target = line.substr(space + 1, line.rfind(' ') - space - 1);
    long length = 0;
    const std::string forwarded = closing(head, &length);
    bool checking = false;
    std::string statedHash;
    {
        std::lock_guard lock(m_mutex);
        checking = !m_accessKeyId.empty();
    }
    if (checking) {
        ++m_checked;
        const std::string why = verify(head, method, target);
        if (!why.empty())
            noteBad(why);
        statedHash = headerValue(headerLines(head), "x-amz-content-sha256");
    }
    BodyHash bodyHash;

    int status = 0, delayMs = 0;
    long bytes = 0;
    std::string code;
    const Fault fault = take(method, target, &status, &code, &delayMs, &bytes);
    char chunk[65536];
    // The calls on unfinished uploads that s3rver lacks, answered as a store would.
    std::string fake;
    {
        std::lock_guard lock(m_mutex);
        const auto id = queryValue(target, "uploadId");
        if (fault != Fault::None || m_uploadListing.empty())
            ;
        else if (method == "GET" && queryValue(target, "uploads"))
            fake = xmlAnswer(200, "OK", m_uploadListing);
        else if (method == "DELETE" && id && m_failingAborts.count(*id))
            fake = xmlAnswer(500, "Injected",
                "<Error><Code>InternalError</Code><Message>injected</Message></Error>");
        else if (method == "DELETE" && id)
            fake = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
    }
    if (!fake.empty()) {
        sendAll(client, fake.data(), fake.size());
        ::close(client);
        return;
    }
    if (fault == Fault::Answer) {
        // The body is read (and dropped) first, so the client hears the answer.
        long left = length - long(buffer.size());
        while (left > 0) {
            const ssize_t n
                = ::recv(client, chunk, std::size_t(std::min<long>(left, sizeof chunk)), 0);
            if (n <= 0)
                break;
            left -= n;
        }
        const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>" + code
            + "</Code><Message>injected</Message></Error>";
        const std::string answer = "HTTP/1.1 " + std::to_string(status)
            + " Injected\r\nContent-Type: application/xml\r\nContent-Length: "
            + std::to_string(xml.size()) + "\r\nConnection: close\r\n\r\n" + xml;
        sendAll(client, answer.data(), answer.size());
        ::close(client);
        return;
    }
    if (fault == Fault::Stall) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs);
        while (!m_listener.stopping() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    const int server = RelaySocket::connectTo(m_host, m_upstreamPort);
    if (server < 0) {
        ::close(client);
        return;
    }
    bool ok = sendAll(server, forwarded.data(), forwarded.size());
    long sent = 0;
    if (fault == Fault::DropMidBody) {
        // Part of the body reaches the store, then the connection dies.
        const long first = std::min<long>(bytes, long(buffer.size()));
        ok = ok && sendAll(server, buffer.data(), std::size_t(first));
        sent = first;
        while (ok && sent < bytes) {
            const ssize_t n
                = ::recv(client, chunk, std::size_t(std::min<long>(bytes - sent, sizeof chunk)), 0);
            if (n <= 0)
                break;
            ok = sendAll(server, chunk, std::size_t(n));
            sent += n;
        }
        reset(client);
        reset(server);
        return;
    }
    ok = ok && sendAll(server, buffer.data(), buffer.size());
    bodyHash.add(buffer.data(), buffer.size());
    sent = long(buffer.size());
    while (ok && sent < length) {
        const ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
        if (n <= 0) {
            ok = false;
            break;
        }
        bodyHash.add(chunk, std::size_t(n));
        ok = sendAll(server, chunk, std::size_t(n));
        sent += n;
    }
    if (checking && ok && statedHash != "UNSIGNED-PAYLOAD" && bodyHash.hex() != statedHash)
        noteBad(method + " " + target + ": the body does not hash to " + statedHash);
    // The answer, with its head saying the connection ends after it.
    std::string answerBuffer, answerHead;
    if (ok && readHead(server, answerBuffer, answerHead)) {
        const std::string h = closing(answerHead, nullptr);
        ok = sendAll(client, h.data(), h.size())
            && sendAll(client, answerBuffer.data(), answerBuffer.size());
        while (ok) {
            const ssize_t n = ::recv(server, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            ok = sendAll(client, chunk, std::size_t(n));
        }
    }
    ::close(server);
    ::close(client);
}
