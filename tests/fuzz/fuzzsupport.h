#pragma once

#include "storage/datapaths.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

/// What every fuzz target shares: one application object (created on first use, with the
/// log silenced so that a run prints only what libFuzzer says), a data folder in a
/// temporary home that lives as long as the process, and writing an input to a file of it.
namespace Fuzz {

/// Makes sure a QGuiApplication exists (offscreen); safe to call on every input.
void ensureApplication();

/// The data paths of the process's temporary home.
const DataPaths &paths();

/// Writes `bytes` to `path` (its folder made first), replacing what was there.
void writeFile(const QString &path, const QByteArray &bytes);

inline QByteArray bytesOf(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

} // namespace Fuzz
