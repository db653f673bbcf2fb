/*
 * Turns a root folder and the DataNames constants into paths by joining strings; the disk is not
 * touched, so a returned path need not exist. The file getters go through storePath and folder,
 * while the picture and avatar folders are joined to the root directly. A chat's files are told
 * apart by its uid, which goes into the name unchanged.
 */
#include "storage/datapaths.h"

#include <QDir>

// cleanPath drops a trailing slash, so "/h/data/" and "/h/data" give the same paths; an empty root
// stays empty, which isValid reports as false.
DataPaths::DataPaths(QString root)
    : m_root(QDir::cleanPath(root))
{
}

DataPaths DataPaths::forHome(const QString &home)
{
    return DataPaths(QDir(home).filePath(QStringLiteral(".wrenlet-ai")));
}

QString DataPaths::folder(const QString &name) const
{
    return m_root + QLatin1Char('/') + name;
}

QString DataPaths::storePath(const QString &folderName, const QString &file) const
{
    return folder(folderName) + QLatin1Char('/') + file;
}

QString DataPaths::chatListFile() const
{
    return storePath(DataNames::ChatTiles, DataNames::ChatTilesGroups);
}

QString DataPaths::conversationFile(const QString &chatTileUid) const
{
    return storePath(DataNames::AIChat, chatTileUid + QStringLiteral(".json"));
}

QString DataPaths::legacyConversationFile(const QString &chatTileUid) const
{
    return storePath(DataNames::Messages, chatTileUid + QStringLiteral(".json"));
}

QString DataPaths::aiChatConfigFile(const QString &chatTileUid) const
{
    // Shares its folder with the conversation, so the suffix keeps the two apart: uid "7" gives
    // AIChat/7.json there and AIChat/7_key.json here.
    return storePath(DataNames::AIChat, chatTileUid + QStringLiteral("_key.json"));
}

QString DataPaths::chatPictureFolder() const
{
    return m_root + QLatin1Char('/') + DataNames::ChatPictures;
}

QString DataPaths::chatPictureFolder(const QString &chatTileUid) const
{
    return chatPictureFolder() + QLatin1Char('/') + chatTileUid;
}

QString DataPaths::customAvatarFolder() const
{
    return m_root + QLatin1Char('/') + DataNames::CustomAvatars;
}

QString DataPaths::customDiffFolder(qint64 studentId) const
{
    return storePath(DataNames::DIYemotion, QString::number(studentId));
}

QString DataPaths::senseiAvatarFile() const
{
    return storePath(DataNames::Users, QStringLiteral("Sensei.png"));
}

QString DataPaths::accountAvatarFile() const
{
    return storePath(DataNames::Users, QStringLiteral("AccountAvatar.png"));
}

QString DataPaths::customFontFile() const
{
    return storePath(DataNames::Users, QStringLiteral("CustomFont.ttf"));
}

QString DataPaths::catalogueCacheFile() const
{
    return storePath(DataNames::Resources, QStringLiteral("students.json"));
}

QString DataPaths::catalogueCacheVersionFile() const
{
    return storePath(DataNames::Resources, QStringLiteral("kivo_cache.ver"));
}

QString DataPaths::appDataCopyFile() const
{
    return storePath(DataNames::Resources, QStringLiteral("appDatas.json"));
}

QString DataPaths::defaultWorkspace(const QString &chatTileUid) const
{
    return storePath(DataNames::AIWorkspace, chatTileUid);
}

const QStringList &DataPaths::fixedFolders()
{
    // Holds top-level names only: AIWorkspace and the folders below PictureCache and DIYemotion
    // are not in it, so code that writes there must not count on this list to have them made.
    static const QStringList folders {
        DataNames::ChatTiles,
        DataNames::Messages,
        DataNames::Users,
        DataNames::AIChat,
        DataNames::PictureCache,
        DataNames::DIYemotion,
        DataNames::MessageCature,
        DataNames::Resources,
    };
    return folders;
}
