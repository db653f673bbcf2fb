#pragma once

#include "base/result.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

class QFile;

/// The backup archive: packing the data folder into a zip and restoring one over it. Both
/// block and are run on a worker thread; progress callbacks are called on that thread.
///
/// What a restore takes is exactly what a pack may produce: the limits below bound both, a
/// pack refuses a folder beyond them before anything is uploaded, and every name a pack
/// writes is one a restore accepts.
namespace BackupArchive {

using Progress = std::function<void(int done, int count)>;

/// How much one archive may hold: entries (files and the settings entry together) and
/// bytes once unpacked.
struct Limits {
    int maxEntries = 200000;
    qint64 maxBytes = 4LL * 1024 * 1024 * 1024;
};

/// "wrenlet_" + local YYYYMMDDhhmmss + ".zip" in `folder`.
QString archivePath(const QString &folder);

/// The temporary folder: TMPDIR, or "/tmp" when it is unset or empty.
QString temporaryFolder();

/// Reads up to `max` bytes of the open `file` (the file `relative` of the data folder);
/// the default reads the file. Tests make a file fail part way through.
using ReadChunk
    = std::function<qint64(QFile &file, const QString &relative, char *into, qint64 max)>;

/// What a pack put in and what it had to leave out.
struct Packed {
    int files = 0; ///< files of the data folder in the archive
    qint64 bytes = 0; ///< their bytes, unpacked
    /// Files that could not be read in full (or whose names no restore takes), by path
    /// relative to the data folder: they are not in the archive at all, never cut short.
    QStringList leftOut;
};

/// Writes the zip `archive` (mode 0600): every regular file below `dataRoot` (walked
/// without following links) except Resources, under its relative path, then
/// `settingsJson` as the root entry "Settings.json" (left out when empty; a file of that
/// name at the data folder's root gives way to it). Pictures are stored as they are,
/// everything else deflated. A file that cannot be read in full is left out and logged
/// ("打包跳过: ..."); `progress` follows every file. Fails, before writing anything, when
/// the folder holds more than `limits` allow.
Result<Packed> pack(const QString &dataRoot, const QByteArray &settingsJson, const QString &archive,
    const Progress &progress = {}, const Limits &limits = {}, const ReadChunk &read = {});

/// What a restore did.
struct Restored {
    int entries = 0; ///< entries handled
    int files = 0; ///< files placed into the data folder
    /// The archive's Settings.json, for the caller to apply (empty when there was none).
    QByteArray settingsJson;
    bool hadSettings = false;
};

/// Restores `archive` over `dataRoot`. The archive is checked as a whole first: an entry
/// whose name leaves its folder (".." components, an absolute path, a backslash), a link or
/// other special entry, more entries or bytes than `limits` allow (or than the disk has
/// room for) refuse it before anything is written. It is then unpacked into a private
/// folder beside the data folder, where an entry that unpacks to more or less than it
/// declares, or a damaged or cut-off archive, still refuses it. Only then are the files
/// moved into place, replacing files of the same name; files the archive does not hold
/// stay. Whatever a file holds is restored byte for byte: the stores the application reads
/// are checked by their readers, as at start. When anything fails, the data folder is left
/// exactly as it was. The root entry Settings.json is handed back rather than placed.
/// `progress` follows each entry as it is unpacked.
Result<Restored> restore(const QString &archive, const QString &dataRoot, const Limits &limits = {},
    const Progress &progress = {});

/// True for an entry name that stays below the folder it is unpacked into.
bool isSafeEntryName(const QString &name);

/// Prefix of the private folders a restore works in, beside the data folder.
QString restoreWorkPrefix(const QString &dataRoot);

} // namespace BackupArchive
