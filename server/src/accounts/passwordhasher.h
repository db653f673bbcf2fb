#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

/// argon2id password hashes with libsodium's interactive limits. Each hash takes 64 MiB, so
/// at most `concurrent` run at once; callers beyond a short queue are turned away at once
/// (busy) instead of piling up, so a login flood can neither exhaust memory nor occupy every
/// worker thread.
class PasswordHasher
{
public:
    explicit PasswordHasher(int concurrent = 2, int maxWaiting = 32);

    /// The encoded hash, or nothing when the hasher is busy.
    std::optional<std::string> hash(std::string_view password);

    struct Verdict {
        bool busy = false;
        bool match = false;
        /// The stored hash was made with lower limits than today's and should be replaced.
        bool needsRehash = false;
    };
    Verdict verify(const std::string &storedHash, std::string_view password);
    /// Costs what verify() costs, for names that do not exist, so the answer time does not
    /// tell which names are taken. Never matches.
    Verdict verifyUnknownUser(std::string_view password);

private:
    bool enter();
    void leave();

    const int m_concurrent;
    const int m_maxWaiting;
    std::mutex m_mutex;
    std::condition_variable m_free;
    int m_running = 0;
    int m_waiting = 0;
    std::string m_decoy;
};
