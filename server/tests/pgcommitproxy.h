#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

/// A TCP relay between the server and PostgreSQL that can lose the answer to a COMMIT: armed,
/// it drops the next CommandComplete "COMMIT" the database sends and resets both sides of
/// that connection, as a network failure right after the commit would. The transaction is
/// committed; the server only never hears so.
class PgCommitProxy
{
public:
    PgCommitProxy(std::string upstreamHost, int upstreamPort);
    ~PgCommitProxy();

    /// The local port the server should connect to; -1 when the relay did not start.
    int port() const { return m_port; }
    void dropNextCommitAnswer() { m_armed = true; }
    /// COMMIT answers dropped so far.
    int dropped() const { return m_dropped; }

private:
    void acceptLoop();
    void relay(int client);

    std::string m_host;
    int m_upstreamPort;
    int m_listener = -1;
    int m_port = -1;
    std::atomic<bool> m_armed { false };
    std::atomic<bool> m_stopping { false };
    std::atomic<int> m_dropped { 0 };
    std::thread m_acceptor;
    std::mutex m_mutex;
    std::vector<std::thread> m_relays;
};
