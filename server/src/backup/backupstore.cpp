#include "backup/backupstore.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

constexpr std::size_t bufferSize = 1 << 20;
constexpr std::uint64_t writebackStep = 8 << 20;
constexpr const char *tempPrefix = ".upload-";

std::string systemError(const std::string &what)
{
    return what + ": " + std::strerror(errno);
}

bool writeAll(int fd, const char *data, std::size_t length)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        length -= std::size_t(n);
    }
    return true;
}

void removeStaleUploads(const std::string &folder)
{
    DIR *dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    const std::time_t dayAgo = std::time(nullptr) - 24 * 3600;
    while (const dirent *entry = ::readdir(dir)) {
        if (std::strncmp(entry->d_name, tempPrefix, std::strlen(tempPrefix)) != 0)
            continue;
        struct stat st {
        };
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISREG(st.st_mode) && st.st_mtime < dayAgo)
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

} // namespace

BackupStore::BackupStore(std::string folder)
    : m_folder(std::move(folder))
{
    if (::mkdir(m_folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::runtime_error(systemError("cannot create " + m_folder));
    removeStaleUploads(m_folder);
}

std::string BackupStore::pathFor(std::int64_t userId, const std::string &name) const
{
    return m_folder + "/" + std::to_string(userId) + "-" + name;
}

std::string BackupStore::legacyPathFor(std::int64_t userId) const
{
    return m_folder + "/" + std::to_string(userId) + ".zip";
}

void BackupStore::syncFolder() const
{
    const int fd = ::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

std::uint64_t BackupStore::freeSpace() const
{
    struct statvfs vfs {
    };
    if (::statvfs(m_folder.c_str(), &vfs) != 0)
        return 0;
    return std::uint64_t(vfs.f_bavail) * vfs.f_frsize;
}

std::unique_ptr<BackupStore::Upload> BackupStore::beginUpload() const
{
    std::string path = m_folder + "/" + tempPrefix + "XXXXXX";
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error(systemError("cannot create a temporary file in " + m_folder));
    return std::unique_ptr<Upload>(new Upload(*this, fd, std::move(path)));
}

std::optional<BackupStore::OpenFile> BackupStore::open(
    std::int64_t userId, const std::string &name) const
{
    int fd = ::open(pathFor(userId, name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT)
        fd = ::open(legacyPathFor(userId).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    struct stat st {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    return OpenFile { fd, std::uint64_t(st.st_size) };
}

BackupStore::Upload::Upload(const BackupStore &store, int fd, std::string path)
    : m_store(store)
    , m_fd(fd)
    , m_path(std::move(path))
{
    m_buffer.reserve(bufferSize);
}

BackupStore::Upload::~Upload()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_placed) {
        ::unlink(m_path.c_str());
    } else if (!m_committed) {
        // The record was not committed: the account keeps its previous backup.
        ::unlink(m_target.c_str());
        m_store.syncFolder();
    }
    dropReplaced();
}

bool BackupStore::Upload::flushBuffer()
{
    const bool ok = writeAll(m_fd, m_buffer.data(), m_buffer.size());
    m_written += m_buffer.size();
    m_buffer.clear();
    startWriteback();
    return ok;
}

void BackupStore::Upload::startWriteback()
{
    // Hand what arrived so far to the disk while the rest is still coming, so the final
    // fsync waits for the last few megabytes only, not the whole file.
    if (m_written - m_writebackStart >= writebackStep) {
        ::sync_file_range(m_fd, off64_t(m_writebackStart), off64_t(m_written - m_writebackStart),
            SYNC_FILE_RANGE_WRITE);
        m_writebackStart = m_written;
    }
}

bool BackupStore::Upload::append(const char *data, std::size_t length)
{
    if (m_fd < 0)
        return false;
    m_size += length;
    if (m_buffer.size() + length > bufferSize && !flushBuffer())
        return false;
    if (length >= bufferSize) {
        const bool ok = writeAll(m_fd, data, length);
        m_written += length;
        startWriteback();
        return ok;
    }
    m_buffer.insert(m_buffer.end(), data, data + length);
    return true;
}

bool BackupStore::Upload::fill(const Source &source, std::uint64_t length, bool *sourceFailed)
{
    *sourceFailed = false;
    if (m_fd < 0 || !flushBuffer())
        return false;
    while (length > 0) {
        const long long n = source(m_fd, std::size_t(std::min<std::uint64_t>(length, 8 << 20)));
        if (n <= 0) {
            *sourceFailed = true;
            return false;
        }
        length -= std::uint64_t(n);
        m_size += std::uint64_t(n);
        m_written += std::uint64_t(n);
        startWriteback();
    }
    return true;
}

bool BackupStore::Upload::finish()
{
    if (m_fd < 0)
        return false;
    const bool ok = flushBuffer() && ::fsync(m_fd) == 0;
    const bool closed = ::close(m_fd) == 0;
    m_fd = -1;
    return ok && closed;
}

void BackupStore::Upload::place(
    std::int64_t userId, const std::string &name, const std::string &previousName)
{
    const std::string target = m_store.pathFor(userId, name);
    std::string previous;
    if (!previousName.empty()) {
        previous = m_store.pathFor(userId, previousName);
        struct stat st {
        };
        if (::lstat(previous.c_str(), &st) != 0)
            previous = m_store.legacyPathFor(userId);
    }
    if (::rename(m_path.c_str(), target.c_str()) != 0)
        throw std::runtime_error(systemError("cannot rename " + m_path));
    m_placed = true;
    m_target = target;
    m_replaced = previous;
    // Files of this account that no record names: a crash between placing and committing
    // left them. Only uploads of this account, holding its lock, place files of it.
    const std::string prefix = std::to_string(userId) + "-";
    const std::string legacy = std::to_string(userId) + ".zip";
    if (DIR *dir = ::opendir(m_store.m_folder.c_str())) {
        while (const dirent *entry = ::readdir(dir)) {
            const std::string file = entry->d_name;
            if (file.compare(0, prefix.size(), prefix) != 0 && file != legacy)
                continue;
            const std::string path = m_store.m_folder + "/" + file;
            if (path != target && path != previous)
                ::unlinkat(::dirfd(dir), entry->d_name, 0);
        }
        ::closedir(dir);
    }
    m_store.syncFolder();
}

void BackupStore::Upload::dropReplaced()
{
    if (!m_committed)
        return;
    if (!m_replaced.empty()) {
        ::unlink(m_replaced.c_str());
        m_store.syncFolder();
    }
    m_replaced.clear();
}
