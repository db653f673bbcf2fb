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

} // namespace Log
