/*
 * Sends log lines to the installed sink, or to standard output while the sink is empty.
 */
#include "base/log.h"

#include <cstdio>

namespace {
Log::Sink &currentSink()
{
    // Created on first use, so logging also works from constructors of other static objects,
    // whatever their initialisation order.
    static Log::Sink sink;
    return sink;
}

void writeTo(FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}
} // namespace

namespace Log {

void line(const QString &text)
{
    if (const auto &sink = currentSink()) {
        sink(text);
        return;
    }
    writeTo(stdout, text);
}

void fatal(const QString &text)
{
    line(text);
    writeTo(stderr, text);
}

Sink setSink(Sink sink)
{
    Sink previous = std::move(currentSink());
    currentSink() = std::move(sink);
    return previous;
}

} // namespace Log
