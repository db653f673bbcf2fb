#pragma once

#include <QString>

#include <cstring>

/// What packing and restoring share inside the backup archive's code.
namespace BackupArchive::Detail {

/// Files are read and written in chunks of this size.
constexpr qint64 ChunkBytes = 256 * 1024;

/// The root entry that carries the settings.
inline QString settingsEntry()
{
    return QStringLiteral("Settings.json");
}

inline QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

inline QString megabytes(qint64 bytes)
{
    return QString::number(double(bytes) / 1024 / 1024, 'f', 1);
}

} // namespace BackupArchive::Detail
