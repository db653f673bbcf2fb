#pragma once

#include "base/interaction.h"
#include "chat/chatliststore.h"
#include "datatools/datatools.h"
#include "storage/appsettings.h"
#include "storage/datapaths.h"
#include "storage/safewriter.h"
#include "storage/settingsstore.h"
#include "students/studentcatalogue.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantList>

/// One home folder with a prepared data folder, its own settings store, chat list and the
/// data tools on top. Questions are answered from a script: `folder` for folder pickers
/// (empty = cancel) and `answers` for confirmations in order (missing answers say no).
struct DataHome {
    explicit DataHome(const QString &home);
    ~DataHome();
    DataHome(const DataHome &) = delete;
    DataHome &operator=(const DataHome &) = delete;

    struct Asked {
        QString kind;
        QString title;
        QString text;
    };

    QString root() const { return paths.root(); }
    /// Writes a file below the data folder.
    void put(const QString &relative, const QByteArray &bytes) const;
    QByteArray get(const QString &relative) const;
    bool has(const QString &relative) const;
    /// The titles of every question asked so far, "kind:title".
    QStringList questionTitles() const;
    /// Text of the last "message" dialog.
    QString lastMessage() const;
    void settle() { writer.waitForIdle(); }

    QString home;
    DataPaths paths;
    SafeWriter writer;
    Interaction ui;
    SettingsStore store;
    AppSettings settings { &store };
    StudentCatalogue catalogue;
    ChatListStore chatList;
    DataTools tools;

    QString folder;
    QVariantList answers;
    QList<Asked> asked;
    QStringList toasts;
};

/// Every regular file below `root` (links left out): relative path → bytes.
QMap<QString, QByteArray> treeOf(const QString &root);

/// A chat list file: group name → chat ids; each chat is with `sender` of the id map
/// (150 when not listed).
QByteArray chatListText(
    const QList<QPair<QString, QStringList>> &groups, const QMap<QString, qint64> &senders = {});

/// An older-layout conversation of `count` turns by student 150.
QByteArray legacyConversation(int count);

/// The titles the data tools ask under, as `questionTitles` lists them.
inline const QString WarningTitle = QStringLiteral("confirm:警告");
inline const QString SettingsTitle = QStringLiteral("confirm:导入设置");

/// A symbolic link at `linkPath` to `target` (its folder made first); fails the test if not.
void link(const QString &target, const QString &linkPath);
/// The permission bits of `path`, or -1 when it cannot be read.
int modeOf(const QString &path);
/// The custom-student file text with one student whose avatar is `avatar`.
QByteArray diyText(const QString &avatar);
/// The avatar of the first student of a custom-student file text.
QString avatarIn(const QByteArray &diy);
/// "group:id,id" for every group of the chat list, in order.
QStringList tileIds(const ChatListStore &store);
