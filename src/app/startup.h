#pragma once

#include "base/result.h"
#include "storage/datapaths.h"

#include <QString>

/// The steps of start-up that fix and prepare the data folder. They run before any
/// window exists; each returns its failure so that start-up can stop cleanly.
namespace Startup {

/// `DataRoot` from the environment variable HOME; fails when HOME is unset or empty.
Result<DataPaths> resolveDataRoot();

/// One-shot move of an older edition's shared folder (HOME/.wrenlet) into the `DataRoot`.
/// Runs only when the legacy folder exists and holds "AIChat", and the `DataRoot` is
/// missing or was made by a start whose migration failed (the pending marker says so).
/// Files are copied into a staging folder (`DataRoot` + ".tmp") and the staging folder is
/// renamed into place, so either the whole tree appears or nothing does; on a retry the
/// staged files join the existing `DataRoot` without replacing anything but untouched seed
/// files. Everything under "Resources" is left out; a file that cannot be copied is logged
/// and skipped. A failure is logged, leaves no staging folder and sets the pending marker,
/// so the next start tries again. The legacy folder is never modified.
void migrateLegacyFolder(const QString &home, const DataPaths &paths);

/// The file beside the `DataRoot` that marks a migration still to be retried.
QString migrationPendingMarker(const DataPaths &paths);

/// Creates the missing fixed sub-folders in order, each with its seed files (written only
/// by the run that creates the folder), and logs whether the teacher's avatar exists. Each
/// folder appears complete with its seeds or not at all: it is built under the hidden name
/// ".<folder>.new" and renamed into place.
Result<> prepareFolders(const DataPaths &paths);

/// The seed text of the chat list written when ChatTiles is first created.
QByteArray seedChatList();

} // namespace Startup
