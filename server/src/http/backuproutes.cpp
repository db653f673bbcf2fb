// The backup list, upload and download paths.
#include "http/apiserver.h"

#include "accounts/timetext.h"
#include "accounts/tokens.h"
#include "http/answers.h"
#include "protocol/accountprotocol.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <cstdlib>
#include <iostream>
#include <new>

using nlohmann::json;
namespace http = boost::beast::http;

namespace {

/// Uploads also leave this much of the disk free for the database and other uploads.
constexpr std::uint64_t diskReserve = 64ull * 1024 * 1024;
constexpr std::size_t uploadBuffer = 1024 * 1024;

/// The shape of the names this server gives backups; anything else is answered "not found"
/// without a look-up.
bool isBackupName(const std::string &name)
{
    if (name.empty() || name.size() > 128 || name.front() == '.')
        return false;
    for (const char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
            || c == '_' || c == '-' || c == '.';
        if (!ok)
            return false;
    }
    return true;
}

/// %XX escapes of one path segment decoded; nothing when an escape is broken.
std::optional<std::string> decodeSegment(const std::string &text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size())
            return std::nullopt;
        const auto hex = [](char c) -> int {
            if (c >= '0' && c <= '9')
                return c - '0';
            if (c >= 'a' && c <= 'f')
                return c - 'a' + 10;
            if (c >= 'A' && c <= 'F')
                return c - 'A' + 10;
            return -1;
        };
        const int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out += char(hi * 16 + lo);
        i += 2;
    }
    return out;
}

class BackupBody final : public FileBody
{
public:
    explicit BackupBody(std::unique_ptr<BackupStore::Reader> reader)
        : m_reader(std::move(reader))
    {
    }
    std::uint64_t size() const override { return m_reader->size(); }
    std::size_t read(std::uint64_t offset, char *into, std::size_t length) override
    {
        return m_reader->read(offset, into, length);
    }

private:
    std::unique_ptr<BackupStore::Reader> m_reader;
};

/// One append of an upload in flight on a storage worker while the next piece arrives.
class WriteBehind
{
public:
    explicit WriteBehind(const boost::asio::any_io_executor &executor)
        : m_signal(executor)
    {
    }

    /// Appends on a worker; `state` is told when done. A coroutine of its own, with its
    /// arguments in its frame, so it outlives nothing it uses.
    static boost::asio::awaitable<void> append(WorkerPool &pool, BackupStore::Upload *upload,
        const char *data, std::size_t length, WriteBehind *state)
    {
        state->m_active = true;
        state->m_done = false;
        bool ok = false;
        try {
            ok = co_await pool.run([upload, data, length] { return upload->append(data, length); });
        } catch (...) {
            ok = false;
        }
        state->m_ok = state->m_ok && ok;
        state->m_done = true;
        state->m_signal.cancel();
    }

    /// Waits for the append in flight; false once any append failed.
    boost::asio::awaitable<bool> finish()
    {
        while (m_active && !m_done) {
            m_signal.expires_at(boost::asio::steady_timer::time_point::max());
            co_await m_signal.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
        }
        m_active = false;
        co_return m_ok;
    }

private:
    boost::asio::steady_timer m_signal;
    bool m_active = false;
    bool m_done = false;
    bool m_ok = true;
};

Response closing(Response r)
{
    r.close = true;
    return r;
}

} // namespace

/// The account's one upload at a time and the bytes reserved for it.
struct ApiServer::UploadSlot {
    ApiServer &server;
    std::int64_t userId;
    std::uint64_t reserved = 0;
    ~UploadSlot()
    {
        std::lock_guard lock(server.m_uploadMutex);
        server.m_uploading.erase(userId);
        server.m_reservedBytes -= reserved;
    }
};

boost::asio::awaitable<void> ApiServer::dispose(std::shared_ptr<BackupStore::Upload> &upload)
{
    // The lambda holds a reference only: GCC 12 may destroy objects a co_await's operand
    // owns twice, so nothing owning is made inside one.
    std::shared_ptr<BackupStore::Upload> doomed = std::move(upload);
    co_await storage([&doomed] { doomed.reset(); });
}

boost::asio::awaitable<Response> ApiServer::handleUploads(const Request &req)
{
    Response refusal;
    const auto caller = co_await authenticate(req, refusal);
    if (!caller)
        co_return std::move(refusal);
    json files = json::array();
    if (const auto b = co_await db([&] { return m_repo.backup(caller->userId); })) {
        files.push_back(json {
            { "name", b->name }, { "size", b->size }, { "time", isoLocalText(b->createdMillis) } });
    }
    co_return answers::ok(json { { "files", std::move(files) } });
}

boost::asio::awaitable<Response> ApiServer::handleUpload(const Request &req, BodyReader &body)
{
    // Until the body is read, every answer also closes the connection; a client waiting
    // for "100 Continue" hears it before it sends anything.
    Response refusal;
    const auto caller = co_await authenticate(req, refusal);
    if (!caller)
        co_return closing(std::move(refusal));
    const std::uint64_t limit = m_config.maxUpload;
    const std::string tooLarge = "备份文件过大（上限 " + answers::sizeText(limit) + "）";
    const std::string te = req.header(http::field::transfer_encoding);
    const std::string ce = req.header(http::field::content_encoding);
    if ((!ce.empty() && !boost::beast::iequals(ce, "identity"))
        || (!te.empty() && !boost::beast::iequals(te, "chunked")))
        co_return closing(answers::fail(415, "不支持的内容编码"));
    if (!req.chunked && !req.length)
        co_return closing(answers::fail(411, "请求需要 Content-Length"));
    if (!req.chunked && *req.length == 0)
        co_return answers::fail(400, "备份文件为空");
    if (!req.chunked && *req.length > limit)
        co_return closing(answers::fail(413, tooLarge));

    // A chunked body may grow to the limit: that much is reserved for it.
    const std::uint64_t need = req.chunked ? limit : *req.length;
    UploadSlot slot { *this, caller->userId };
    {
        std::lock_guard lock(m_uploadMutex);
        if (!m_uploading.insert(caller->userId).second) {
            slot.userId = -1; // the other upload's slot, not ours to release
            co_return closing(answers::fail(409, "已有备份正在上传，请等它完成后再试"));
        }
    }
    const std::string full = "服务器存储空间不足，请稍后再试";
    if (m_config.maxStorage > 0) {
        const std::uint64_t used
            = std::uint64_t(co_await db([this] { return m_repo.backupBytes(); }));
        std::lock_guard lock(m_uploadMutex);
        if (used + m_reservedBytes + need > m_config.maxStorage)
            co_return closing(answers::fail(507, full));
    }
    const auto free = co_await storage([this] { return m_backups.freeSpace(); });
    {
        std::lock_guard lock(m_uploadMutex);
        const std::uint64_t stillFree
            = free ? (*free > m_reservedBytes ? *free - m_reservedBytes : 0) : ~0ull;
        if (free && stillFree < need + diskReserve)
            co_return closing(answers::fail(507, full));
        if (m_config.maxStorage > 0 || free) {
            m_reservedBytes += need;
            slot.reserved = need;
        }
    }

    co_await body.acceptBody();
    std::shared_ptr<BackupStore::Upload> upload(
        co_await storage([this, id = caller->userId] { return m_backups.beginUpload(id); }));
    // Two buffers: one is written by a storage worker while the next fills from the
    // connection, so the disk and the network work at the same time.
    // Aligned to disk blocks, so whole ones go to the disk without a copy.
    struct FreeBuffer {
        void operator()(char *p) const { std::free(p); }
    };
    std::unique_ptr<char, FreeBuffer> buffers[2];
    for (auto &b : buffers) {
        void *p = nullptr;
        if (::posix_memalign(&p, 4096, uploadBuffer) != 0)
            throw std::bad_alloc();
        b.reset(static_cast<char *>(p));
    }
    int current = 0;
    WriteBehind writing(co_await boost::asio::this_coro::executor);
    std::uint64_t total = 0;
    std::optional<Response> failed;
    bool diskFailed = false;
    try {
        for (;;) {
            char *buffer = buffers[current].get();
            std::size_t filled = 0;
            while (filled < uploadBuffer) {
                const std::size_t n = co_await body.read(
                    boost::asio::buffer(buffer + filled, uploadBuffer - filled));
                if (n == 0)
                    break;
                filled += n;
            }
            if (filled == 0)
                break;
            total += filled;
            m_metrics.addUploadBytes(filled);
            if (!co_await writing.finish()) {
                diskFailed = true;
                break;
            }
            boost::asio::co_spawn(co_await boost::asio::this_coro::executor,
                WriteBehind::append(m_storagePool, upload.get(), buffer, filled, &writing),
                boost::asio::detached);
            current ^= 1;
            if (filled < uploadBuffer)
                break;
        }
    } catch (const BodyError &e) {
        if (e.kind == BodyError::TooSlow) {
            m_audit.write("backup_dropped",
                AuditLog::field("user", caller->username)
                    + AuditLog::field("received", std::int64_t(total))
                    + AuditLog::field("address", req.clientText));
            m_metrics.countUpload("dropped");
            failed = closing(answers::fail(408, "上传速度过慢，已中断"));
        } else if (e.kind == BodyError::TooLarge) {
            m_metrics.countUpload("refused");
            failed = closing(answers::fail(413, tooLarge));
        } else if (e.kind == BodyError::Malformed) {
            m_metrics.countUpload("refused");
            failed = closing(answers::fail(400, "请求格式错误"));
        } else {
            // The client stopped sending (it may still read): the upload is incomplete.
            m_metrics.countUpload("dropped");
            failed = closing(answers::fail(400, "备份上传不完整"));
        }
    }
    // The last piece, or the one in flight when the body failed.
    if (!co_await writing.finish())
        diskFailed = true;
    if (failed) {
        co_await dispose(upload);
        co_return std::move(*failed);
    }
    if (!body.complete() && !diskFailed) {
        co_await dispose(upload);
        m_metrics.countUpload("dropped");
        co_return closing(answers::fail(400, "备份上传不完整"));
    }
    if (diskFailed || !co_await storage([&] { return upload->finish(); })) {
        std::cerr << "wrenlet-server: writing an upload into " << m_backups.describe() << " failed"
                  << std::endl;
        co_await dispose(upload);
        m_metrics.countUpload("failed");
        co_return closing(answers::fail(500, "保存备份失败，请稍后再试"));
    }
    if (total == 0) {
        co_await dispose(upload);
        m_metrics.countUpload("refused");
        co_return answers::fail(400, "备份文件为空");
    }

    BackupRecord record;
    record.createdMillis = nowMillis();
    record.size = std::int64_t(total);
    record.name = "wrenlet_" + compactUtcStamp(record.createdMillis) + "_" + randomHex(4) + ".zip";
    record.objectKey = upload->objectKey();
    const std::int64_t userId = caller->userId;
    bool committed = false;
    bool busy = false;
    try {
        co_await db([&] {
            m_repo.replaceBackup(userId, record, [&](const BackupRecord &previous) {
                upload->place(
                    userId, record.name, StoredBackup { previous.name, previous.objectKey });
            });
        });
        committed = true;
    } catch (const PoolBusy &) {
        busy = true;
    } catch (const std::exception &e) {
        std::cerr << "wrenlet-server: recording a backup failed: " << e.what() << std::endl;
    }
    if (busy) {
        co_await dispose(upload);
        throw PoolBusy();
    }
    if (!committed) {
        // The commit's answer may be what was lost, after the commit itself: the record,
        // read again, says which file is the backup. Only a file it does not name goes.
        std::optional<std::optional<BackupRecord>> now;
        try {
            now = co_await db([&] { return m_repo.backup(userId); });
        } catch (const std::exception &e) {
            std::cerr << "wrenlet-server: reading the backup record again failed: " << e.what()
                      << std::endl;
        }
        if (now && *now && (*now)->name == record.name) {
            committed = true;
        } else if (now) {
            co_await storage([&] { upload->discardPlaced(); });
        }
    }
    if (!committed) {
        co_await dispose(upload);
        m_metrics.countUpload("failed");
        co_return answers::fail(500, "保存备份失败，请稍后再试");
    }
    upload->committed();
    co_await storage([&upload] { upload->dropReplaced(); });
    co_await dispose(upload);
    m_metrics.countUpload("stored");
    m_audit.write("backup",
        AuditLog::field("user", caller->username) + AuditLog::field("device", caller->deviceId)
            + AuditLog::field("size", record.size) + AuditLog::field("file", record.name)
            + AuditLog::field("address", req.clientText));
    co_return answers::ok(json { { "size", record.size }, { "file", record.name } });
}

boost::asio::awaitable<Response> ApiServer::handleDownload(const Request &req)
{
    Response refusal;
    const auto caller = co_await authenticate(req, refusal);
    if (!caller)
        co_return std::move(refusal);
    // The name only selects the caller's own record; the file is found by the account.
    const auto name = decodeSegment(req.path.substr(Protocol::Path::DownloadPrefix.size()));
    if (!name || !isBackupName(*name))
        co_return answers::fail(404, "备份不存在");
    const auto record = co_await db([&] { return m_repo.backup(caller->userId); });
    if (!record || record->name != *name)
        co_return answers::fail(404, "备份不存在");
    auto reader = co_await storage([&] {
        return m_backups.open(caller->userId, StoredBackup { record->name, record->objectKey });
    });
    if (!reader)
        co_return answers::fail(404, "备份不存在");
    Response res;
    res.file = std::make_unique<BackupBody>(std::move(reader));
    res.contentType = "application/zip";
    res.allowRange = true;
    res.headers.emplace_back("Cache-Control", "no-store");
    res.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + *name + "\"");
    co_return std::move(res);
}
