#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

/// A listening socket on 127.0.0.1 (a free port) for the tests' relays: each connection it
/// accepts is handled on a thread of its own. Destroyed, it stops accepting and waits for
/// the handlers, which should end soon once `stopping()` is true; so a relay declares it as
/// its last member, to be gone before what the handlers use.
class LoopbackListener
{
public:
    LoopbackListener() = default;
    LoopbackListener(const LoopbackListener &) = delete;
    LoopbackListener &operator=(const LoopbackListener &) = delete;
    ~LoopbackListener();

    /// Listens and starts accepting; false when the socket could not be set up.
    bool start(int backlog, std::function<void(int client)> handle);
    /// The port it listens on; -1 before a successful start.
    int port() const { return m_port; }
    bool stopping() const { return m_stopping; }

private:
    void acceptLoop();

    int m_socket = -1;
    int m_port = -1;
    std::atomic<bool> m_stopping { false };
    std::function<void(int)> m_handle;
    std::thread m_acceptor;
    std::mutex m_mutex;
    std::vector<std::thread> m_handlers;
};

namespace RelaySocket {
/// Sends all of `size` bytes; false when the peer has gone.
bool sendAll(int fd, const char *data, std::size_t size);
/// Closes with RST rather than FIN, as a failing network would.
void reset(int fd);
/// A connected socket to host:port (IPv4), or -1.
int connectTo(const std::string &host, int port);
} // namespace RelaySocket
