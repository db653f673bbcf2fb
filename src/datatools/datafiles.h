#pragma once

#include "base/filetree.h"
#include "base/result.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class DataPaths;

/// The file work behind the data tools: the copies of an export and an import, the check of
/// an imported chat list, the figures of the older conversation files, and the words of the
/// results. Everything here blocks; the flows run it on the worker pool.
namespace DataFiles {

/// The folder an export creates in the chosen folder, and an import looks for.
inline const QString ExportFolderName = QStringLiteral("Wrenlet");

/// The export: the data folder into <chosen>/Wrenlet (the new folder private to the user: it
/// holds the chats and the settings with their keys), the avatars that point into the local
/// picture folder rewritten, and the settings snapshot.
FileTree::Report exportInto(const QString &root, const QString &chosen, const QString &avatarFolder,
    const QByteArray &settingsJson);

struct ImportCopy {
    FileTree::Report report;
    std::optional<QByteArray> chatList; ///< the source's chat list file, as copied
};

/// The counting copy of an import.
ImportCopy copyImport(const FileTree::Place &source, const QString &root);

/// The pictures of an import: custom students' avatars missing locally, then the chats'
/// picture folder (files the counting copy already brought are not written again).
FileTree::Report copyImportPictures(
    const FileTree::Place &source, const QString &root, const QStringList &avatarNames);

/// The final words of an import.
QString importResultText(const FileTree::Report &copy, bool hadSettings, bool settingsApplied);
/// "导出完成" only when every file arrived; otherwise what went wrong.
QString exportResultText(const FileTree::Report &copy);

struct LegacyFigures {
    qint64 messages = 0;
    qint64 bytes = 0;
};

/// Message counts and sizes of the older-layout files of `ids`, in order.
QList<LegacyFigures> legacyFigures(const DataPaths &paths, const QStringList &ids);

} // namespace DataFiles
