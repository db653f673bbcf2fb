/*
 * Sends signed requests to an S3 object store over libcurl and turns the answers into plain
 * values. The operations at the end describe a request in a Call and give it to perform, which
 * takes a pooled curl handle, has attempt sign and send the request once, and then returns the
 * Reply, tries again or throws S3Error. While curl runs, its callbacks reach the Call and the
 * Reply through one Transfer. The pool of idle handles, under the mutex, is the state that threads
 * share. A multipart upload is created, gets its parts, then is completed or aborted.
 */
#include "objectstore/s3client.h"

#include <curl/curl.h>

#include <chrono>
#include <cstring>
#include <random>
#include <thread>

namespace {

/// Larger answers than this (XML lists, errors) are not kept whole.
constexpr std::size_t maxTextAnswer = 16 * 1024 * 1024;
// Limits the handles kept idle, not the requests running at once: takeHandle makes a new one
// whenever the pool is empty.
constexpr int maxIdleHandles = 16;

// curl_global_init has to run once per process, however many clients are constructed.
std::once_flag curlStarted;

std::string amzDateNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc {};
    ::gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

// Decodes in a single pass, so text made by one entity is not decoded again; an ampersand that
// begins no known entity is copied as it stands and the scan goes on right after it.
std::string decodeEntities(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out += text[i];
            continue;
        }
        const auto semicolon = text.find(';', i);
        if (semicolon == std::string::npos) {
            out += text[i];
            continue;
        }
        const std::string entity = text.substr(i + 1, semicolon - i - 1);
        std::string decoded;
        if (entity == "amp")
            decoded = "&";
        else if (entity == "lt")
            decoded = "<";
        else if (entity == "gt")
            decoded = ">";
        else if (entity == "quot")
            decoded = "\"";
        else if (entity == "apos")
            decoded = "'";
        else if (entity.size() > 1 && entity[0] == '#') {
            const bool hexForm = entity[1] == 'x' || entity[1] == 'X';
            const long code
                = std::strtol(entity.c_str() + (hexForm ? 2 : 1), nullptr, hexForm ? 16 : 10);
            // #38 and #x26 both give 38, an ampersand. Codes from 128 up are left undecoded, since
            // one char can't hold their UTF-8 form.
            if (code > 0 && code < 128)
                decoded = std::string(1, char(code));
        }
        if (decoded.empty()) {
            out += text[i];
            continue;
        }
        out += decoded;
        i = semicolon;
    }
    return out;
}

// The status or the code alone is enough: S3 sends RequestTimeout with status 400, which the list
// of statuses would not retry.
bool retriableStatus(long status, const std::string &code)
{
    return status == 500 || status == 502 || status == 503 || status == 504 || status == 429
        || code == "SlowDown" || code == "RequestTimeout" || code == "InternalError"
        || code == "Throttling" || code == "ThrottlingException" || code == "RequestThrottled";
}

// Failures that another try may get past. Anything else, such as a certificate that fails
// verification, ends the request at once.
bool retriableTransport(CURLcode code)
{
    switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return true;
    default:
        return false;
    }
}

} // namespace

// Body and sink are borrowed: the caller keeps them alive until perform returns, as each try reads
// or fills them from the start.
struct S3Client::Call {
    std::string method;
    /// "" for the bucket itself.
    std::string key;
    sigv4::Pairs query;
    sigv4::Pairs headers;
    const char *body = nullptr;
    std::size_t bodyLength = 0;
    // Covered by the signature, so a Call with a body has to set the hash of exactly those bytes.
    std::string bodyHash = sigv4::emptyPayloadHash;
    /// A GET's bytes go here instead of into the reply's text.
    char *sink = nullptr;
    std::size_t sinkCapacity = 0;
    /// Statuses that are an answer, not a failure (404 for a look-up).
    std::vector<long> accepted;
};

struct S3Client::Reply {
    long status = 0;
    std::string text;
    std::size_t sunk = 0;
    std::string etag;
    std::string contentRange;
    std::optional<std::uint64_t> contentLength;
    // Set when writeBody refuses data, so that attempt can tell this from a real write error.
    bool overflow = false;
};

namespace {

struct Transfer {
    const S3Client::Call *call;
    S3Client::Reply *reply;
    std::size_t sent = 0;
};

std::size_t readBody(char *into, std::size_t size, std::size_t count, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    const std::size_t n = std::min(size * count, t->call->bodyLength - t->sent);
    std::memcpy(into, t->call->body + t->sent, n);
    t->sent += n;
    return n;
}

// curl rewinds the body through this when it must send it again, for instance after a reused
// connection turns out closed. Without it such an upload would fail.
int seekBody(void *user, curl_off_t offset, int origin)
{
    auto *t = static_cast<Transfer *>(user);
    if (origin != SEEK_SET || offset < 0 || std::size_t(offset) > t->call->bodyLength)
        return CURL_SEEKFUNC_FAIL;
    t->sent = std::size_t(offset);
    return CURL_SEEKFUNC_OK;
}

std::size_t writeBody(char *data, std::size_t size, std::size_t count, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    const std::size_t n = size * count;
    S3Client::Reply &r = *t->reply;
    // Only a successful answer goes to the caller's buffer; an error's XML is read as text.
    if (t->call->sink && r.status >= 200 && r.status < 300) {
        // Returning less than n makes curl stop with CURLE_WRITE_ERROR. With a capacity of 100 and
        // 90 bytes stored, a chunk of 20 is refused whole.
        if (r.sunk + n > t->call->sinkCapacity) {
            r.overflow = true;
            return 0;
        }
        std::memcpy(t->call->sink + r.sunk, data, n);
        r.sunk += n;
        return n;
    }
    if (r.text.size() + n > maxTextAnswer) {
        r.overflow = true;
        return 0;
    }
    r.text.append(data, n);
    return n;
}

std::size_t headerLine(char *data, std::size_t size, std::size_t count, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    const std::size_t n = size * count;
    std::string line(data, n);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
        // A new answer (after an interim one): what the last one said is forgotten.
        const auto space = line.find(' ');
        // HTTP/1.1 206 Partial Content gives 206, and HTTP/2 status lines without a reason text
        // read the same way.
        t->reply->status
            = space == std::string::npos ? 0 : std::strtol(line.c_str() + space + 1, nullptr, 10);
        t->reply->etag.clear();
        t->reply->contentRange.clear();
        t->reply->contentLength.reset();
        return n;
    }
    const auto colon = line.find(':');
    if (colon == std::string::npos)
        return n;
    std::string name = line.substr(0, colon);
    for (char &c : name)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    const auto first = value.find_first_not_of(" \t");
    value = first == std::string::npos ? std::string() : value.substr(first);
    if (name == "etag")
        t->reply->etag = value;
    else if (name == "content-range")
        t->reply->contentRange = value;
    else if (name == "content-length")
        t->reply->contentLength = std::strtoull(value.c_str(), nullptr, 10);
    return n;
}

std::string errorCode(const std::string &text)
{
    const auto codes = xmlElements(text, "Code");
    return codes.empty() ? std::string() : codes.front();
}

} // namespace

// Plain text search, not a parser: an opening tag with attributes doesn't match, an element ends
// at the first closing tag of its name, and one without a closing tag ends the search.
std::vector<std::string> xmlElements(const std::string &xml, const std::string &tag)
{
    std::vector<std::string> out;
    const std::string open = "<" + tag + ">", close = "</" + tag + ">";
    std::size_t at = 0;
    while ((at = xml.find(open, at)) != std::string::npos) {
        const std::size_t start = at + open.size();
        const std::size_t end = xml.find(close, start);
        if (end == std::string::npos)
            break;
        out.push_back(decodeEntities(xml.substr(start, end - start)));
        at = end + close.size();
    }
    return out;
}

std::time_t parseIsoTime(const std::string &text)
{
    std::tm t {};
    // Reading stops after the seconds, so a fraction and the Z are ignored.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &t.tm_year, &t.tm_mon, &t.tm_mday,
            &t.tm_hour, &t.tm_min, &t.tm_sec)
        != 6)
        return 0;
    // tm counts years from 1900 and months from 0, so 2024-05 becomes 124 and 4. timegm then reads
    // the fields as UTC whatever the local time zone is.
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    return ::timegm(&t);
}

S3Client::S3Client(S3Location location, sigv4::Credentials credentials, S3Limits limits)
    : m_location(std::move(location))
    , m_credentials(std::move(credentials))
    , m_limits(limits)
{
    std::call_once(curlStarted, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Frees just the idle handles; one in use belongs to the running perform, so no request may be
// under way here.
S3Client::~S3Client()
{
    for (void *h : m_idle)
        curl_easy_cleanup(static_cast<CURL *>(h));
}

std::string S3Client::describe() const
{
    return "s3://" + m_location.bucket + " at " + m_location.scheme + "://" + m_location.host
        + (m_location.port ? ":" + std::to_string(m_location.port) : std::string());
}

void *S3Client::takeHandle()
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_idle.empty()) {
            void *h = m_idle.back();
            m_idle.pop_back();
            return h;
        }
    }
    CURL *h = curl_easy_init();
    if (!h)
        throw S3Error("cannot start a request to the object store", 0, {});
    return h;
}

void S3Client::returnHandle(void *handle)
{
    std::lock_guard lock(m_mutex);
    if (int(m_idle.size()) < maxIdleHandles)
        m_idle.push_back(handle);
    else
        curl_easy_cleanup(static_cast<CURL *>(handle));
}

// Makes one try. An answer with any HTTP status comes back as a Reply for perform to judge; a
// transfer that fails or an answer that is too large throws.
S3Client::Reply S3Client::attempt(void *handle, const Call &call)
{
    CURL *h = static_cast<CURL *>(handle);
    // Drops the options of the handle's last request, whose pointers are no longer valid, but
    // keeps its open connections.
    curl_easy_reset(h);
    const S3Location &l = m_location;
    // For bucket b, host h, port 9000 and key k, path style gives host h:9000 with path /b/k, and
    // otherwise b.h:9000 with /k.
    std::string host = l.pathStyle ? l.host : l.bucket + "." + l.host;
    if (l.port)
        host += ":" + std::to_string(l.port);
    std::string path = l.pathStyle ? "/" + l.bucket : std::string();
    path += "/" + call.key;

    sigv4::Request request;
    request.method = call.method;
    request.path = path;
    request.query = call.query;
    request.payloadHash = call.bodyHash;
    // Taken anew for each try, since the store refuses a stamp too far from its own clock; the
    // header and the signature must carry the same one.
    const std::string amzDate = amzDateNow();
    request.headers = call.headers;
    request.headers.emplace_back("host", host);
    request.headers.emplace_back("x-amz-content-sha256", call.bodyHash);
    request.headers.emplace_back("x-amz-date", amzDate);
    if (!m_credentials.sessionToken.empty())
        request.headers.emplace_back("x-amz-security-token", m_credentials.sessionToken);
    const std::string authorization
        = sigv4::authorization(request, m_credentials, l.region, "s3", amzDate);

    // The query goes out exactly as it was signed.
    std::string url = l.scheme + "://" + host + sigv4::uriEncode(path, false);
    const std::string query = sigv4::canonicalQuery(call.query);
    if (!query.empty())
        url += "?" + query;

    curl_slist *headers = nullptr;
    for (const auto &[name, value] : request.headers)
        headers = curl_slist_append(headers, (name + ": " + value).c_str());
    headers = curl_slist_append(headers, ("Authorization: " + authorization).c_str());
    // A name with nothing after the colon removes a header curl would add. Without Expect, curl
    // doesn't hold back a body to wait for an interim answer.
    headers = curl_slist_append(headers, "Expect:");
    headers = curl_slist_append(headers, "Accept:");

    Reply reply;
    Transfer transfer { &call, &reply };
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect would go to a host the signature doesn't cover, so it comes back as an answer and
    // perform fails it.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(m_limits.connectTimeoutMs));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(m_limits.requestTimeoutMs));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, m_limits.lowSpeedBytes);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, m_limits.lowSpeedSeconds);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, headerLine);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    if (call.method == "PUT") {
        curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
        // Gives the upload a Content-Length; with the size unknown curl would use chunked
        // transfer.
        curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, curl_off_t(call.bodyLength));
        curl_easy_setopt(h, CURLOPT_READFUNCTION, readBody);
        curl_easy_setopt(h, CURLOPT_READDATA, &transfer);
        curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, seekBody);
        curl_easy_setopt(h, CURLOPT_SEEKDATA, &transfer);
    } else if (call.method == "POST") {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        // curl doesn't copy these bytes. The empty string replaces null because a null pointer
        // would make curl ask the read callback for the body.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, call.body ? call.body : "");
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(call.bodyLength));
    } else if (call.method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (call.method != "GET") {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, call.method.c_str());
    }
    char message[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, message);
    const CURLcode code = curl_easy_perform(h);
    curl_slist_free_all(headers);
    // A write error that writeBody caused itself passes on to the TooLarge case below.
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && reply.overflow)) {
        const std::string what = message[0] ? message : curl_easy_strerror(code);
        throw S3Error(call.method + " " + path + ": " + what, 0,
            retriableTransport(code) ? "Transport" : "TransportFatal");
    }
    if (reply.overflow)
        throw S3Error(call.method + " " + path + ": the answer is larger than expected",
            reply.status, "TooLarge");
    return reply;
}

S3Client::Reply S3Client::perform(const Call &call)
{
    static thread_local std::minstd_rand jitter(std::random_device {}());
    int pause = m_limits.backoffMs;
    for (int n = 1;; ++n) {
        void *handle = takeHandle();
        // Kept rather than rethrown at once, so the handle is dealt with first and both kinds of
        // failure share the retry decision below.
        std::optional<S3Error> failure;
        Reply reply;
        try {
            reply = attempt(handle, call);
        } catch (const S3Error &e) {
            failure = e;
        }
        if (failure) {
            // A connection that failed is not reused.
            curl_easy_cleanup(static_cast<CURL *>(handle));
        } else {
            returnHandle(handle);
        }
        bool retry = false;
        if (failure) {
            retry = failure->code == "Transport";
        } else {
            const bool accepted = (reply.status >= 200 && reply.status < 300)
                || std::find(call.accepted.begin(), call.accepted.end(), reply.status)
                    != call.accepted.end();
            // A completion may fail after its 200 has started: the body says so.
            const bool errorBody = reply.status == 200 && call.method == "POST"
                && reply.text.find("<Error>") != std::string::npos;
            if (accepted && !errorBody)
                return reply;
            const std::string code = errorCode(reply.text);
            failure = S3Error(call.method + " " + call.key + ": the store answered "
                    + std::to_string(reply.status) + (code.empty() ? "" : " " + code),
                reply.status, code);
            // An error inside a 200 is judged as a 500, so it is retried whatever its code.
            retry = retriableStatus(errorBody ? 500 : reply.status, code);
        }
        // n counts from 1, so attempts = 4 means four tries in all, and even 0 allows one.
        if (!retry || n >= m_limits.attempts)
            throw *failure;
        // With a backoff of 200 the waits fall in 100 to 200 ms, then 200 to 400, then 400 to 800.
        // The random half keeps clients that failed together from coming back together.
        const int wait = pause / 2 + int(jitter() % unsigned(pause / 2 + 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(wait));
        pause = std::min(pause * 2, 5000);
    }
}

std::string S3Client::createMultipartUpload(const std::string &key)
{
    Call c;
    c.method = "POST";
    c.key = key;
    c.query = { { "uploads", "" } };
    c.headers = { { "content-type", "application/zip" } };
    const Reply r = perform(c);
    const auto ids = xmlElements(r.text, "UploadId");
    if (ids.empty() || ids.front().empty())
        throw S3Error("the store gave no upload id for " + key, r.status, "NoUploadId");
    return ids.front();
}

// The number has to be the part's place counted from 1, because completion numbers the ETags that
// way. A try repeated under the same number replaces the part.
std::string S3Client::uploadPart(const std::string &key, const std::string &uploadId, int number,
    const char *data, std::size_t length, const std::string &sha256)
{
    Call c;
    c.method = "PUT";
    c.key = key;
    c.query = { { "partNumber", std::to_string(number) }, { "uploadId", uploadId } };
    c.body = data;
    c.bodyLength = length;
    c.bodyHash = sha256;
    const Reply r = perform(c);
    if (r.etag.empty())
        throw S3Error(
            "the store gave no ETag for part " + std::to_string(number), r.status, "NoETag");
    return r.etag;
}

void S3Client::completeMultipartUpload(
    const std::string &key, const std::string &uploadId, const std::vector<std::string> &etags)
{
    std::string xml = "<CompleteMultipartUpload>";
    for (std::size_t i = 0; i < etags.size(); ++i) {
        // The ETag at index 0 belongs to part 1, so the vector must hold every part in order.
        xml += "<Part><PartNumber>" + std::to_string(i + 1) + "</PartNumber><ETag>";
        // ETags arrive in double quotes, which headerLine keeps; they're escaped here for the XML.
        for (const char ch : etags[i])
            xml += ch == '"' ? std::string("&quot;") : std::string(1, ch);
        xml += "</ETag></Part>";
    }
    xml += "</CompleteMultipartUpload>";
    Call c;
    c.method = "POST";
    c.key = key;
    c.query = { { "uploadId", uploadId } };
    c.headers = { { "content-type", "application/xml" } };
    c.body = xml.data();
    c.bodyLength = xml.size();
    c.bodyHash = sigv4::sha256Hex(xml);
    perform(c);
}

void S3Client::abortMultipartUpload(const std::string &key, const std::string &uploadId)
{
    Call c;
    c.method = "DELETE";
    c.key = key;
    c.query = { { "uploadId", uploadId } };
    // An upload that is already gone counts as aborted, so the call can be repeated.
    c.accepted = { 404 };
    perform(c);
}

void S3Client::putObject(
    const std::string &key, const char *data, std::size_t length, const std::string &sha256)
{
    Call c;
    c.method = "PUT";
    c.key = key;
    c.headers = { { "content-type", "application/zip" } };
    c.body = data;
    c.bodyLength = length;
    c.bodyHash = sha256;
    perform(c);
}

std::optional<std::uint64_t> S3Client::objectSize(const std::string &key)
{
    Call c;
    c.method = "HEAD";
    c.key = key;
    c.accepted = { 404 };
    const Reply r = perform(c);
    if (r.status == 404 || !r.contentLength)
        return std::nullopt;
    return *r.contentLength;
}

std::optional<S3Client::Range> S3Client::readRange(const std::string &key, std::uint64_t offset,
    char *into, std::size_t length, const std::string &ifMatch, std::string *etag)
{
    // The end of an empty range would lie before its start. The store isn't asked, so a missing
    // object goes unnoticed here.
    if (length == 0)
        return Range {};
    Call c;
    c.method = "GET";
    c.key = key;
    // Both ends are inclusive: offset 100 and length 50 ask for bytes=100-149.
    c.headers = { { "range",
        "bytes=" + std::to_string(offset) + "-" + std::to_string(offset + length - 1) } };
    // On a mismatch the store answers 412, which isn't accepted below and so becomes an S3Error.
    if (!ifMatch.empty())
        c.headers.emplace_back("if-match", ifMatch);
    c.sink = into;
    c.sinkCapacity = length;
    c.accepted = { 404, 416 };
    const Reply r = perform(c);
    if (r.status == 404)
        return std::nullopt;
    Range range;
    if (r.status == 416) {
        // Past the end: "bytes */SIZE".
        const auto slash = r.contentRange.rfind('/');
        // A Content-Range ending in /1000 gives the size 1000, and the count of bytes read stays
        // 0, which tells the end of the object from a missing one.
        range.objectSize = slash == std::string::npos
            ? offset
            : std::strtoull(r.contentRange.c_str() + slash + 1, nullptr, 10);
        return range;
    }
    range.bytes = r.sunk;
    if (r.status == 206) {
        const auto slash = r.contentRange.rfind('/');
        if (slash == std::string::npos)
            throw S3Error("GET " + key + ": no Content-Range in a partial answer", r.status, {});
        // bytes 100-149/1000 gives 1000. Near the end of the object fewer bytes than asked may
        // come, so callers go by range.bytes.
        range.objectSize = std::strtoull(r.contentRange.c_str() + slash + 1, nullptr, 10);
    } else {
        // The whole object (a store that ignores ranges): only the asked part is kept.
        if (offset != 0)
            throw S3Error("GET " + key + ": the store ignored the range", r.status, {});
        range.objectSize = r.contentLength.value_or(r.sunk);
    }
    // A caller can pass this as ifMatch in the next read, so that all pieces come from one
    // version.
    if (etag)
        *etag = r.etag;
    return range;
}

void S3Client::deleteObject(const std::string &key)
{
    Call c;
    c.method = "DELETE";
    c.key = key;
    c.accepted = { 404 };
    perform(c);
}

// Calls each as the pages arrive, so an error on a later page throws after some objects have
// already been reported.
void S3Client::listObjects(
    const std::string &prefix, const std::function<void(const Object &)> &each)
{
    std::string token;
    for (;;) {
        Call c;
        c.method = "GET";
        c.query = { { "list-type", "2" }, { "prefix", prefix } };
        if (!token.empty())
            c.query.emplace_back("continuation-token", token);
        const Reply r = perform(c);
        for (const std::string &entry : xmlElements(r.text, "Contents")) {
            Object o;
            const auto keys = xmlElements(entry, "Key");
            if (keys.empty())
                continue;
            o.key = keys.front();
            const auto sizes = xmlElements(entry, "Size");
            o.size = sizes.empty() ? 0 : std::strtoull(sizes.front().c_str(), nullptr, 10);
            const auto times = xmlElements(entry, "LastModified");
            o.lastModified = times.empty() ? 0 : parseIsoTime(times.front());
            each(o);
        }
        const auto truncated = xmlElements(r.text, "IsTruncated");
        const auto next = xmlElements(r.text, "NextContinuationToken");
        // An empty token would ask for the first page again, without end, so it stops the listing.
        if (truncated.empty() || truncated.front() != "true" || next.empty()
            || next.front().empty())
            return;
        token = next.front();
    }
}

void S3Client::listMultipartUploads(
    const std::string &prefix, const std::function<void(const PendingUpload &)> &each)
{
    // Pages continue from a pair of markers, as one key may have several uploads open; the id
    // tells where within that key to go on.
    std::string keyMarker, idMarker;
    for (;;) {
        Call c;
        c.method = "GET";
        c.query = { { "uploads", "" }, { "prefix", prefix } };
        if (!keyMarker.empty())
            c.query.emplace_back("key-marker", keyMarker);
        if (!idMarker.empty())
            c.query.emplace_back("upload-id-marker", idMarker);
        const Reply r = perform(c);
        for (const std::string &entry : xmlElements(r.text, "Upload")) {
            PendingUpload u;
            const auto keys = xmlElements(entry, "Key");
            const auto ids = xmlElements(entry, "UploadId");
            if (keys.empty() || ids.empty())
                continue;
            u.key = keys.front();
            u.uploadId = ids.front();
            const auto times = xmlElements(entry, "Initiated");
            u.initiated = times.empty() ? 0 : parseIsoTime(times.front());
            each(u);
        }
        const auto truncated = xmlElements(r.text, "IsTruncated");
        const auto nextKey = xmlElements(r.text, "NextKeyMarker");
        const auto nextId = xmlElements(r.text, "NextUploadIdMarker");
        if (truncated.empty() || truncated.front() != "true" || nextKey.empty())
            return;
        keyMarker = nextKey.front();
        idMarker = nextId.empty() ? std::string() : nextId.front();
    }
}
