/*
 * Checks the chat list store from both sides: the groups it holds in memory and the list and
 * conversation files it leaves on disk. A typical test writes a list file through a ChatFixture,
 * loads it, calls one operation and then reads the files back. settle() has to come before that
 * reading, because saves are queued and the file may still be the older one. Loading comes first
 * for a similar reason: until then changes stay in memory and the file is left alone. outline()
 * describes the memory and chatListOutline() the file, both in the form "A:a1|B:".
 */
#include "chatfixture.h"

#include "chat/chatliststore.h"
#include "support/logcapture.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

class ChatListStoreTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void loading_data();
    void loading();
    void reloading_data();
    void reloading();
    void unreadableFileIsNeverWrittenOver();
    void neverLoadedNeverWrites_data();
    void neverLoadedNeverWrites();
    void addGroup_data();
    void addGroup();
    void edits_data();
    void edits();
    void deleteGroupDeletesConversationFilesKeepsPictures();
    void hostileChatIdsNameNoFiles();
    void deletedChatStaysDeletedWhenItsSaveWasQueued();
    void addAiChat_data();
    void addAiChat();
    void newChatId_data();
    void newChatId();
    void usualStudents_data();
    void usualStudents();
    void rebuildFromLegacyFiles_data();
    void rebuildFromLegacyFiles();
    void overlappingSavesLeaveTheNewestList();
};

// Shared by the loading and reloading tables. The saved file must equal these bytes after a clean
// load, so the helper has to produce the text the way the tests compare it.
static const QByteArray TwoGoodGroups = chatListFile({ { "A", { "a1" } }, { "B", {} } });

// The ok column is about damage, not about content: a list can fail and still keep most of its
// chats. The last column is the saved file after one more group was added, so it shows what the
// next save keeps.
void ChatListStoreTest::loading_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("inMemory");
    QTest::addColumn<QString>("afterChange");

    QTest::newRow("missing file is created empty; the first group saves a one-group file")
        << false << QByteArray() << true << ""
        << "新组:";
    QTest::newRow("empty file is an empty list") << true << QByteArray() << true << ""
                                                 << "新组:";
    QTest::newRow("an object instead of an array is an empty list")
        << true << QByteArray(R"({"groupName":"A"})") << true << ""
        << "新组:";
    QTest::newRow("two good groups") << true << TwoGoodGroups << true << "A:a1|B:"
                                     << "A:a1|B:|新组:";
    // The text ends in the middle of an array, so no single record can be picked out and the list
    // starts empty.
    QTest::newRow("broken JSON keeps nothing")
        << true << QByteArray(R"([{"groupName":"A","chatTiles":[)") << false << ""
        << "新组:";

    // A record that cannot be read costs only itself: the chats and groups after it stay.
    const QByteArray good = R"({"groupName":"A","chatTiles":[)" + tileText("a1") + "]}";
    const QByteArray last = R"({"groupName":"C","chatTiles":[)" + tileText("c1") + "]}";
    // Puts the damaged tile first in the middle group, with b2 behind it and group C after that.
    // Both have to survive, which a reader that stops at the first error would fail.
    const auto secondGroupWith = [&](const QByteArray &tile) {
        return "[" + good + R"(,{"groupName":"B","chatTiles":[)" + tile + "," + tileText("b2")
            + "]}," + last + "]";
    };
    // The same idea one level up: the damaged group stands between two good ones.
    const auto groupBetween
        = [&](const QByteArray &group) { return "[" + good + "," + group + "," + last + "]"; };
    const QString keptChats = "A:a1|B:b2|C:c1";
    // The field is cut out of the text, so this works as long as tileText() writes exactly that
    // piece. If its format changed, the tile would stay intact and the row would fail because b1
    // is kept.
    QTest::newRow("tile without unreadNum costs only that tile")
        << true << secondGroupWith(tileText("b1").replace(R"("unreadNum":1,)", "")) << false
        << keptChats << keptChats + "|新组:";
    // Types are strict: digits in a string are not converted to an id.
    QTest::newRow("tile sender id stored as a string")
        << true
        << secondGroupWith(tileText("b1").replace(R"("senderId":150)", R"("senderId":"150")"))
        << false << keptChats << keptChats + "|新组:";
    // A count has to be a whole number; 1.5 is not rounded but costs the tile.
    QTest::newRow("tile unread count with a fraction")
        << true << secondGroupWith(tileText("b1").replace(R"("unreadNum":1)", R"("unreadNum":1.5)"))
        << false << keptChats << keptChats + "|新组:";
    QTest::newRow("tile storage info null") << true << secondGroupWith(tileText("b1", 1, "null"))
                                            << false << keptChats << keptChats + "|新组:";
    QTest::newRow("tile that is not an object")
        << true << secondGroupWith("7") << false << keptChats << keptChats + "|新组:";
    QTest::newRow("group without chatTiles costs only that group")
        << true << groupBetween(R"({"groupName":"B"})") << false << "A:a1|C:c1"
        << "A:a1|C:c1|新组:";
    // A name of the wrong type costs the group, even though its tile list is fine.
    QTest::newRow("group name stored as a number")
        << true << groupBetween(R"({"groupName":2,"chatTiles":[]})") << false << "A:a1|C:c1"
        << "A:a1|C:c1|新组:";
    QTest::newRow("a group that is not an object")
        << true << groupBetween("3") << false << "A:a1|C:c1"
        << "A:a1|C:c1|新组:";
}

// Reads the groups in memory, not the file, so comparing it with chatListOutline() shows whether a
// change was saved. No groups at all give an empty string.
static QString outline(const ChatListStore &store)
{
    QStringList parts;
    for (const ChatTileGroup &g : store.groups()) {
        QStringList ids;
        for (const ChatTile &t : g.chatTiles)
            ids.append(t.chatTileUID);
        parts.append(g.groupName + ":" + ids.join(","));
    }
    return parts.join("|");
}

void ChatListStoreTest::loading()
{
    QFETCH(bool, exists);
    QFETCH(QByteArray, file);
    QFETCH(bool, ok);
    QFETCH(QString, inMemory);
    QFETCH(QString, afterChange);

    ChatFixture f;
    // The list file and the data folder both go, so the missing-file row shows the load creating
    // the list from nothing.
    QFile::remove(f.paths.chatListFile());
    QDir(f.paths.root()).removeRecursively();
    const QString corrupt = f.paths.chatListFile() + ".corrupt";
    if (exists)
        QVERIFY(f.writeChatList(file));
    // A copy from an earlier damaged start is kept; the new one gets the next number.
    if (!ok)
        QVERIFY(TestHome::writeFile(corrupt, "earlier copy"));
    // Starts after the preparation, so the messages it holds come from the load and what follows.
    LogCapture log;
    const Result<> loaded = f.store.loadChatList();
    QCOMPARE(loaded.ok(), ok);
    // The list counts as loaded even after damage. Changes may be saved from here on, because the
    // damaged text has been copied aside first.
    QVERIFY(f.store.isLoaded());
    QCOMPARE(outline(f.store), inMemory);
    QVERIFY(QFile::exists(f.paths.chatListFile()));

    // A clean load must leave no copy behind. In the damaged rows this file is the earlier copy
    // written above.
    QCOMPARE(QFile::exists(corrupt), !ok);
    if (ok) {
        QVERIFY(loaded.error().text.isEmpty());
        QVERIFY(!log.hasPrefix("聊天列表解析失败"));
        // A clean load does not rewrite the file: its bytes stay as they were, and a missing file
        // becomes an empty one.
        QCOMPARE(f.chatListText(), exists ? file : QByteArray());
    } else {
        QVERIFY(!loaded.error().text.isEmpty());
        QVERIFY(log.contains("聊天列表解析失败(已备份为 .corrupt): " + loaded.error().text));
        QCOMPARE(TestHome::readFile(corrupt), QByteArray("earlier copy"));
        // The copy holds the damaged text byte for byte, under the next free number, while the
        // earlier copy keeps its own content.
        QCOMPARE(TestHome::readFile(corrupt + ".2"), file);
    }

    // The next change writes what is in memory; the damaged original stays aside.
    QVERIFY(f.store.addGroup("新组"));
    f.settle();
    // The save replaces the damaged list with the readable rest plus the new group, so a skipped
    // record is found in the numbered copy from now on.
    QCOMPARE(f.chatListOutline(), afterChange);
    if (!ok)
        QCOMPARE(TestHome::readFile(corrupt + ".2"), file);
}

void ChatListStoreTest::reloading_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("inMemory");
    QTest::addColumn<bool>("logged");

    QTest::newRow("good file") << true << TwoGoodGroups << "A:a1|B:" << false;
    // Unlike the first load, a reload does not create a missing file; it just empties the list in
    // memory.
    QTest::newRow("missing file stays missing") << false << QByteArray() << "" << false;
    QTest::newRow("broken file is logged, told and kept aside")
        << true << QByteArray("[{") << "" << true;
}

void ChatListStoreTest::reloading()
{
    QFETCH(bool, exists);
    QFETCH(QByteArray, file);
    QFETCH(QString, inMemory);
    QFETCH(bool, logged);

    ChatFixture f;
    // Starts from a different list with its group open, so that both the old chats and the old
    // selection can be seen to go.
    QVERIFY(f.writeChatList(chatListFile({ { "old", { "o1" } } })));
    QVERIFY(f.store.loadChatList());
    f.store.toggleGroup(0);
    QCOMPARE(f.store.selectedIndex(), 0);

    QFile::remove(f.paths.chatListFile());
    if (exists)
        QVERIFY(f.writeChatList(file));
    LogCapture log;
    QSignalSpy toasts(&f.ui, &Interaction::toastRequested);
    f.store.reloadChatList();
    QCOMPARE(outline(f.store), inMemory);
    // The selection is an index and could point at some other group of the new list, so a reload
    // closes it in each row.
    QCOMPARE(f.store.selectedIndex(), -1);
    QCOMPARE(QFile::exists(f.paths.chatListFile()), exists);
    QCOMPARE(log.hasPrefix("重新载入聊天列表失败: "), logged);
    QCOMPARE(QFile::exists(f.paths.chatListFile() + ".corrupt"), logged);
    // The user is told once about a broken file and not at all about a good or a missing one.
    QCOMPARE(toasts.size(), logged ? 1 : 0);
}

void ChatListStoreTest::unreadableFileIsNeverWrittenOver()
{
    // A folder where the file should be: it exists, yet reading it fails (as a permission
    // or I/O error would), so it can be neither read nor kept aside.
    ChatFixture f;
    QFile::remove(f.paths.chatListFile());
    // A path that exists but is no file makes opening it fail on any system, without depending on
    // permissions.
    QVERIFY(QDir().mkpath(f.paths.chatListFile()));
    QVERIFY(!f.store.loadChatList().ok());
    // Adding still works in memory, so the user can go on; the explicit save below has to report
    // the failure.
    QVERIFY(f.store.addGroup("新组"));
    QVERIFY(!QCoro::waitFor(f.store.saveChatList()).ok());
    f.settle();
    // Had a save replaced or removed the folder, this would no longer be a directory.
    QVERIFY(QFileInfo(f.paths.chatListFile()).isDir());
}

// One value for each way of changing or saving the list that the test tries before a load.
enum class Op { AddGroup, Save, Rename, Rebuild, AddAiChat };
// Table columns carry their values in QVariant, so the type is made known to Qt's meta-type
// system.
Q_DECLARE_METATYPE(Op)

void ChatListStoreTest::neverLoadedNeverWrites_data()
{
    QTest::addColumn<Op>("op");
    QTest::newRow("adding a group") << Op::AddGroup;
    QTest::newRow("an explicit save") << Op::Save;
    QTest::newRow("renaming") << Op::Rename;
    QTest::newRow("rebuilding from older files") << Op::Rebuild;
    QTest::newRow("adding an AI chat") << Op::AddAiChat;
}

void ChatListStoreTest::neverLoadedNeverWrites()
{
    QFETCH(Op, op);
    ChatFixture f;
    // Kept to compare the file byte by byte at the end. An empty list in memory must not replace
    // these two chats.
    const QByteArray original = chatListFile({ { "A", { "a1", "a2" } } });
    QVERIFY(f.writeChatList(original));
    // Gives the rebuild row something to find; without an older file it would pass with nothing to
    // save.
    QVERIFY(TestHome::writeFile(f.paths.legacyConversationFile("old"), R"([{"senderId":150}])"));

    // The user forced entry before the start-up loaded the list.
    QVERIFY(!f.store.isLoaded());
    switch (op) {
    case Op::AddGroup:
        QVERIFY(f.store.addGroup("新组"));
        f.store.renameGroup(0, "改名");
        break;
    case Op::Save:
        // The save must report an error here: a success would tell the caller that the list is on
        // disk.
        QVERIFY(!QCoro::waitFor(f.store.saveChatList()).ok());
        break;
    case Op::Rename:
        f.store.addGroup("新组");
        // Index 0 is the group added just above, since nothing from the file is in memory.
        f.store.renameGroup(0, "x");
        f.store.deleteGroup(0);
        break;
    case Op::Rebuild:
        QCoro::waitFor(f.store.rebuildFromLegacyFiles());
        QCOMPARE(f.store.groups().size(), 1); // rebuilt in memory only
        break;
    case Op::AddAiChat:
        f.store.addGroup("新组");
        // An AI chat goes into the open group, so the new group is opened first. The call still
        // returns an id, as the chat exists in memory.
        f.store.toggleGroup(0);
        QVERIFY(
            !QCoro::waitFor(f.store.addAiChat(EStudent::custom(150, "", "一五零", ""))).isEmpty());
        break;
    }
    f.settle();
    QCOMPARE(f.chatListText(), original);
    // Not even a temporary file beside the list may be left over.
    QVERIFY(!QFile::exists(f.paths.chatListFile() + ".tmp"));
}

void ChatListStoreTest::addGroup_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("added");

    QTest::newRow("same name is refused") << "默认分组" << false;
    // Names are compared exactly, so the trailing space makes a different name.
    QTest::newRow("name with a trailing space is accepted") << "默认分组 " << true;
    QTest::newRow("a new name is accepted") << "同学" << true;
}

void ChatListStoreTest::addGroup()
{
    QFETCH(QString, name);
    QFETCH(bool, added);
    ChatFixture f;
    QVERIFY(f.writeChatList(R"([{"groupName":"默认分组","chatTiles":[]}])"));
    QVERIFY(f.store.loadChatList());
    // Both spies start after the load, so they count what addGroup() itself causes.
    QSignalSpy toasts(&f.ui, &Interaction::toastRequested);
    QSignalSpy changes(&f.store, &ChatListStore::changed);

    QCOMPARE(f.store.addGroup(name), added);
    f.settle();
    // A refused name must not announce a change, or views would refresh for nothing.
    QCOMPARE(changes.count(), added ? 1 : 0);
    if (added) {
        QCOMPARE(toasts.count(), 0);
        // Compares the whole text, so the order of the keys, the absence of blanks and the
        // position of the new group at the end all count.
        QCOMPARE(f.chatListText(),
            (R"([{"groupName":"默认分组","chatTiles":[]},{"groupName":")" + name
                + R"(","chatTiles":[]}])")
                .toUtf8());
    } else {
        QCOMPARE(toasts.count(), 1);
        QCOMPARE(toasts.first().first().toString(), QString("该组名已存在"));
        QCOMPARE(f.chatListText(), QByteArray(R"([{"groupName":"默认分组","chatTiles":[]}])"));
    }
}

// Names the operation of each row; the exact indexes are in the switch of edits(). The Bad values
// point outside the list on purpose.
enum class Edit {
    Rename,
    MoveSame,
    MoveOther,
    MoveBadTarget,
    MoveBadTile,
    EditChat,
    Delete,
    DeleteBad
};
Q_DECLARE_METATYPE(Edit)

void ChatListStoreTest::edits_data()
{
    QTest::addColumn<Edit>("edit");
    QTest::addColumn<QString>("after");

    // Renaming does not look for duplicates, while addGroup() refuses them, so two groups can
    // share a name.
    QTest::newRow("renaming to an existing name is accepted") << Edit::Rename << "G1:a,b,c|G1:d";
    QTest::newRow("moving into its own group puts the chat last")
        << Edit::MoveSame << "G1:b,c,a|G2:d";
    QTest::newRow("moving into another group appends it") << Edit::MoveOther << "G1:a,c|G2:d,b";
    QTest::newRow("moving to a group that does not exist does nothing")
        << Edit::MoveBadTarget << "G1:a,b,c|G2:d";
    QTest::newRow("moving a chat that does not exist does nothing")
        << Edit::MoveBadTile << "G1:a,b,c|G2:d";
    // The outline shows ids alone and cannot tell this edit from no edit. The test therefore looks
    // for the new title and count in the saved text.
    QTest::newRow("editing title and unread count") << Edit::EditChat << "G1:a,b,c|G2:d";
    QTest::newRow("deleting a chat") << Edit::Delete << "G1:a,c|G2:d";
    QTest::newRow("deleting outside the list does nothing") << Edit::DeleteBad << "G1:a,b,c|G2:d";
}

void ChatListStoreTest::edits()
{
    QFETCH(Edit, edit);
    QFETCH(QString, after);
    ChatFixture f;
    QVERIFY(f.writeChatList(chatListFile({ { "G1", { "a", "b", "c" } }, { "G2", { "d" } } })));
    QVERIFY(f.store.loadChatList());
    // Each chat gets a conversation file, so that the check on b can tell a deletion from a move.
    for (const char *id : { "a", "b", "c", "d" })
        QVERIFY(TestHome::writeFile(f.paths.conversationFile(id), "[]"));

    switch (edit) {
    case Edit::Rename:
        f.store.renameGroup(1, "G1");
        break;
    case Edit::MoveSame:
        // The arguments are group, chat and target group. Chat a is taken out and appended to the
        // same group, turning a,b,c into b,c,a.
        f.store.moveChat(0, 0, 0);
        break;
    case Edit::MoveOther:
        f.store.moveChat(0, 1, 1);
        break;
    case Edit::MoveBadTarget:
        // Two groups exist, so index 2 is the first one past the end. The chat must not be taken
        // out before the target is checked, or b would be lost.
        f.store.moveChat(0, 1, 2);
        break;
    case Edit::MoveBadTile:
        // Group 1 holds the single chat d, so chat index 1 does not exist there.
        f.store.moveChat(1, 1, 0);
        break;
    case Edit::EditChat:
        f.store.editChat(0, 1, "新标题", -3);
        break;
    case Edit::Delete:
        f.store.deleteChat(0, 1);
        break;
    case Edit::DeleteBad:
        // Group 0 holds a, b and c, so index 3 is just past the end.
        f.store.deleteChat(0, 3);
        break;
    }
    f.settle();
    QCOMPARE(outline(f.store), after);
    const bool unchanged
        = edit == Edit::MoveBadTarget || edit == Edit::MoveBadTile || edit == Edit::DeleteBad;
    QCOMPARE(f.chatListOutline(), unchanged ? QString("G1:a,b,c|G2:d") : after);
    // Chat b is the one moved, edited or deleted in most rows, and just the deletion may take its
    // file.
    QCOMPARE(QFile::exists(f.paths.conversationFile("b")), edit != Edit::Delete);
    if (edit == Edit::EditChat) {
        // The subtitle between the two changed fields keeps its old text, and the negative count
        // is stored as given.
        QVERIFY(f.chatListText().contains(
            R"("tileTitle":"新标题","tileSubtitle":"老师好","unreadNum":-3)"));
    }
}

void ChatListStoreTest::deleteGroupDeletesConversationFilesKeepsPictures()
{
    ChatFixture f;
    QVERIFY(f.writeChatList(chatListFile({ { "G1", { "keep" } }, { "G2", { "x", "y" } } })));
    QVERIFY(f.store.loadChatList());
    // Opens the group that is about to go, so the selection has to be cleared with it.
    f.store.toggleGroup(1);
    // Each chat gets all four kinds of file, so the checks can tell which kinds a deletion takes:
    // the conversation in its current and older form, but not the AI settings or the pictures.
    for (const char *id : { "keep", "x", "y" }) {
        QVERIFY(TestHome::writeFile(f.paths.conversationFile(id), "[]"));
        QVERIFY(TestHome::writeFile(f.paths.legacyConversationFile(id), "[]"));
        QVERIFY(TestHome::writeFile(f.paths.aiChatConfigFile(id), "{}"));
        QVERIFY(TestHome::writeFile(f.paths.chatPictureFolder(id) + "/p.png", "png"));
    }
    QSignalSpy removed(&f.store, &ChatListStore::chatRemoved);

    f.store.deleteGroup(1);
    f.settle();

    QCOMPARE(f.chatListOutline(), QString("G1:keep"));
    QCOMPARE(f.store.selectedIndex(), -1); // the open group is gone
    // One signal for each chat of the group. They come from the end of the list, y before x, so a
    // removal does not shift the chats still to be removed.
    QCOMPARE(removed.count(), 2);
    QCOMPARE(removed.at(0).first().toString(), QString("y")); // last chat first
    for (const char *id : { "x", "y" }) {
        QVERIFY(!QFile::exists(f.paths.conversationFile(id)));
        QVERIFY(!QFile::exists(f.paths.legacyConversationFile(id)));
        QVERIFY(QFile::exists(f.paths.aiChatConfigFile(id)));
        QVERIFY(QFile::exists(f.paths.chatPictureFolder(id) + "/p.png"));
    }
    // The chat in the other group keeps its files in both forms.
    QVERIFY(QFile::exists(f.paths.conversationFile("keep")));
    QVERIFY(QFile::exists(f.paths.legacyConversationFile("keep")));
}

void ChatListStoreTest::deletedChatStaysDeletedWhenItsSaveWasQueued()
{
    ChatFixture f;
    QVERIFY(f.writeChatList(chatListFile({ { "G", { "busy" } } })));
    QVERIFY(f.store.loadChatList());
    // A large save of the conversation is queued (not awaited) right before the deletion.
    const QString file = f.paths.conversationFile("busy");
    // Eight megabytes of blanks before "[]" keep the writer busy while the deletion is asked for.
    // The second write then waits behind the first for the same file.
    auto first = f.writer.write(file, QByteArray(8 * 1024 * 1024, ' ') + "[]");
    auto second = f.writer.write(file, QByteArray("[]"));
    // Makes sure that the situation under test exists: if the writes were already finished, the
    // rest would pass without proving anything.
    QVERIFY(f.writer.isPending(file));

    f.store.deleteChat(0, 0);
    // Deleting the chat does not cancel the queued writes; both still end well. The removal
    // therefore has to come after them, or a late write would bring the file back.
    QVERIFY(QCoro::waitFor(first).ok());
    QVERIFY(QCoro::waitFor(second).ok());
    f.settle();
    // Retries for a while instead of looking once, as the removal may finish shortly after the
    // last write.
    QTRY_VERIFY(!QFile::exists(file));
}

void ChatListStoreTest::hostileChatIdsNameNoFiles()
{
    ChatFixture f;
    // An imported list whose chat id climbs out of the conversation folder.
    const QString outside = f.paths.root() + "/Users/DIY.json";
    QVERIFY(TestHome::writeFile(outside, "[]"));
    // Joined to the conversation folder, with .json added, this id would name the file written
    // above.
    QVERIFY(f.writeChatList(chatListFile({ { "G", { "../Users/DIY" } } })));
    QVERIFY(f.store.loadChatList());
    LogCapture log;
    f.store.deleteChat(0, 0);
    f.settle();
    QVERIFY(QFile::exists(outside));
    QVERIFY(log.hasPrefix("聊天ID不是文件名"));
    // The chat still leaves the list. It is just the file operation that is refused, with a
    // message in the log.
    QCOMPARE(f.chatListOutline(), QString("G:"));
}

// The select value goes straight to selectGroup(), where -1 stands for no open group.
void ChatListStoreTest::addAiChat_data()
{
    QTest::addColumn<int>("select");
    QTest::addColumn<bool>("added");
    QTest::newRow("no selected group: nothing") << -1 << false;
    QTest::newRow("selected second group") << 1 << true;
}

void ChatListStoreTest::addAiChat()
{
    QFETCH(int, select);
    QFETCH(bool, added);
    ChatFixture f;
    const QByteArray original = chatListFile({ { "G1", {} }, { "G2", { "d" } } });
    QVERIFY(f.writeChatList(original));
    QVERIFY(f.store.loadChatList());
    f.store.selectGroup(select);
    // A fixed clock makes the id predictable: midnight on the first day of a month, with zero
    // microseconds, gives the id compared below.
    f.store.setClock([] {
        return ChatId::ClockReading { QDateTime(QDate(2024, 3, 1), QTime(0, 0)), 0 };
    });
    QSignalSpy changes(&f.store, &ChatListStore::changed);

    EStudent student = EStudent::custom(150, "姓", "一五零", "");
    // Adds a "cn" entry that differs from the name given to custom(). If the chat took its name
    // from the display language, the title would read 别名.
    student.givenName.insert("cn", "别名"); // the neutral entry names the chat
    const QString id = QCoro::waitFor(f.store.addAiChat(student));
    f.settle();

    QCOMPARE(id.isEmpty(), !added);
    QCOMPARE(changes.count(), added ? 1 : 0);
    if (!added) {
        // Without an open group neither the memory nor the file changes, and the text stays byte
        // for byte the same.
        QCOMPARE(f.chatListText(), original);
        return;
    }
    QCOMPARE(id, QString("WREND1HAM0S0S0ML0"));
    QCOMPARE(TestHome::readFile(f.paths.conversationFile(id)), QByteArray("[]"));
    // The new chat comes after the existing d in the open second group. It starts with one unread
    // message, and its storage info marks it as an AI chat.
    QCOMPARE(f.chatListText(),
        QByteArray(R"([{"groupName":"G1","chatTiles":[]},{"groupName":"G2","chatTiles":[)")
            + tileText("d")
            + R"(,{"senderId":150,"chatTileUID":"WREND1HAM0S0S0ML0","chatTileName":"一五零",)"
              R"j("tileTitle":"一五零 (AI)","tileSubtitle":"老师好","unreadNum":1,)j"
              R"("storageInfo":{"isAI":true}}]}])");
}

// The middle row shows the parts of an id: day 3, hour 14 as the letter O (A is 0, X is 23),
// minute 5, second 9, 42 milliseconds and 17 microseconds. Numbers are written without leading
// zeros.
void ChatListStoreTest::newChatId_data()
{
    QTest::addColumn<QDateTime>("local");
    QTest::addColumn<int>("micro");
    QTest::addColumn<QString>("id");

    QTest::newRow("00:00:00.000000 on the 1st")
        << QDateTime(QDate(2024, 1, 1), QTime(0, 0)) << 0 << "WREND1HAM0S0S0ML0";
    QTest::newRow("14:05:09.042017 on the 3rd")
        << QDateTime(QDate(2024, 5, 3), QTime(14, 5, 9, 42)) << 17 << "WREND3HOM5S9S42ML17";
    // The largest value of each part, which also gives the longest id.
    QTest::newRow("23:59:59.999999 on the 31st") << QDateTime(QDate(2024, 12, 31),
        QTime(23, 59, 59, 999)) << 999 << "WREND31HXM59S59S999ML999";
}

void ChatListStoreTest::newChatId()
{
    QFETCH(QDateTime, local);
    QFETCH(int, micro);
    QFETCH(QString, id);
    ChatFixture f;
    // The clock captures its values by copy, and the store asks it for the time when an id is
    // made.
    f.store.setClock([=] { return ChatId::ClockReading { local, micro }; });
    QCOMPARE(f.store.newChatId(), id);
}

void ChatListStoreTest::usualStudents_data()
{
    QTest::addColumn<QString>("storage");
    QTest::addColumn<QStringList>("list");
    // A missing entry and an entry of the wrong type both read as an empty list, not as an error.
    QTest::newRow("no entry") << "{}" << QStringList();
    QTest::newRow("not a list") << R"({"usualStudents":"150||0"})" << QStringList();
    // Entries that are not text are converted instead of dropped, so the list keeps its length: 7
    // becomes "7" and null an empty string.
    QTest::newRow("strings kept, numbers turned into text")
        << R"({"usualStudents":["150||2",7,null]})" << QStringList { "150||2", "7", "" };
}

void ChatListStoreTest::usualStudents()
{
    QFETCH(QString, storage);
    QFETCH(QStringList, list);
    ChatFixture f;
    QVERIFY(
        f.writeChatList(R"([{"groupName":"G","chatTiles":[)" + tileText("c", 1, storage) + "]}]"));
    QVERIFY(f.store.loadChatList());
    QCOMPARE(ChatListStore::usualStudentsOf(f.store.findChat("c")), list);
    // Looking up an unknown id finds no chat, and usualStudentsOf() accepts that result and
    // returns an empty list. A caller need not check in between.
    QCOMPARE(ChatListStore::usualStudentsOf(f.store.findChat("missing")), QStringList());
    QVERIFY(!f.store.findChat(""));

    // Stored without saving, then saved.
    f.store.setUsualStudents("c", { "160||1" }, false);
    f.settle();
    // The change is in memory alone at this point, as the last argument asked for no save.
    QVERIFY(!f.chatListText().contains("160||1"));
    // The value equals what is already in memory, yet this call still has to save. Skipping equal
    // values would lose the change made without saving.
    f.store.setUsualStudents("c", { "160||1" });
    // An unknown chat id is ignored and leaves the entry of c as it was.
    f.store.setUsualStudents("missing", { "1" });
    f.settle();
    QVERIFY(f.chatListText().contains(R"("usualStudents":["160||1"])"));
    QCOMPARE(ChatListStore::usualStudentsOf(f.store.findChat("c")), QStringList { "160||1" });
}

// Each expected tile reads sender/id/title/subtitle. The id is the file name without its ending,
// and the subtitle is taken from the messages.
void ChatListStoreTest::rebuildFromLegacyFiles_data()
{
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QByteArrayList>("files");
    QTest::addColumn<QString>("tiles");

    const QByteArray empty = "[]";
    // The list has no group at all, so the rebuild creates one. The missing sender falls back to
    // student 100.
    QTest::newRow("one file whose first turn has no sender: student 100 in a new group")
        << empty << QStringList { "old.json" }
        << QByteArrayList { R"([{"messageContentList":["早"]}])" } << "默认分组:100/old/百/早";
    // The files are handed over as b, a, but the chats come out ordered by name. The sender is
    // read from the first turn and the preview from the last message of the last turn. A turn with
    // no messages gives （空）.
    QTest::newRow("existing empty group receives the chats")
        << QByteArray(R"([{"groupName":"X","chatTiles":[]}])") << QStringList { "b.json", "a.json" }
        << QByteArrayList { R"([{"senderId":160},{"messageContentList":["x","last"]}])",
               R"([{"senderId":150,"messageContentList":[]}])" }
        << "X:150/a/一五零/（空）,160/b/一六零/last";
    // The first text has exactly 20 characters and stays whole. The second has 21 and is cut to 20
    // with "..." behind it.
    QTest::newRow("previews longer than 20 characters are shortened")
        << empty << QStringList { "a.json", "b.json" }
        << QByteArrayList { R"([{"messageContentList":["一二三四五六七八九十一二三四五六七八九十"]}])",
               R"([{"messageContentList":["一二三四五六七八九十一二三四五六七八九十多"]}])" }
        << "默认分组:100/a/百/一二三四五六七八九十一二三四五六七八九十,"
           "100/b/百/一二三四五六七八九十一二三四五六七八九十...";
    // One wrongly typed turn costs the whole file, even after a good first turn, and f.txt is
    // passed over for its ending. As nothing is recovered, no default group is created either.
    QTest::newRow("empty, broken, wrongly typed and non-array files are skipped")
        << empty << QStringList { "a.json", "b.json", "c.json", "d.json", "e.json", "f.txt" }
        << QByteArrayList { "[]", "[{", R"([{"senderId":"150"}])", R"({"senderId":150})",
               R"([{"senderId":150},{"boxAlign":1}])", "[{}]" }
        << "";
    // A single chat anywhere in the list is enough to stop the rebuild, so chats are not added a
    // second time.
    QTest::newRow("a list that already holds a chat is left alone")
        << chatListFile({ { "G", { "c" } } }) << QStringList { "a.json" }
        << QByteArrayList { "[{}]" } << "G:150/c/一五零 (AI)/老师好";
}

void ChatListStoreTest::rebuildFromLegacyFiles()
{
    QFETCH(QByteArray, list);
    QFETCH(QStringList, names);
    QFETCH(QByteArrayList, files);
    QFETCH(QString, tiles);
    ChatFixture f;
    QVERIFY(f.writeChatList(list));
    QVERIFY(f.store.loadChatList());
    // The older conversations are put in place after the load, so the load itself cannot have
    // picked them up.
    for (int i = 0; i < names.size(); ++i)
        QVERIFY(TestHome::writeFile(f.paths.folder("Messages") + "/" + names.at(i), files.at(i)));
    QSignalSpy changes(&f.store, &ChatListStore::changed);

    QCoro::waitFor(f.store.rebuildFromLegacyFiles());
    f.settle();

    QStringList groups;
    for (const ChatTileGroup &g : f.store.groups()) {
        QStringList rows;
        for (const ChatTile &t : g.chatTiles) {
            rows.append(QString("%1/%2/%3/%4")
                            .arg(t.senderId)
                            .arg(t.chatTileUID, t.tileTitle, t.tileSubtitle));
            // Chat c comes from the list file with a name of its own, so this rule does not apply
            // to it.
            if (t.chatTileUID != "c") // rebuilt chats are named like their title
                QCOMPARE(t.chatTileName, t.tileTitle);
        }
        groups.append(g.groupName + ":" + rows.join(","));
    }
    QCOMPARE(groups.join("|"), tiles);
    // The rebuild does not announce itself through changed(), so whoever calls it has to refresh
    // what is shown.
    QCOMPARE(changes.count(), 0);
    // Looks at the rows that began with an empty list and recovered something: a rebuilt chat has
    // one unread message and an empty storage info, so it is not marked as an AI chat.
    if (!tiles.isEmpty() && list == "[]")
        QVERIFY(f.chatListText().contains(R"("unreadNum":1,"storageInfo":{}})"));
}

// Each save carries the list as it was at that moment. The file must end up with the last one,
// whatever the timing.
void ChatListStoreTest::overlappingSavesLeaveTheNewestList()
{
    ChatFixture f;
    QVERIFY(f.writeChatList("[]"));
    QVERIFY(f.store.loadChatList());
    // Ten changes, each starting a save without waiting for the one before.
    for (int i = 0; i < 10; ++i)
        QVERIFY(f.store.addGroup(QString::number(i)));
    // Confirms that saves really overlap; if each had finished before the next began, the test
    // would prove nothing about their order.
    QVERIFY(f.writer.pendingCount() > 1);
    f.settle();
    // All ten groups in the order they were added: an older save finishing last would leave a
    // shorter list.
    QCOMPARE(f.chatListOutline(), QString("0:|1:|2:|3:|4:|5:|6:|7:|8:|9:"));
}

QTEST_MAIN(ChatListStoreTest)

#include "tst_chatliststore.moc"
