/*
 * Routes developer text to one replaceable sink, or to standard output while no sink is set.
 * Faults take the same path first, and then a second replaceable handler decides what follows.
 * Both replaceable functions are function-local statics, created on first use, so logging already
 * works during static initialisation.
 */
#include "base/log.h"

#include <QStandardPaths>

#include <cstdio>

namespace {
Log::Sink &currentSink()
{
    static Log::Sink sink;
    return sink;
}

Log::FaultHandler &currentFaultHandler()
{
    static Log::FaultHandler handler;
    return handler;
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

void fault(const QString &text)
{
    line(QStringLiteral("程序错误: ") + text);
    if (const auto &handler = currentFaultHandler()) {
        handler(text);
        return;
    }
    // Outside test mode a fault without a handler ends here and returns, so callers must cope with
    // carrying on.
    if (QStandardPaths::isTestModeEnabled())
        qFatal("Programming error: %s", qUtf8Printable(text));
}

FaultHandler setFaultHandler(FaultHandler handler)
{
    FaultHandler previous = std::move(currentFaultHandler());
    currentFaultHandler() = std::move(handler);
    return previous;
}

} // namespace Log
