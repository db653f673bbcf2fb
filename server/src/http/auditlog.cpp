/*
 * Queues audit lines under a mutex and lets one background thread write them to standard output.
 * Callers build the text with field() and hand it to write(), which only appends to the queue and
 * wakes the thread. loop() takes the whole queue in one swap and writes it after releasing the
 * lock, so slow output does not block callers.
 */
#include "http/auditlog.h"

#include <cstdio>
#include <unistd.h>

namespace {
constexpr std::size_t maxPending = 10000;
}

AuditLog::AuditLog()
    : m_thread([this] { loop(); })
{
}

AuditLog::~AuditLog()
{
    {
        // Set under the mutex so loop() cannot miss the change between testing its condition and
        // going to sleep.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

std::string AuditLog::field(std::string_view key, std::string_view value)
{
    bool plain = !value.empty();
    for (const char c : value) {
        // Where char is signed, UTF-8 bytes would be negative and pass for control characters
        // without this cast.
        const auto u = static_cast<unsigned char>(c);
        if (u <= ' ' || c == '"' || c == '\\' || c == '=' || u == 0x7f)
            plain = false;
    }
    std::string out = " ";
    out += key;
    out += '=';
    if (plain) {
        out += value;
        return out;
    }
    out += '"';
    for (const char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < ' ' || u == 0x7f) {
            // A newline becomes \x0a, so a value cannot begin a log line of its own.
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", u);
            out += hex;
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

std::string AuditLog::field(std::string_view key, std::int64_t value)
{
    return " " + std::string(key) + "=" + std::to_string(value);
}

void AuditLog::write(std::string_view event, std::string fields)
{
    std::string line = "audit event=";
    line += event;
    line += fields;
    line += '\n';
    {
        std::lock_guard lock(m_mutex);
        if (m_lines.size() >= maxPending) {
            ++m_dropped;
            return;
        }
        m_lines.push_back(std::move(line));
    }
    m_wake.notify_one();
}

void AuditLog::loop()
{
    for (;;) {
        std::deque<std::string> lines;
        std::uint64_t dropped = 0;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_lines.empty(); });
            // Stopping ends the loop only once the queue is empty, so lines already queued still
            // get their turn.
            if (m_lines.empty() && m_stopping)
                return;
            lines.swap(m_lines);
            dropped = m_dropped;
            m_dropped = 0;
        }
        std::string out;
        if (dropped > 0)
            out += "audit event=dropped lines=" + std::to_string(dropped) + "\n";
        for (const std::string &l : lines)
            out += l;
        // write() may accept only part of the buffer; the rest follows from the new offset.
        for (std::size_t at = 0; at < out.size();) {
            const ssize_t n = ::write(STDOUT_FILENO, out.data() + at, out.size() - at);
            if (n <= 0)
                break;
            at += std::size_t(n);
        }
    }
}
