// The backup list, upload and download paths.
#include "http/apiserver.h"

#include "accounts/timetext.h"
#include "accounts/tokens.h"
#include "http/answers.h"

#include <iostream>
#include <unistd.h>

using nlohmann::json;

namespace {

/// Uploads also leave this much of the disk free for the database and other uploads.
constexpr std::uint64_t diskReserve = 64ull * 1024 * 1024;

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

} // namespace

void ApiServer::addBackupRoutes()
{
    using httplib::Request;
    using httplib::Response;

    m_http->Get("/api/uploads", [this](const Request &req, Response &res) {
        const auto caller = authenticate(req, res);
        if (!caller)
            return;
        json files = json::array();
        if (const auto b = m_repo.backup(caller->userId)) {
            files.push_back(json { { "name", b->name }, { "size", b->size },
                { "time", isoLocalText(b->createdMillis) } });
        }
        answers::ok(res, json { { "files", std::move(files) } });
    });

    m_http->set_expect_100_continue_handler(
        [this](const Request &req, Response &res) { return answerExpectContinue(req, res); });
    m_http->Post("/api/upload",
        [this](const Request &req, Response &res, const httplib::ContentReader &reader) {
            handleUpload(req, res, reader);
        });

    m_http->Get("/api/download/(.*)",
        [this](const Request &req, Response &res) { handleDownload(req, res); });
}

int ApiServer::answerExpectContinue(const httplib::Request &req, httplib::Response &res)
{
    // A client that waits for "100 Continue" before sending a backup hears a refusal before
    // it sends anything.
    if (req.path != "/api/upload")
        return 100;
    if (!authenticate(req, res)) {
        answers::closeAfter(res);
        return res.status;
    }
    if (req.get_header_value<std::uint64_t>("Content-Length") > m_config.maxUpload) {
        answers::fail(
            res, 413, "备份文件过大（上限 " + answers::sizeText(m_config.maxUpload) + "）");
        answers::closeAfter(res);
        return 413;
    }
    return 100;
}

void ApiServer::handleUpload(
    const httplib::Request &req, httplib::Response &res, const httplib::ContentReader &reader)
{
    // Until the body is read, every early answer also closes the connection.
    const auto caller = authenticate(req, res);
    if (!caller) {
        answers::closeAfter(res);
        return;
    }
    const std::uint64_t limit = m_config.maxUpload;
    const bool chunked
        = req.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos;
    const auto declared = req.get_header_value<std::uint64_t>("Content-Length");
    if (!chunked && declared == 0) {
        answers::fail(res, 400, "备份文件为空");
        answers::closeAfter(res);
        return;
    }
    const std::string tooLarge = "备份文件过大（上限 " + answers::sizeText(limit) + "）";
    if (declared > limit) {
        answers::fail(res, 413, tooLarge);
        answers::closeAfter(res);
        return;
    }
    if (m_backups.freeSpace() < (chunked ? limit : declared) + diskReserve) {
        answers::fail(res, 507, "服务器存储空间不足，请稍后再试");
        answers::closeAfter(res);
        return;
    }

    const auto upload = m_backups.beginUpload();
    bool overLimit = false;
    bool diskFailed = false;
    bool received = false;
    RawBody *body = RawBody::current();
    if (!chunked && body) {
        // The usual case: a stated length, moved from the connection into the file in large
        // pieces.
        bool clientFailed = false;
        received
            = upload->fill([body](int fd, std::size_t max) { return body->moveToFile(fd, max); },
                declared, &clientFailed);
        diskFailed = !received && !clientFailed;
    } else {
        received = reader([&](const char *data, std::size_t length) {
            if (upload->size() + length > limit) {
                overLimit = true;
                return false;
            }
            if (!upload->append(data, length)) {
                diskFailed = true;
                return false;
            }
            return true;
        });
    }
    if (overLimit) {
        answers::fail(res, 413, tooLarge);
        answers::closeAfter(res);
        return;
    }
    if (diskFailed || (received && !upload->finish())) {
        std::cerr << "wrenlet-server: writing an upload into " << m_backups.folder() << " failed"
                  << std::endl;
        answers::fail(res, 500, "保存备份失败，请稍后再试");
        answers::closeAfter(res);
        return;
    }
    if (!received || (!chunked && upload->size() != declared)) {
        // The client went away mid-body; the temporary file goes with `upload`.
        answers::fail(res, 400, "备份上传不完整");
        answers::closeAfter(res);
        return;
    }
    if (upload->size() == 0) {
        answers::fail(res, 400, "备份文件为空");
        return;
    }
    BackupRecord record;
    record.createdMillis = nowMillis();
    record.size = std::int64_t(upload->size());
    record.name = "wrenlet_" + compactUtcStamp(record.createdMillis) + "_" + randomHex(4) + ".zip";
    m_repo.replaceBackup(caller->userId, record, [&](const std::string &previousName) {
        upload->place(caller->userId, record.name, previousName);
    });
    upload->committed();
    upload->dropReplaced();
    answers::ok(res, json { { "size", record.size }, { "file", record.name } });
}

void ApiServer::handleDownload(const httplib::Request &req, httplib::Response &res)
{
    const auto caller = authenticate(req, res);
    if (!caller)
        return;
    // The name only selects the caller's own record; the file is found by the account.
    const std::string name = req.matches.size() > 1 ? req.matches[1].str() : std::string();
    const auto record = isBackupName(name) ? m_repo.backup(caller->userId) : std::nullopt;
    if (!record || record->name != name) {
        answers::fail(res, 404, "备份不存在");
        return;
    }
    const auto file = m_backups.open(caller->userId, record->name);
    if (!file) {
        answers::fail(res, 404, "备份不存在");
        return;
    }
    const int fd = file->fd;
    res.set_header("Cache-Control", "no-store");
    res.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
    res.set_content_provider(
        std::size_t(file->size), "application/zip",
        [fd](std::size_t offset, std::size_t length, httplib::DataSink &sink) {
            char buffer[64 * 1024];
            const std::size_t want = std::min(length, sizeof buffer);
            const ssize_t n = ::pread(fd, buffer, want, off_t(offset));
            if (n <= 0)
                return false;
            return sink.write(buffer, std::size_t(n));
        },
        [fd](bool) { ::close(fd); });
}
