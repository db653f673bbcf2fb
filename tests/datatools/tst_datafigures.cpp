#include "datafixture.h"

#include "app/appcontext.h"
#include "app/startup.h"

#include "base/filetree.h"
#include "base/json.h"
#include "datatools/diyavatars.h"
#include "support/logcapture.h"
#include "support/testhome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <QCoroTask>

#include <sys/stat.h>
#include <unistd.h>

/// The data page's figures: sizes, badges, statistics, rows and the avatar rewrite of custom
/// students.
class DataFiguresTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void sizeText_data();
    void sizeText();
    void badge_data();
    void badge();
    void statisticsAndRows();
    void figuresFollowTheChatListWhileWatched();
    void avatarRewrite_data();
    void avatarRewrite();
};

void DataFiguresTest::sizeText_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing") << qint64(0) << "0 B";
    QTest::newRow("1023 bytes stay bytes") << qint64(1023) << "1023 B";
    QTest::newRow("1024 bytes are 1.0 KB") << qint64(1024) << "1.0 KB";
    QTest::newRow("one and a half KB") << qint64(1536) << "1.5 KB";
    QTest::newRow("just below a MB is still KB") << qint64(1048575) << "1024.0 KB";
    QTest::newRow("one MB") << qint64(1048576) << "1.0 MB";
    QTest::newRow("tens of MB") << qint64(25 * 1048576 + 524288) << "25.5 MB";
}

void DataFiguresTest::sizeText()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(DataTools::sizeText(bytes), text);
}

void DataFiguresTest::badge_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("badge");
    QTest::newRow("first character") << "一五零"
                                     << "一";
    QTest::newRow("empty name") << ""
                                << "？";
    QTest::newRow("a character outside the basic plane stays whole") << "😀学生"
                                                                     << "😀";
    QTest::newRow("latin") << "Aris"
                           << "A";
}

void DataFiguresTest::badge()
{
    QFETCH(QString, name);
    QFETCH(QString, badge);
    QCOMPARE(DataChatRows::badgeFor(name), badge);
}

void DataFiguresTest::statisticsAndRows()
{
    TestHome home;
    DataHome data(home.path());
    data.put("ChatTiles/ChatTilesGroups.json",
        chatListText({ { "甲", { "a1", "a2" } }, { "空", {} }, { "乙", { "b1", "../evil" } } },
            { { "a2", 100001 }, { "b1", 424242 } }));
    data.put("Messages/a1.json", legacyConversation(3)); // 3 turns
    data.put("Messages/a2.json", "not json at all"); // unreadable: 0 turns, size counts
    // b1 has no older-layout file; "../evil" must not reach outside the Messages folder.
    TestHome::writeFile(data.root() + "/evil.json", legacyConversation(50));
    data.chatList.reloadChatList();

    QSignalSpy changed(&data.tools, &DataTools::statisticsChanged);
    QCoro::waitFor(data.tools.recomputeStatistics());
    QCOMPARE(changed.count(), 1);
    const qint64 size = legacyConversation(3).size() + QByteArray("not json at all").size();
    QCOMPARE(data.tools.chatCount(), 4);
    QCOMPARE(data.tools.messageCount(), 3);
    QCOMPARE(data.tools.dataSize(), size);
    QCOMPARE(data.tools.dataSizeText(), QString::number(size) + " B");
    QCOMPARE(data.tools.chatListSubtitle(), "共 4 个聊天");

    const DataChatRows *rows = data.tools.chatRows();
    QStringList shown;
    for (int i = 0; i < rows->rowCount(); ++i) {
        const QModelIndex index = rows->index(i);
        if (rows->data(index, DataChatRows::IsHeaderRole).toBool()) {
            shown.append("[" + rows->data(index, DataChatRows::TextRole).toString() + "]");
        } else {
            shown.append(rows->data(index, DataChatRows::BadgeRole).toString() + " "
                + rows->data(index, DataChatRows::TextRole).toString() + " "
                + rows->data(index, DataChatRows::MessageCountTextRole).toString());
        }
    }
    // The empty group has no header; the unknown student 424242 shows its placeholder's
    // first character.
    const QString lost = DataChatRows::badgeFor(data.catalogue.displayName(424242, 0));
    QCOMPARE(shown,
        QStringList({ "[甲]", "一 标题a1 消息数: 3", "自 标题a2 消息数: 0", "[乙]",
            lost + " 标题b1 消息数: 0", "一 标题../evil 消息数: 0" }));
    QCOMPARE(rows->data(rows->index(5), DataChatRows::GroupIndexRole).toInt(), 2);
    QCOMPARE(rows->data(rows->index(5), DataChatRows::TileIndexRole).toInt(), 1);
}

void DataFiguresTest::figuresFollowTheChatListWhileWatched()
{
    TestHome home;
    DataHome data(home.path());
    data.put("ChatTiles/ChatTilesGroups.json", chatListText({ { "组", { "w1", "w2", "w3" } } }));
    data.chatList.reloadChatList();
    const auto chatsShown = [&] {
        QTest::qWait(50); // lets a folded recomputation run
        data.settle();
        return data.tools.chatCount();
    };

    data.tools.watch();
    QTRY_COMPARE(data.tools.chatCount(), 3);
    data.chatList.deleteChat(0, 0);
    QTRY_COMPARE(data.tools.chatCount(), 2);
    data.tools.unwatch();
    data.chatList.deleteChat(0, 0);
    QCOMPARE(chatsShown(), 2); // no page watches: the figures rest
    data.tools.refresh();
    QTRY_COMPARE(data.tools.chatCount(), 1);
}

void DataFiguresTest::avatarRewrite_data()
{
    QTest::addColumn<QString>("avatar");
    QTest::addColumn<bool>("withPrefix");
    QTest::addColumn<QString>("expected");
    const QString local = "/home/me/.wrenlet-ai/PictureCache/DIY";
    QTest::newRow("local path with the export prefix")
        << local + "/face.png" << true << "NIY://face.png";
    QTest::newRow("another machine's path without prefix")
        << "/home/other/.wrenlet-ai/PictureCache/DIY/face.png" << false << "NIY://face.png";
    QTest::newRow("backslash path without prefix")
        << "C:\\Users\\x\\PictureCache\\DIY\\face.png" << false << "NIY://face.png";
    QTest::newRow("another machine's path keeps it with a prefix")
        << "/home/other/.wrenlet-ai/PictureCache/DIY/face.png" << true
        << "/home/other/.wrenlet-ai/PictureCache/DIY/face.png";
    QTest::newRow("already portable") << "NIY://face.png" << false << "NIY://face.png";
    QTest::newRow("no avatar") << "" << false << "";
    QTest::newRow("a path elsewhere stays") << "/tmp/face.png" << false << "/tmp/face.png";
}

void DataFiguresTest::avatarRewrite()
{
    QFETCH(QString, avatar);
    QFETCH(bool, withPrefix);
    QFETCH(QString, expected);
    const QByteArray text = diyText(avatar);
    const std::optional<QString> prefix = withPrefix
        ? std::optional<QString>("/home/me/.wrenlet-ai/PictureCache/DIY")
        : std::nullopt;
    const auto rewritten = DiyAvatars::rewrite(text, prefix);
    QCOMPARE(rewritten.has_value(), expected != avatar);
    QCOMPARE(avatarIn(rewritten.value_or(text)), expected);
    if (rewritten) {
        // Only the avatar changes; the other members keep their values and order.
        QByteArray back = *rewritten;
        back.replace(expected.toUtf8(),
            QJsonDocument(QJsonArray { avatar }).toJson(QJsonDocument::Compact).mid(2).chopped(2));
        QCOMPARE(back, text);
    }
}

QTEST_GUILESS_MAIN(DataFiguresTest)
#include "tst_datafigures.moc"
