#pragma once

#include "loopbackrelay.h"

#include <atomic>
#include <string>

/// A TCP relay between the server and PostgreSQL that can lose the answer to a COMMIT: armed,
/// it drops the next CommandComplete "COMMIT" the database sends and resets both sides of
/// that connection, as a network failure right after the commit would. The transaction is
/// committed; the server only never hears so.
class PgCommitProxy
{
public:
    PgCommitProxy(std::string upstreamHost, int upstreamPort);

    /// The local port the server should connect to; -1 when the relay did not start.
    int port() const { return m_listener.port(); }
    void dropNextCommitAnswer() { m_armed = true; }
    /// COMMIT answers dropped so far.
    int dropped() const { return m_dropped; }

private:
    void relay(int client);

    std::string m_host;
    int m_upstreamPort;
    std::atomic<bool> m_armed { false };
    std::atomic<int> m_dropped { 0 };
    // Last: gone, with its relays, before what they use.
    LoopbackListener m_listener;
};
