#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

/// One line per account event on standard output ("audit event=login user=... ..."),
/// written by a thread of its own so a slow log reader never holds an event loop. Lines
/// carry names, numbers and addresses, never a password, token or key. When the reader
/// falls far behind, lines are dropped and counted instead of piling up.
class AuditLog
{
public:
    AuditLog();
    ~AuditLog();

    /// `fields` is "key=value ..." as built with field().
    void write(std::string_view event, std::string fields);
    /// " key=value", the value quoted and escaped when it is not plain.
    static std::string field(std::string_view key, std::string_view value);
    static std::string field(std::string_view key, std::int64_t value);

private:
    void loop();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::string> m_lines;
    std::uint64_t m_dropped = 0;
    bool m_stopping = false;
    std::thread m_thread;
};
