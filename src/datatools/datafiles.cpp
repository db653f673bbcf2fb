#include "datatools/datafiles.h"

#include "chat/chatmessage.h"
#include "chat/chattile.h"
#include "datatools/diyavatars.h"
#include "storage/datapaths.h"
#include "storage/storefiles.h"

#include <QFileInfo>
#include <QJsonArray>

namespace DataFiles {

FileTree::Report exportInto(const QString &root, const QString &chosen, const QString &avatarFolder,
    const QByteArray &settingsJson)
{
    const FileTree::Place destination { chosen, ExportFolderName };
    FileTree::CopyOptions options;
    options.createMode = 0700;
    FileTree::Report report
        = FileTree::copyTree(FileTree::Place { root, {} }, destination, options);

    const FileTree::Place users = destination.child(DataNames::Users);
    if (const auto diy = FileTree::readRegularFile(users, DataNames::DiyJson)) {
        if (const auto rewritten = DiyAvatars::rewrite(*diy, avatarFolder))
            FileTree::writeFile(users, DataNames::DiyJson, *rewritten, 0644);
    }
    // A snapshot that cannot be written leaves the rest of the export as it is.
    FileTree::writeFile(users, DataNames::SettingsJson, settingsJson, 0600);
    return report;
}

ImportCopy copyImport(const FileTree::Place &source, const QString &root)
{
    ImportCopy result;
    result.report = FileTree::copyTree(source, FileTree::Place { root, {} });
    result.chatList
        = FileTree::readRegularFile(source.child(DataNames::ChatTiles), DataNames::ChatTilesGroups);
    return result;
}

FileTree::Report copyImportPictures(
    const FileTree::Place &source, const QString &root, const QStringList &avatarNames)
{
    const QString &diyFolder = DataNames::CustomAvatars;
    const QString &chatPictures = DataNames::ChatPictures;
    const FileTree::Place localDiy { root, diyFolder };
    const FileTree::Place sourceDiy = source.child(diyFolder);
    FileTree::Report report;
    if (const Result<> made = FileTree::makeFolder(localDiy); !made)
        report.errors.append(made.error().text);
    for (const QString &name : avatarNames) {
        if (!FileTree::isRegularFile(localDiy, name) && FileTree::isRegularFile(sourceDiy, name))
            report.add(FileTree::copyFile(sourceDiy, name, localDiy));
    }
    if (FileTree::isFolder(source.child(chatPictures))) {
        FileTree::CopyOptions options;
        options.skipUnchanged = true;
        report.add(FileTree::copyTree(
            source.child(chatPictures), FileTree::Place { root, chatPictures }, options));
    }
    // The imported data replaces the user's own: have it on disk before saying "完成".
    if (const Result<> synced = FileTree::syncFileSystem(FileTree::Place { root, {} }); !synced)
        report.errors.append(synced.error().text);
    return report;
}

QString importResultText(const FileTree::Report &copy, bool hadSettings, bool settingsApplied)
{
    const QString copied = QString::number(copy.copied);
    if (copy.copied == 0)
        return QStringLiteral("导入失败：未能复制任何文件，请检查文件权限");
    if (copy.failed > 0)
        return QStringLiteral("部分导入完成（") + copied + QStringLiteral(" 个文件成功，")
            + QString::number(copy.failed) + QStringLiteral(" 个失败），重启后生效");
    if (hadSettings && settingsApplied)
        return QStringLiteral("导入完成（") + copied
            + QStringLiteral(" 个文件），设置及聊天记录重启后生效");
    if (hadSettings)
        return QStringLiteral("导入完成（") + copied + QStringLiteral(" 个文件），设置未被覆盖");
    return QStringLiteral("导入完成（") + copied + QStringLiteral(" 个文件，老版本数据格式）");
}

QString exportResultText(const FileTree::Report &copy)
{
    if (copy.failed == 0)
        return QStringLiteral("导出完成");
    if (copy.copied == 0)
        return QStringLiteral("导出失败：未能复制任何文件，请检查文件权限");
    return QStringLiteral("部分导出完成（") + QString::number(copy.copied)
        + QStringLiteral(" 个文件成功，") + QString::number(copy.failed)
        + QStringLiteral(" 个失败）");
}

QList<LegacyFigures> legacyFigures(const DataPaths &paths, const QStringList &ids)
{
    QList<LegacyFigures> figures;
    figures.reserve(ids.size());
    for (const QString &id : ids) {
        LegacyFigures f;
        if (ChatTile::isPlainId(id)) {
            const QFileInfo file(paths.legacyConversationFile(id));
            if (file.isFile()) {
                f.bytes = file.size();
                f.messages = ChatMessage::countLegacyMessages(paths, id);
            }
        }
        figures.append(f);
    }
    return figures;
}

} // namespace DataFiles
