#pragma once

#include "base/result.h"

#include <QByteArray>
#include <QString>

#include <utility>
#include <vector>

/// An owned file descriptor: closed when the object goes, unless released first.
class Fd
{
public:
    Fd() = default;
    explicit Fd(int fd)
        : m_fd(fd)
    {
    }
    ~Fd() { reset(); }
    Fd(Fd &&other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    Fd &operator=(Fd &&other) noexcept
    {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    /// Hands the descriptor over; the caller closes it.
    int release() { return std::exchange(m_fd, -1); }
    void reset();
    /// Closes now: 0, or the errno of close(2) (a failed close may mean lost data).
    int close();

private:
    int m_fd = -1;
};

/// Blocking reads and writes on descriptors, for worker threads. Interrupted calls are
/// retried; failures are errno values (the `code` of an `Error`).
namespace FdIo {

/// Writes all of `bytes`: 0, or the errno of the failed write.
int writeAll(int fd, const QByteArray &bytes);

/// Reads to the end, or until more than `limit` bytes are in (-1: no limit; the result
/// then holds `limit` + 1 bytes, so the caller sees that there was more).
Result<QByteArray> readAll(int fd, qsizetype limit = -1);

/// Copies the rest of `in` to `out`: in the kernel where it can, else through `buffer`
/// (allocated on first use). 0, or the errno of the failure.
int copyBytes(int in, int out, std::vector<char> &buffer);

/// The names in the folder `folderFd` ("." and ".." left out), sorted so that the order is
/// stable; `folderFd` itself stays open and unmoved.
Result<std::vector<QByteArray>> listNames(int folderFd);

/// The system's text for an errno.
QString errnoText(int error);

} // namespace FdIo
