#pragma once

#include <QString>
#include <QStringList>

/// Where the user's data lives. Every path of the data folder is built here from the
/// `DataRoot` and a folder and file name; no other code spells a data path.
///
/// The value is fixed once per run (the home folder joined with ".wrenlet-ai"); tests
/// build their own with a temporary folder.
class DataPaths
{
public:
    DataPaths() = default;
    explicit DataPaths(QString root);

    /// `DataRoot` for a home folder: home joined with ".wrenlet-ai".
    static DataPaths forHome(const QString &home);

    bool isValid() const { return !m_root.isEmpty(); }

    /// The absolute data folder (`DataRoot`).
    const QString &root() const { return m_root; }

    /// `DataRoot`/folder.
    QString folder(const QString &name) const;
    /// `DataRoot`/folder/file (the store path of every JSON store).
    QString storePath(const QString &folder, const QString &file) const;

    // Frequently used places, all derived from the two functions above.
    QString chatListFile() const; ///< ChatTiles/ChatTilesGroups.json
    QString conversationFile(const QString &chatTileUid) const; ///< AIChat/<uid>.json
    QString legacyConversationFile(const QString &chatTileUid) const; ///< Messages/<uid>.json
    QString aiChatConfigFile(const QString &chatTileUid) const; ///< AIChat/<uid>_key.json
    QString chatPictureFolder() const; ///< PictureCache/Messages
    QString chatPictureFolder(const QString &chatTileUid) const; ///< PictureCache/Messages/<uid>
    QString customAvatarFolder() const; ///< PictureCache/DIY
    QString customDiffFolder(qint64 studentId) const; ///< DIYemotion/<id>
    QString senseiAvatarFile() const; ///< Users/Sensei.png
    QString accountAvatarFile() const; ///< Users/AccountAvatar.png
    QString customFontFile() const; ///< Users/CustomFont.ttf
    QString catalogueCacheFile() const; ///< Resources/students.json
    QString catalogueCacheVersionFile() const; ///< Resources/kivo_cache.ver
    QString appDataCopyFile() const; ///< Resources/appDatas.json
    QString defaultWorkspace(const QString &chatTileUid) const; ///< AIWorkspace/<uid>

    /// The fixed sub-folders, in the order start-up creates them.
    static const QStringList &fixedFolders();

private:
    QString m_root;
};

/// Folder and file names of the data folder.
namespace DataNames {
inline const QString ChatTiles = QStringLiteral("ChatTiles");
inline const QString Messages = QStringLiteral("Messages");
inline const QString Users = QStringLiteral("Users");
inline const QString AIChat = QStringLiteral("AIChat");
inline const QString PictureCache = QStringLiteral("PictureCache");
inline const QString DIYemotion = QStringLiteral("DIYemotion");
inline const QString MessageCature = QStringLiteral("MessageCature");
inline const QString Resources = QStringLiteral("Resources");
inline const QString AIWorkspace = QStringLiteral("AIWorkspace");
/// Below the data folder: the chats' pictures and the custom students' avatars.
inline const QString ChatPictures = PictureCache + QStringLiteral("/") + Messages;
inline const QString CustomAvatars = PictureCache + QStringLiteral("/DIY");

inline const QString ChatTilesGroups = QStringLiteral("ChatTilesGroups.json");
inline const QString DiyJson = QStringLiteral("DIY.json");
inline const QString NickNameJson = QStringLiteral("NickName.json");
inline const QString UsuallyJson = QStringLiteral("Usually.json");
inline const QString SettingsJson = QStringLiteral("Settings.json");
} // namespace DataNames
