#pragma once

#include "objectstore/sigv4.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

/// Where the bucket is and how it is addressed.
struct S3Location {
    /// "http" or "https".
    std::string scheme = "https";
    std::string host;
    /// 0: the scheme's own port.
    int port = 0;
    std::string bucket;
    std::string region = "us-east-1";
    /// host/bucket/key instead of bucket.host/key.
    bool pathStyle = false;
};

/// Time limits and retries of every request to the store.
struct S3Limits {
    int connectTimeoutMs = 10000;
    /// The whole request, body included.
    int requestTimeoutMs = 120000;
    /// A transfer slower than this many bytes a second for `lowSpeedSeconds` is given up.
    long lowSpeedBytes = 16 * 1024;
    long lowSpeedSeconds = 20;
    /// Tries of one request when the store answers 500, 503 or asks to slow down, or the
    /// connection fails; the pause doubles from `backoffMs` between them.
    int attempts = 4;
    int backoffMs = 200;
};

/// A request the store refused or that could not be made.
class S3Error : public std::runtime_error
{
public:
    S3Error(const std::string &what, long status, std::string code)
        : std::runtime_error(what)
        , status(status)
        , code(std::move(code))
    {
    }
    /// The HTTP status, 0 when no answer came.
    long status;
    /// The store's error code ("NoSuchKey", "SlowDown", ...), "" when none.
    std::string code;
    /// The store does not offer the operation at all.
    bool notImplemented() const { return status == 501 || code == "NotImplemented"; }
};

/// The calls of the S3 API the backups need, over libcurl, signed with SigV4. Every call
/// blocks (the server makes them on worker threads), is limited in time and retried with
/// back-off where the store asks for it; a final failure throws S3Error. Safe from several
/// threads at once: connections are kept in a small pool for reuse.
class S3Client
{
public:
    S3Client(S3Location location, sigv4::Credentials credentials, S3Limits limits);
    ~S3Client();
    S3Client(const S3Client &) = delete;
    S3Client &operator=(const S3Client &) = delete;

    std::string createMultipartUpload(const std::string &key);
    /// The part's ETag.
    std::string uploadPart(const std::string &key, const std::string &uploadId, int number,
        const char *data, std::size_t length, const std::string &sha256);
    void completeMultipartUpload(
        const std::string &key, const std::string &uploadId, const std::vector<std::string> &etags);
    void abortMultipartUpload(const std::string &key, const std::string &uploadId);
    void putObject(
        const std::string &key, const char *data, std::size_t length, const std::string &sha256);
    /// The object's size, or nothing when there is no such object.
    std::optional<std::uint64_t> objectSize(const std::string &key);

    struct Range {
        std::size_t bytes = 0;
        std::uint64_t objectSize = 0;
    };
    /// Up to `length` bytes from `offset` into `into`, or nothing when there is no such
    /// object. `ifMatch`, when set, refuses a different version of the object.
    std::optional<Range> readRange(const std::string &key, std::uint64_t offset, char *into,
        std::size_t length, const std::string &ifMatch, std::string *etag = nullptr);
    /// Succeeds also when the object is gone already.
    void deleteObject(const std::string &key);

    struct Object {
        std::string key;
        std::uint64_t size = 0;
        std::time_t lastModified = 0;
    };
    /// Every object under `prefix`, page by page.
    void listObjects(const std::string &prefix, const std::function<void(const Object &)> &each);
    struct PendingUpload {
        std::string key;
        std::string uploadId;
        std::time_t initiated = 0;
    };
    /// Every multipart upload under `prefix` that was neither completed nor aborted.
    void listMultipartUploads(
        const std::string &prefix, const std::function<void(const PendingUpload &)> &each);

    const S3Location &location() const { return m_location; }
    /// "s3://bucket at host" for messages.
    std::string describe() const;

    struct Call;
    struct Reply;

private:
    Reply perform(const Call &call);
    Reply attempt(void *handle, const Call &call);
    void *takeHandle();
    void returnHandle(void *handle);

    const S3Location m_location;
    const sigv4::Credentials m_credentials;
    const S3Limits m_limits;
    std::mutex m_mutex;
    std::vector<void *> m_idle;
};

/// Inner text of every `<tag>...</tag>` of a small XML answer, entities decoded.
std::vector<std::string> xmlElements(const std::string &xml, const std::string &tag);
/// Seconds since the epoch of an ISO 8601 UTC time ("2024-05-01T12:00:00.000Z"); 0 when
/// it is not one.
std::time_t parseIsoTime(const std::string &text);
