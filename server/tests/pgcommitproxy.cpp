#include "pgcommitproxy.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using RelaySocket::reset;
using RelaySocket::sendAll;

PgCommitProxy::PgCommitProxy(std::string upstreamHost, int upstreamPort)
    : m_host(std::move(upstreamHost))
    , m_upstreamPort(upstreamPort)
{
    m_listener.start(64, [this](int client) { relay(client); });
}

void PgCommitProxy::relay(int client)
{
    const int server = RelaySocket::connectTo(m_host, m_upstreamPort);
    if (server < 0) {
        ::close(client);
        return;
    }
    // The database's side is read message by message (a type byte, a 32-bit length that
    // counts itself, the rest), so a COMMIT's CommandComplete can be found whole.
    std::string fromServer;
    char buffer[65536];
    while (!m_listener.stopping()) {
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
