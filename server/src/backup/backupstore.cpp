#include "backup/backupstore.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t bufferSize = 2 << 20;
// Direct writes need buffers, offsets and lengths in multiples of the device's block.
constexpr std::size_t directAlignment = 4096;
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

namespace {

class FolderUpload final : public BackupStore::Upload
{
public:
    FolderUpload(const FolderBackupStore &store, int fd, std::string path);
    ~FolderUpload() override;

    bool append(const char *data, std::size_t length) override;
    bool finish() override;
    std::uint64_t size() const override { return m_size; }
    void place(
        std::int64_t userId, const std::string &name, const std::string &previousName) override;
    void committed() override { m_outcome = Outcome::Committed; }
    void discardPlaced() override;
    void dropReplaced() override;

private:
    /// Writes `length` bytes of the block (or of `data`) at the file's end.
    bool writeBlock(std::size_t length);
    bool writeFrom(const char *data, std::size_t length);

    enum class Outcome { Open, Placed, Committed, Discarded };
    const FolderBackupStore &m_store;
    int m_fd;
    std::string m_path;
    std::string m_target;
    std::string m_replaced;
    struct FreeBlock {
        void operator()(char *p) const { std::free(p); }
    };
    std::unique_ptr<char, FreeBlock> m_block;
    std::size_t m_fill = 0;
    /// Written around the page cache: a backup is rarely read right after its upload, and
    /// copying it into the cache first costs more than the network does.
    bool m_direct = false;
    std::uint64_t m_size = 0;
    std::uint64_t m_written = 0;
    std::uint64_t m_writebackStart = 0;
    Outcome m_outcome = Outcome::Open;
};

class FolderReader final : public BackupStore::Reader
{
public:
    FolderReader(int fd, std::uint64_t size)
        : m_fd(fd)
        , m_size(size)
    {
    }
    ~FolderReader() override { ::close(m_fd); }
    std::uint64_t size() const override { return m_size; }
    std::size_t read(std::uint64_t offset, char *into, std::size_t length) override
    {
        for (;;) {
            const ssize_t n = ::pread(m_fd, into, length, off_t(offset));
            if (n >= 0)
                return std::size_t(n);
            if (errno != EINTR)
                throw std::runtime_error(systemError("cannot read a backup"));
        }
    }

private:
    int m_fd;
    std::uint64_t m_size;
};

} // namespace

FolderBackupStore::FolderBackupStore(std::string folder)
    : m_folder(std::move(folder))
{
    if (::mkdir(m_folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::runtime_error(systemError("cannot create " + m_folder));
    removeStaleUploads(m_folder);
}

std::string FolderBackupStore::pathFor(std::int64_t userId, const std::string &name) const
{
    return m_folder + "/" + std::to_string(userId) + "-" + name;
}

std::string FolderBackupStore::legacyPathFor(std::int64_t userId) const
{
    return m_folder + "/" + std::to_string(userId) + ".zip";
}

void FolderBackupStore::syncFolder() const
{
    const int fd = ::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

std::optional<std::uint64_t> FolderBackupStore::freeSpace() const
{
    struct statvfs vfs {
    };
    if (::statvfs(m_folder.c_str(), &vfs) != 0)
        return 0;
    return std::uint64_t(vfs.f_bavail) * vfs.f_frsize;
}

bool FolderBackupStore::writable()
{
    std::string path = m_folder + "/" + tempPrefix + "probe-XXXXXX";
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    ::unlink(path.c_str());
    return true;
}

std::unique_ptr<BackupStore::Upload> FolderBackupStore::beginUpload()
{
    std::string path = m_folder + "/" + tempPrefix + "XXXXXX";
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error(systemError("cannot create a temporary file in " + m_folder));
    return std::make_unique<FolderUpload>(*this, fd, std::move(path));
}

std::unique_ptr<BackupStore::Reader> FolderBackupStore::open(
    std::int64_t userId, const std::string &name)
{
    int fd = ::open(pathFor(userId, name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT)
        fd = ::open(legacyPathFor(userId).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return nullptr;
    struct stat st {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<FolderReader>(fd, std::uint64_t(st.st_size));
}

FolderUpload::FolderUpload(const FolderBackupStore &store, int fd, std::string path)
    : m_store(store)
    , m_fd(fd)
    , m_path(std::move(path))
{
    m_direct = ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_DIRECT) == 0;
}

FolderUpload::~FolderUpload()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_outcome == Outcome::Open)
        ::unlink(m_path.c_str());
    // Placed but neither confirmed nor discarded: the record may name either file, so
    // both stay; the account's next upload removes the one its record does not name.
    dropReplaced();
}

void FolderUpload::discardPlaced()
{
    if (m_outcome != Outcome::Placed)
        return;
    ::unlink(m_target.c_str());
    m_store.syncFolder();
    m_outcome = Outcome::Discarded;
    m_replaced.clear();
}

bool FolderUpload::writeBlock(std::size_t length)
{
    return writeFrom(m_block.get(), length);
}

bool FolderUpload::writeFrom(const char *data, std::size_t length)
{
    if (m_direct) {
        const ssize_t n = ::write(m_fd, data, length);
        if (n == ssize_t(length))
            return true;
        if (n >= 0 || errno != EINVAL)
            return false;
        // The file system takes no direct writes after all: through the page cache then.
        m_direct = false;
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) & ~O_DIRECT);
    }
    const bool ok = writeAll(m_fd, data, length);
    m_written += length;
    // Hand what arrived so far to the disk while the rest is still coming, so the final
    // fsync waits for the last few megabytes only, not the whole file.
    if (m_written - m_writebackStart >= writebackStep) {
        ::sync_file_range(m_fd, off64_t(m_writebackStart), off64_t(m_written - m_writebackStart),
            SYNC_FILE_RANGE_WRITE);
        m_writebackStart = m_written;
    }
    return ok;
}

bool FolderUpload::append(const char *data, std::size_t length)
{
    if (m_fd < 0)
        return false;
    m_size += length;
    // Whole aligned blocks go to the disk straight from the caller's buffer.
    if (m_direct && m_fill == 0 && reinterpret_cast<std::uintptr_t>(data) % directAlignment == 0
        && length % directAlignment == 0)
        return writeFrom(data, length);
    if (!m_block) {
        void *block = nullptr;
        if (::posix_memalign(&block, directAlignment, bufferSize) != 0)
            return false;
        m_block.reset(static_cast<char *>(block));
    }
    while (length > 0) {
        const std::size_t n = std::min(length, bufferSize - m_fill);
        std::memcpy(m_block.get() + m_fill, data, n);
        m_fill += n;
        data += n;
        length -= n;
        if (m_fill == bufferSize) {
            m_fill = 0;
            if (!writeBlock(bufferSize))
                return false;
        }
    }
    return true;
}

bool FolderUpload::finish()
{
    if (m_fd < 0)
        return false;
    bool ok = true;
    if (m_fill > 0) {
        // A direct write takes whole blocks: the tail is padded, and the padding cut off.
        std::size_t length = m_fill;
        if (m_direct) {
            length = (m_fill + directAlignment - 1) / directAlignment * directAlignment;
            std::memset(m_block.get() + m_fill, 0, length - m_fill);
        }
        ok = writeBlock(length) && ::ftruncate(m_fd, off_t(m_size)) == 0;
        m_fill = 0;
    }
    ok = ok && ::fsync(m_fd) == 0;
    const bool closed = ::close(m_fd) == 0;
    m_fd = -1;
    return ok && closed;
}

void FolderUpload::place(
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
    m_outcome = Outcome::Placed;
    m_target = target;
    m_replaced = previous;
    // Files of this account that no record names: a crash between placing and committing
    // left them. Only uploads of this account, holding its lock, place files of it.
    const std::string prefix = std::to_string(userId) + "-";
    const std::string legacy = std::to_string(userId) + ".zip";
    if (DIR *dir = ::opendir(m_store.folder().c_str())) {
        while (const dirent *entry = ::readdir(dir)) {
            const std::string file = entry->d_name;
            if (file.compare(0, prefix.size(), prefix) != 0 && file != legacy)
                continue;
            const std::string path = m_store.folder() + "/" + file;
            if (path != target && path != previous)
                ::unlinkat(::dirfd(dir), entry->d_name, 0);
        }
        ::closedir(dir);
    }
    m_store.syncFolder();
}

void FolderUpload::dropReplaced()
{
    if (m_outcome != Outcome::Committed)
        return;
    if (!m_replaced.empty()) {
        ::unlink(m_replaced.c_str());
        m_store.syncFolder();
    }
    m_replaced.clear();
}
