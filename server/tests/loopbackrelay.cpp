#include "loopbackrelay.h"

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

LoopbackListener::~LoopbackListener()
{
    m_stopping = true;
    if (m_socket >= 0) {
        ::shutdown(m_socket, SHUT_RDWR);
        ::close(m_socket);
    }
    if (m_acceptor.joinable())
        m_acceptor.join();
    // The acceptor has ended, so nothing adds to the list any more; the handlers are joined
    // without the lock, which they never take.
    for (std::thread &t : m_handlers)
        t.join();
}

bool LoopbackListener::start(int backlog, std::function<void(int client)> handle)
{
    m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0
        || ::listen(m_socket, backlog) != 0
        || ::getsockname(m_socket, reinterpret_cast<sockaddr *>(&addr), &length) != 0)
        return false;
    m_port = ntohs(addr.sin_port);
    m_handle = std::move(handle);
    m_acceptor = std::thread([this] { acceptLoop(); });
    return true;
}

void LoopbackListener::acceptLoop()
{
    while (!m_stopping) {
        pollfd p { m_socket, POLLIN, 0 };
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const int client = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        std::lock_guard lock(m_mutex);
        m_handlers.emplace_back([this, client] { m_handle(client); });
    }
}

namespace RelaySocket {

bool sendAll(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

void reset(int fd)
{
    linger l { 1, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
}

int connectTo(const std::string &host, int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(std::uint16_t(port));
    ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace RelaySocket
