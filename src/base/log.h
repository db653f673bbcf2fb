#pragma once

#include <QString>

#include <functional>

/// The diagnostic log: plain text lines for developers on standard output, never shown
/// to the user. Callers pass finished lines; secrets (API keys, tokens, passwords) must
/// never be part of them.
namespace Log {

/// Writes one line (a newline is added) and flushes, so lines survive a crash.
void line(const QString &text);

/// Writes one line to standard error as well as to the log; used when start-up gives up.
void fatal(const QString &text);

/// Replaces where lines go; tests capture them with this. An empty function restores
/// standard output. Returns the previous sink.
using Sink = std::function<void(const QString &)>;
Sink setSink(Sink sink);

/// A programming error: a page, a tool or a setting the program does not know. It is
/// written as the line "程序错误: " and `text`; while Qt's test mode is on (every test
/// runs in it) the process then ends at once, so no test passes over one. A test that
/// provokes one on purpose catches it with `setFaultHandler`.
void fault(const QString &text);

/// Replaces what `fault` does after writing its line; an empty function restores the
/// default. Returns the previous handler.
using FaultHandler = std::function<void(const QString &)>;
FaultHandler setFaultHandler(FaultHandler handler);

} // namespace Log
