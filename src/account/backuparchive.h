#pragma once

#include "base/result.h"

#include <QByteArray>
#include <QString>

#include <functional>

/// The backup archive: packing the data folder into a zip and restoring one over it. Both
/// block and are run on a worker thread; progress callbacks are called on that thread.
namespace BackupArchive {

using Progress = std::function<void(int done, int count)>;

/// "wrenlet_" + local YYYYMMDDhhmmss + ".zip" in `folder`.
QString archivePath(const QString &folder);

/// The temporary folder: TMPDIR, or "/tmp" when it is unset or empty.
QString temporaryFolder();

/// Writes the zip `archive`: every regular file below `dataRoot` (walked without following
/// links) except Resources, under its relative path, then `settingsJson` as the root entry
/// "Settings.json" (left out when empty). Pictures are stored as they are, everything else
/// deflated. A file that cannot be added is skipped and logged; `progress` follows every
/// file.
Result<> pack(const QString &dataRoot, const QByteArray &settingsJson, const QString &archive,
    const Progress &progress = {});

/// How much a restore may write: an archive is outside input, and a small one may unpack
/// to a great deal (a zip bomb).
struct Limits {
    qint64 maxBytes = 0; ///< bytes actually written, all entries together
    int maxEntries = 0;

    /// The limits for an archive of `archiveBytes`: at most 8000 entries, and 64 MB plus
    /// a hundred times the archive's size (deflate packs ordinary data a few times, never
    /// a hundredfold).
    static Limits forArchive(qint64 archiveBytes);
};

/// What a restore did.
struct Restored {
    int entries = 0; ///< entries handled
    int files = 0; ///< files placed into the data folder
    /// The archive's Settings.json, for the caller to apply (empty when there was none).
    QByteArray settingsJson;
    bool hadSettings = false;
};

/// Restores `archive` over `dataRoot`. The archive is unpacked into a staging folder beside
/// the data folder and checked as a whole first: an entry whose name leaves its folder
/// (".." components, an absolute path, a backslash), a link or other special entry, more
/// than the limits allow, a damaged or cut-off archive, or a JSON file that does not parse
/// refuses the whole archive. Only then are the files moved into place, replacing files of
/// the same name; files the archive does not hold stay. When anything fails, the data
/// folder is left exactly as it was. The root entry Settings.json is handed back rather
/// than placed. `progress` follows each entry as it is unpacked.
Result<Restored> restore(const QString &archive, const QString &dataRoot, const Limits &limits,
    const Progress &progress = {});

/// True for an entry name that stays below the folder it is unpacked into.
bool isSafeEntryName(const QString &name);

} // namespace BackupArchive
