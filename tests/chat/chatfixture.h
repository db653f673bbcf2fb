#pragma once

#include "base/interaction.h"
#include "chat/chatliststore.h"
#include "chat/openconversation.h"
#include "storage/datapaths.h"
#include "storage/safewriter.h"
#include "students/studentcatalogue.h"
#include "support/testhome.h"

#include <QByteArray>
#include <QObject>
#include <QString>

/// A temporary data folder with the conversation objects built on it, and a catalogue that
/// knows students 100 ("百"), 150 ("一五零"), 160 ("一六零") and the custom student 100001
/// ("自定").
struct ChatFixture {
    ChatFixture();
    ~ChatFixture();

    /// Waits until every started save has finished.
    void settle() { writer.waitForIdle(); }

    QByteArray chatListText() const { return TestHome::readFile(paths.chatListFile()); }
    bool writeChatList(const QByteArray &text) const
    {
        return TestHome::writeFile(paths.chatListFile(), text);
    }
    /// The chat list as it is on disk: "group:uid,uid|group:uid".
    QString chatListOutline() const;

    TestHome home;
    DataPaths paths;
    SafeWriter writer;
    Interaction ui;
    StudentCatalogue catalogue;
    ChatListStore store;
    OpenConversation conversation;
};

/// A chat list file with one group per entry: name → list of chat ids (sender 150, unread 1).
QByteArray chatListFile(const QList<QPair<QString, QStringList>> &groups);

/// The hand-written text of one stored tile.
QByteArray tileText(const QString &uid, qint64 unread = 1, const QString &storageInfo = "{}");
