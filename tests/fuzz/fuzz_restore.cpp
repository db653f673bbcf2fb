// A backup archive as the server may hand it to a restore: the bytes restored over a small
// data folder. A refused archive must leave the folder exactly as it was; an accepted one
// may only add or replace regular files inside it; and nothing may be left or made beside
// the folder.
#include "fuzzsupport.h"

#include "account/backuparchive.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>

#include <cstdlib>

namespace {

/// Every entry below `folder` (folders with a trailing "/"), with the bytes of files.
QMap<QString, QByteArray> tree(const QString &folder)
{
    QMap<QString, QByteArray> entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    const QDir root(folder);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        const QString relative = root.relativeFilePath(path);
        if (info.isSymLink())
            entries.insert(relative, "<link>");
        else if (info.isDir())
            entries.insert(relative + QLatin1Char('/'), {});
        else {
            QFile file(path);
            entries.insert(relative, file.open(QIODevice::ReadOnly) ? file.readAll() : "<unread>");
        }
    }
    return entries;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::ensureApplication();
    static QTemporaryDir home;
    const QString archive = home.filePath(QStringLiteral("backup.zip"));
    const QString root = home.filePath(QStringLiteral("data"));
    QDir(root).removeRecursively();
    Fuzz::writeFile(root + QStringLiteral("/ChatTiles/ChatTilesGroups.json"), "[]");
    Fuzz::writeFile(root + QStringLiteral("/AIChat/a.json"), "[{\"senderId\":1}]");
    Fuzz::writeFile(archive, Fuzz::bytesOf(data, size));
    const QMap<QString, QByteArray> before = tree(root);

    const Result<BackupArchive::Restored> restored
        = BackupArchive::restore(archive, root, BackupArchive::Limits { 10000, 64 * 1024 * 1024 });

    const QMap<QString, QByteArray> after = tree(root);
    if (!restored && after != before)
        std::abort(); // a refused archive changed the data folder
    if (restored) {
        for (auto it = before.cbegin(); it != before.cend(); ++it) {
            if (!after.contains(it.key()))
                std::abort(); // a restore took away a file the archive does not hold
        }
        for (auto it = after.cbegin(); it != after.cend(); ++it) {
            if (it.value() == "<link>" || it.key() == QLatin1String("Settings.json"))
                std::abort(); // a link was placed, or the settings were not handed back
        }
    }
    // Only the archive and the data folder are beside each other: no staging or holding
    // folder is left, and no entry landed outside the data folder.
    const QStringList beside
        = QDir(home.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    if (beside != QStringList { QStringLiteral("backup.zip"), QStringLiteral("data") })
        std::abort();
    return 0;
}
