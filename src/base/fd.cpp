/*
 * Closes owned descriptors and moves bytes between them with blocking calls. The loops share one
 * pattern: a short transfer continues where it stopped, EINTR repeats the call, and another error
 * ends the work with its errno. `copyBytes` falls back on `writeAll` when the kernel cannot copy
 * directly.
 */
#include "base/fd.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {
constexpr size_t BufferSize = 1 << 20;
}

void Fd::reset()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

// The member is set to -1 before the call, so the destructor cannot close the number a second
// time, even after a failure. By then it might belong to another file. Closing an empty `Fd`
// returns EBADF.
int Fd::close()
{
    const int result = ::close(std::exchange(m_fd, -1));
    return result == 0 ? 0 : errno;
}

namespace FdIo {

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

int writeAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // A write may take fewer bytes than offered, so the rest is offered again.
        data += n;
        left -= n;
    }
    return 0;
}

Result<QByteArray> readAll(int fd, qsizetype limit)
{
    QByteArray bytes;
    char chunk[65536];
    for (;;) {
        // Asks for at most one byte beyond the limit. With a limit of 10 and 4 bytes read, room is
        // 7; once 11 bytes are in, it is 0 and the loop ends.
        const size_t room = limit < 0
            ? sizeof chunk
            : size_t(qMin<qsizetype>(sizeof chunk, limit + 1 - bytes.size()));
        if (room == 0)
            return bytes;
        const ssize_t n = ::read(fd, chunk, room);
        if (n == 0)
            return bytes;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Error { errnoText(errno), errno };
        }
        bytes.append(chunk, n);
    }
}

int copyBytes(int in, int out, std::vector<char> &buffer)
{
    bool kernelCopy = true;
    off_t copied = 0;
    for (;;) {
        if (kernelCopy) {
            // Null offsets make the call use and advance both file positions, so each round
            // continues after the last.
            const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, BufferSize * 16, 0);
            if (n > 0) {
                // Any progress rules out the fallback below: a later error is then a real failure
                // and is returned.
                copied += n;
                continue;
            }
            if (n == 0)
                return 0;
            if (errno == EINTR)
                continue;
            // Not supported between these files: go on with plain reads and writes.
            if (copied == 0
                && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP
                    || errno == EPERM || errno == ETXTBSY)) {
                kernelCopy = false;
                continue;
            }
            return errno;
        }
        if (buffer.empty())
            buffer.resize(BufferSize);
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n == 0)
            return 0;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // `fromRawData` wraps the buffer without copying, which works because `writeAll` is done
        // with it before the next read.
        if (const int error = writeAll(out, QByteArray::fromRawData(buffer.data(), n)))
            return error;
    }
}

Result<std::vector<QByteArray>> listNames(int folderFd)
{
    // The stream gets a descriptor of its own, so the caller's keeps its position.
    const int copy = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return Error { errnoText(errno), errno };
    // On success the stream owns `copy` and `closedir` closes it; on failure it has to be closed
    // by hand, after errno has been saved.
    DIR *dir = ::fdopendir(copy);
    if (!dir) {
        const int error = errno;
        ::close(copy);
        return Error { errnoText(error), error };
    }
    ::rewinddir(dir);
    std::vector<QByteArray> names;
    // `readdir` returns null both at the end and on an error, and only errno tells them apart. It
    // is cleared before each call so that no older value is mistaken for a failure.
    errno = 0;
    while (const dirent *entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
        errno = 0;
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0)
        return Error { errnoText(error), error };
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace FdIo
