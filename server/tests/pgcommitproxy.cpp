#include "pgcommitproxy.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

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
    linger l { 1, 0 }; // close with RST, not FIN
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
}

} // namespace

PgCommitProxy::PgCommitProxy(std::string upstreamHost, int upstreamPort)
    : m_host(std::move(upstreamHost))
    , m_upstreamPort(upstreamPort)
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (::bind(m_listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0
        || ::listen(m_listener, 64) != 0
        || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&addr), &length) != 0)
        return;
    m_port = ntohs(addr.sin_port);
    m_acceptor = std::thread([this] { acceptLoop(); });
}

PgCommitProxy::~PgCommitProxy()
{
    m_stopping = true;
    ::shutdown(m_listener, SHUT_RDWR);
    ::close(m_listener);
    if (m_acceptor.joinable())
        m_acceptor.join();
    std::lock_guard lock(m_mutex);
    for (std::thread &t : m_relays)
        t.join();
}

void PgCommitProxy::acceptLoop()
{
    while (!m_stopping) {
        pollfd p { m_listener, POLLIN, 0 };
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        std::lock_guard lock(m_mutex);
        m_relays.emplace_back([this, client] { relay(client); });
    }
}

void PgCommitProxy::relay(int client)
{
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(std::uint16_t(m_upstreamPort));
    ::inet_pton(AF_INET, m_host.c_str(), &addr.sin_addr);
    if (::connect(server, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(server);
        ::close(client);
        return;
    }
    // The database's side is read message by message (a type byte, a 32-bit length that
    // counts itself, the rest), so a COMMIT's CommandComplete can be found whole.
    std::string fromServer;
    char buffer[65536];
    while (!m_stopping) {
        pollfd p[2] = { { client, POLLIN, 0 }, { server, POLLIN, 0 } };
        if (::poll(p, 2, 100) <= 0)
            continue;
        if (p[0].revents) {
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0 || !sendAll(server, buffer, std::size_t(n)))
                break;
        }
        if (p[1].revents) {
            const ssize_t n = ::recv(server, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            fromServer.append(buffer, std::size_t(n));
            std::size_t complete = 0;
            bool lose = false;
            while (fromServer.size() - complete >= 5) {
                std::uint32_t length = 0;
                std::memcpy(&length, fromServer.data() + complete + 1, 4);
                length = ntohl(length);
                if (fromServer.size() - complete < 1 + std::size_t(length))
                    break;
                const bool commitDone = fromServer[complete] == 'C'
                    && fromServer.compare(complete + 5, 7, std::string("COMMIT\0", 7)) == 0;
                if (commitDone && m_armed.exchange(false)) {
                    lose = true;
                    break;
                }
                complete += 1 + std::size_t(length);
            }
            if (complete > 0 && !sendAll(client, fromServer.data(), complete))
                break;
            fromServer.erase(0, complete);
            if (lose) {
                ++m_dropped;
                reset(client);
                reset(server);
                return;
            }
        }
    }
    ::close(client);
    ::close(server);
}
