#pragma once

#include <QFile>
#include <QString>
#include <QtGlobal>

/// For profiling by hand: with WRENLET_BENCH_SMAPS set, copies this process's memory map
/// (/proc/self/smaps: who holds the resident pages — heap, libraries, fonts, plugins) to
/// that path with `suffix` appended.
inline void dumpMemoryMap(const QString &suffix = QString())
{
    const QString target = qEnvironmentVariable("WRENLET_BENCH_SMAPS");
    if (target.isEmpty())
        return;
    QFile maps(QStringLiteral("/proc/self/smaps"));
    QFile out(target + suffix);
    if (maps.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly))
        out.write(maps.readAll());
}
