/*
 * Checks the data page's tools from the outside: size and badge texts, statistics, export, import,
 * deleting one chat, clearing all chats and resetting the settings. Most tests build a throwaway
 * home, put files into its data folder, script the chosen folder and the answers to the questions,
 * and then run one coroutine flow to its end with QCoro::waitFor. What they compare afterwards is
 * what the user saw (toasts, questions, last dialog) and what is on disk and in memory. Tests of
 * flows that may leave work behind call settle() before they look at the results. Tables of cases
 * come from the slot with the same name and the suffix _data.
 */
#include "datafixture.h"

#include "app/appcontext.h"
#include "app/startup.h"

#include "datatools/diyavatars.h"
#include "base/filetree.h"
#include "base/json.h"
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

namespace {

// Written as kind, colon and title, the form in which questionTitles() reports a question, so the
// constants can be compared with its entries directly.
const QString WarningTitle = "confirm:警告";
const QString SettingsTitle = "confirm:导入设置";

// Makes a symbolic link at linkPath that points to target. A failing QVERIFY2 marks the test as
// failed but returns only from this helper, so the calling test still runs on.
void link(const QString &target, const QString &linkPath)
{
    // A link cannot be made in a folder that does not exist, and several callers name one that
    // nothing has created yet.
    QDir().mkpath(QFileInfo(linkPath).absolutePath());
    QVERIFY2(QFile::link(target, linkPath), qPrintable(linkPath));
}

// Permission bits of a file or folder, or -1 when stat fails; no real mode equals -1, so a missing
// file cannot pass a comparison. Links are followed, so the mode is that of the target.
int modeOf(const QString &path)
{
    struct stat st {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    // The mask drops the file type and the special bits: a regular file with st_mode 0100600 gives
    // 0600, which can be compared with an octal literal.
    return int(st.st_mode & 0777);
}

// The text of a students file with one custom student, 100001. The keys are written in the
// record's own order, because avatarRewrite() compares whole texts byte by byte and a different
// order would fail there.
QByteArray diyText(const QString &avatar)
{
    const QJsonObject record = EStudent::custom(100001, QString(), "自定", avatar).toRecordJson();
    return Json::compact(QJsonArray { record }, Json::KeyOrder(EStudent::recordKeyOrder()));
}

// Avatar of the first record. Text that does not parse, an empty array or a missing key all give
// an empty string, since Qt's JSON classes answer with defaults instead of failing.
QString avatarIn(const QByteArray &diy)
{
    return QJsonDocument::fromJson(diy).array().at(0).toObject().value("avatar").toString();
}

// Flattens the chat list in memory to one string per group, such as "组:c1,c2". An empty group
// stays visible as "空:", so a lost group and a lost chat look different in a comparison.
QStringList tileIds(const ChatListStore &store)
{
    QStringList ids;
    for (const ChatTileGroup &group : store.groups()) {
        QStringList inGroup;
        for (const ChatTile &tile : group.chatTiles)
            inGroup.append(tile.chatTileUID);
        ids.append(group.groupName + ":" + inGroup.join(","));
    }
    return ids;
}

} // namespace

// Qt Test calls the private slots in the order of declaration and repeats a test for each row of
// its _data slot. No state is kept in members, so a test can be run alone or moved without
// changing the others.
class DataToolsTest : public QObject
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

    void exportTwiceOverwritesAndKeepsLocallyDeletedFiles();
    void exportIntoAFolderInsideTheDataFolder_data();
    void exportIntoAFolderInsideTheDataFolder();
    void exportEdges_data();
    void exportEdges();
    void exportKeepsTheWindowResponsive();

    void importSource_data();
    void importSource();
    void importOutcomes_data();
    void importOutcomes();
    void importOfParentEqualsImportOfFolder();
    void olderFolderRebuildsChatsFromMessages();
    void avatarOfAnotherMachineBecomesLocal();
    void importReloadsTheStudentsInMemory();
    void linksInTheImportAreNotFollowed_data();
    void linksInTheImportAreNotFollowed();
    void importNeverLosesTheSourceChats_data();
    void importNeverLosesTheSourceChats();
    void roundTrip();

    void deleteChat_data();
    void deleteChat();
    void clearAll_data();
    void clearAll();
    void resetSettings_data();
    void resetSettings();
};

// The rows sit on both sides of the unit limits, 1024 and 1048576 bytes, where a wrong comparison
// would show.
void DataToolsTest::sizeText_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing") << qint64(0) << "0 B";
    QTest::newRow("1023 bytes stay bytes") << qint64(1023) << "1023 B";
    QTest::newRow("1024 bytes are 1.0 KB") << qint64(1024) << "1.0 KB";
    QTest::newRow("one and a half KB") << qint64(1536) << "1.5 KB";
    // The unit is chosen from the byte count before rounding: 1048575 / 1024 is 1023.999, which
    // rounds to 1024.0 but keeps the KB.
    QTest::newRow("just below a MB is still KB") << qint64(1048575) << "1024.0 KB";
    QTest::newRow("one MB") << qint64(1048576) << "1.0 MB";
    // 25 * 1048576 is 26214400 and 524288 is half a MB, so the quotient is exactly 25.5.
    QTest::newRow("tens of MB") << qint64(25 * 1048576 + 524288) << "25.5 MB";
}

void DataToolsTest::sizeText()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(DataTools::sizeText(bytes), text);
}

// The badge is the first character of the name, with a full-width question mark standing in when
// there is no name.
void DataToolsTest::badge_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("badge");
    QTest::newRow("first character") << "一五零"
                                     << "一";
    QTest::newRow("empty name") << ""
                                << "？";
    // This character takes two QChar units in a QString; cutting after the first unit would leave
    // half a surrogate pair, which cannot be shown.
    QTest::newRow("a character outside the basic plane stays whole") << "😀学生"
                                                                     << "😀";
    QTest::newRow("latin") << "Aris"
                           << "A";
}

void DataToolsTest::badge()
{
    QFETCH(QString, name);
    QFETCH(QString, badge);
    QCOMPARE(DataChatRows::badgeFor(name), badge);
}

// Computes the figures once over a chat list that holds a normal chat, one with an unreadable
// file, one without a file and one whose id is a path, then reads the row model back as text.
void DataToolsTest::statisticsAndRows()
{
    TestHome home;
    DataHome data(home.path());
    // Three groups with four chats, the middle group empty. The second argument gives a2 and b1
    // their own students; a1 and ../evil keep the default one, which is why their badge is the
    // same.
    data.put("ChatTiles/ChatTilesGroups.json",
        chatListText({ { "甲", { "a1", "a2" } }, { "空", {} }, { "乙", { "b1", "../evil" } } },
            { { "a2", 100001 }, { "b1", 424242 } }));
    data.put("Messages/a1.json", legacyConversation(3)); // 3 turns
    data.put("Messages/a2.json", "not json at all"); // unreadable: 0 turns, size counts
    // b1 has no older-layout file; "../evil" must not reach outside the Messages folder.
    TestHome::writeFile(data.root() + "/evil.json", legacyConversation(50));
    // The files are written behind the chat list's back, so it has to be read again before the
    // statistics can see the four chats.
    data.chatList.reloadChatList();

    // Created after the reload, so that the count of 1 below belongs to the recomputation alone.
    QSignalSpy changed(&data.tools, &DataTools::statisticsChanged);
    QCoro::waitFor(data.tools.recomputeStatistics());
    QCOMPARE(changed.count(), 1);
    // Only a1 and a2 add bytes. The expected text two checks below ends in " B", which holds as
    // long as this sum stays under 1024; a longer sample conversation would need another
    // expectation.
    const qint64 size = legacyConversation(3).size() + QByteArray("not json at all").size();
    QCOMPARE(data.tools.chatCount(), 4);
    // 3 turns from a1 and 0 from each of the others. If the path in the last id were followed, its
    // 50 turns would make this 53.
    QCOMPARE(data.tools.messageCount(), 3);
    QCOMPARE(data.tools.dataSize(), size);
    QCOMPARE(data.tools.dataSizeText(), QString::number(size) + " B");
    QCOMPARE(data.tools.chatListSubtitle(), "共 4 个聊天");

    const DataChatRows *rows = data.tools.chatRows();
    QStringList shown;
    // Headers and chats share one flat list, told apart by IsHeaderRole. Headers are put in
    // brackets here so that one string list checks the kind, order and text of the rows together.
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
    // Row 5 is the ../evil chat: rows 0 to 2 are the header 甲 and its two chats, row 3 is the
    // header 乙 and row 4 is b1. Its group index is 2, not 1, because the empty group has no row
    // but still counts in the chat list, and an index used to delete a chat must fit that list.
    QCOMPARE(rows->data(rows->index(5), DataChatRows::GroupIndexRole).toInt(), 2);
    QCOMPARE(rows->data(rows->index(5), DataChatRows::TileIndexRole).toInt(), 1);
}

// Between watch() and unwatch() the figures follow changes of the chat list by themselves; outside
// that span they move only when refresh() is called.
void DataToolsTest::figuresFollowTheChatListWhileWatched()
{
    TestHome home;
    DataHome data(home.path());
    data.put("ChatTiles/ChatTilesGroups.json", chatListText({ { "组", { "w1", "w2", "w3" } } }));
    data.chatList.reloadChatList();
    // Used where the figure must not change. QTRY_COMPARE would pass at its first look there,
    // before an unwanted recomputation had a chance to run, so this waits first and then reads the
    // count.
    const auto chatsShown = [&] {
        QTest::qWait(50); // lets a folded recomputation run
        data.settle();
        return data.tools.chatCount();
    };

    data.tools.watch();
    // The first figures arrive without a refresh() call, some time after watch() has returned,
    // hence the polling comparison.
    QTRY_COMPARE(data.tools.chatCount(), 3);
    data.chatList.deleteChat(0, 0);
    QTRY_COMPARE(data.tools.chatCount(), 2);
    data.tools.unwatch();
    data.chatList.deleteChat(0, 0);
    // The list is down to one chat by now, but the figure still says 2 from the last watched
    // change.
    QCOMPARE(chatsShown(), 2); // no page watches: the figures rest
    data.tools.refresh();
    QTRY_COMPARE(data.tools.chatCount(), 1);
}

// With a prefix, only a path under exactly that folder is made portable. Without one, a path that
// leads through PictureCache/DIY on whatever machine is, with slashes or backslashes. Everything
// else stays as it is.
void DataToolsTest::avatarRewrite_data()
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
    // The folder names match, but the path does not start with the given prefix, so it is left
    // alone; compare the same path without a prefix two rows above.
    QTest::newRow("another machine's path keeps it with a prefix")
        << "/home/other/.wrenlet-ai/PictureCache/DIY/face.png" << true
        << "/home/other/.wrenlet-ai/PictureCache/DIY/face.png";
    QTest::newRow("already portable") << "NIY://face.png" << false << "NIY://face.png";
    QTest::newRow("no avatar") << "" << false << "";
    QTest::newRow("a path elsewhere stays") << "/tmp/face.png" << false << "/tmp/face.png";
}

// Calls the rewriting on text alone, without a data folder, and checks the new avatar as well as
// the bytes around it.
void DataToolsTest::avatarRewrite()
{
    QFETCH(QString, avatar);
    QFETCH(bool, withPrefix);
    QFETCH(QString, expected);
    const QByteArray text = diyText(avatar);
    const std::optional<QString> prefix = withPrefix
        ? std::optional<QString>("/home/me/.wrenlet-ai/PictureCache/DIY")
        : std::nullopt;
    const auto rewritten = DiyAvatars::rewrite(text, prefix);
    // No value means that nothing had to change, so a caller can tell an unchanged text from a
    // rewritten one. Rows whose expected avatar equals the input must therefore give no value.
    QCOMPARE(rewritten.has_value(), expected != avatar);
    QCOMPARE(avatarIn(rewritten.value_or(text)), expected);
    if (rewritten) {
        // Only the avatar changes; the other members keep their values and order.
        QByteArray back = *rewritten;
        // Puts the old avatar back, escaped the way JSON needs it: the compact array ["..."] loses
        // its first two and last two characters, leaving the string's inside. For the backslash
        // row that is C:\\Users\\x with each backslash doubled, as in the original text; inserting
        // the raw path would never match.
        back.replace(expected.toUtf8(),
            QJsonDocument(QJsonArray { avatar }).toJson(QJsonDocument::Compact).mid(2).chopped(2));
        QCOMPARE(back, text);
    }
}

// Exports twice into the same folder. The second run must replace changed files, keep files that
// have since been deleted locally, and leave neither a nested export nor temporary files behind.
void DataToolsTest::exportTwiceOverwritesAndKeepsLocallyDeletedFiles()
{
    TestHome home;
    DataHome data(home.path());
    const QString chosen = home.path() + "/backup";
    QDir().mkpath(chosen);
    // The answer that the folder chooser will give; the export goes into a folder named Wrenlet
    // inside it.
    data.folder = chosen;
    data.put("AIChat/c1.json", "[\"first\"]");
    data.put("Messages/old.json", legacyConversation(2));
    data.put("Resources/students.json", "{}");
    // Gives the snapshot a known setting, so that the check further down is not made on an empty
    // settings text.
    QCOMPARE(QCoro::waitFor(data.store.setInt("themeIndex", 3)), true);

    QSignalSpy busy(&data.ui, &Interaction::busyChanged);
    QCoro::waitFor(data.tools.exportFlow());
    QCOMPARE(data.toasts, QStringList({ "开始导出数据...", "导出完成" }));
    // One change when the busy state begins and one when it ends. An extra change would mean it
    // flickered, a single one that it stayed on.
    QCOMPARE(busy.count(), 2);
    QVERIFY(!data.ui.busy());
    QCOMPARE(data.questionTitles(), QStringList({ "pickFolder:选择导出目录" }));

    const QString exported = chosen + "/Wrenlet";
    QCOMPARE(TestHome::readFile(exported + "/AIChat/c1.json"), QByteArray("[\"first\"]"));
    QCOMPARE(TestHome::readFile(exported + "/Resources/students.json"), QByteArray("{}"));
    QCOMPARE(
        TestHome::readFile(exported + "/Users/Settings.json"), data.store.exportSettingsJson());
    QVERIFY(TestHome::readFile(exported + "/Users/Settings.json").contains("\"themeIndex\":3"));
    // The snapshot holds the keys: only the owner reads it, and the export folder too.
    QCOMPARE(modeOf(exported + "/Users/Settings.json"), 0600);
    QCOMPARE(modeOf(exported), 0700);
    // Every file of the data folder is in the export (the snapshot is the only addition).
    QMap<QString, QByteArray> expected = treeOf(data.root());
    // The settings live outside the data folder's tree, so the snapshot is added by hand before
    // the two trees are compared by relative path and bytes.
    expected.insert("Users/Settings.json", data.store.exportSettingsJson());
    QCOMPARE(treeOf(exported), expected);

    // From here the data folder and the first export differ in two ways: one file has new content
    // and one file is gone.
    data.put("AIChat/c1.json", "[\"second\"]");
    QVERIFY(QFile::remove(data.root() + "/Messages/old.json"));
    data.toasts.clear();
    QCoro::waitFor(data.tools.exportFlow());
    QCOMPARE(data.toasts, QStringList({ "开始导出数据...", "导出完成" }));
    QCOMPARE(TestHome::readFile(exported + "/AIChat/c1.json"), QByteArray("[\"second\"]"));
    // The export adds and overwrites but does not mirror deletions, so an older backup never loses
    // a chat because it was deleted locally.
    QCOMPARE(TestHome::readFile(exported + "/Messages/old.json"), legacyConversation(2));
    QVERIFY(!QFileInfo::exists(chosen + "/Wrenlet/Wrenlet"));
    // Hidden files are listed too, because a temporary file with a leading dot would otherwise go
    // unnoticed.
    const QStringList leftovers = QDir(exported + "/AIChat").entryList(QDir::Hidden | QDir::Files);
    QCOMPARE(leftovers, QStringList({ "c1.json" }));
}

// In both rows the export ends up inside the folder that is being copied, so the copy could meet
// its own output.
void DataToolsTest::exportIntoAFolderInsideTheDataFolder_data()
{
    QTest::addColumn<QString>("inside");
    QTest::newRow("a sub-folder of the data folder") << "/Users";
    QTest::newRow("the data folder itself") << "";
}

void DataToolsTest::exportIntoAFolderInsideTheDataFolder()
{
    QFETCH(QString, inside);
    TestHome home;
    DataHome data(home.path());
    data.put("AIChat/c1.json", "[]");
    const QString chosen = data.root() + inside;
    data.folder = chosen;
    // The first round may finish before its own output is seen. In the second, a complete export
    // already lies in the source, and a copy that does not leave it out would nest it.
    for (int round = 0; round < 2; ++round) {
        data.toasts.clear();
        QCoro::waitFor(data.tools.exportFlow());
        QCOMPARE(data.toasts.last(), "导出完成");
        QCOMPARE(TestHome::readFile(chosen + "/Wrenlet/AIChat/c1.json"), QByteArray("[]"));
        // The export never copies itself, not even on the second round.
        QVERIFY(!QFileInfo::exists(chosen + "/Wrenlet" + inside + "/Wrenlet"));
    }
}

// Each row names a situation that exportEdges() sets up, the toasts in order, and whether a folder
// named Wrenlet must exist afterwards.
void DataToolsTest::exportEdges_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QStringList>("toasts");
    QTest::addColumn<bool>("exportExists");
    QTest::newRow("cancelled chooser: nothing happens") << "cancel" << QStringList() << false;
    QTest::newRow("data folder gone: the copy says so, the snapshot is still written")
        << "no data" << QStringList({ "开始导出数据...", "源目录不存在！", "导出完成" }) << true;
    QTest::newRow("export folder name taken by a file: every file fails")
        << "blocked"
        << QStringList({ "开始导出数据...", "导出失败：未能复制任何文件，请检查文件权限" })
        << false;
    // The three successes are the seed files of the data folder and the two failures are the files
    // in AIChat. The settings snapshot is written as well but is not part of this count.
    QTest::newRow("one folder cannot be created: the rest is exported")
        << "partly blocked"
        << QStringList({ "开始导出数据...", "部分导出完成（3 个文件成功，2 个失败）" }) << true;
}

// Puts the chosen folder or the data folder into the row's state before the flow starts, then
// checks what the user is told and what is left on disk.
void DataToolsTest::exportEdges()
{
    QFETCH(QString, situation);
    QFETCH(QStringList, toasts);
    QFETCH(bool, exportExists);
    TestHome home;
    DataHome data(home.path());
    const QString chosen = home.path() + "/backup";
    QDir().mkpath(chosen);
    // An empty path is how the chooser reports that it was cancelled.
    data.folder = situation == "cancel" ? QString() : chosen;
    if (situation == "no data") {
        QVERIFY(QDir(data.root()).removeRecursively());
    } else if (situation == "blocked") {
        TestHome::writeFile(chosen + "/Wrenlet", "a file");
    } else if (situation == "partly blocked") {
        // The data folder holds 3 seed files outside AIChat; AIChat holds two files and
        // cannot be made in the export because a file has its name.
        QCOMPARE(treeOf(data.root()).size(), 3);
        data.put("AIChat/a.json", "[]");
        data.put("AIChat/b.json", "[]");
        TestHome::writeFile(chosen + "/Wrenlet/AIChat", "a file");
    }
    LogCapture log;
    QCoro::waitFor(data.tools.exportFlow());
    QCOMPARE(data.toasts, toasts);
    // isDir() rather than exists(): in the "blocked" case something named Wrenlet is there, but it
    // is the plain file that was in the way.
    QCOMPARE(QFileInfo(chosen + "/Wrenlet").isDir(), exportExists);
    // A skipped file is named in the log by its source path, the only place where the user could
    // learn which file is missing from the export.
    if (situation == "partly blocked")
        QVERIFY(log.hasPrefix("文件同步失败(跳过): " + data.root() + "/AIChat/a.json"));
}

// Exports enough data to take a while and counts how often the event loop comes round while the
// busy state is on.
void DataToolsTest::exportKeepsTheWindowResponsive()
{
    TestHome home;
    DataHome data(home.path());
    // Eight files of 4 << 20 = 4194304 bytes, 32 MB together. With much less, the copy might end
    // before the timer gets a turn, and the test would fail by chance.
    for (int i = 0; i < 8; ++i)
        data.put(
            QString("PictureCache/Messages/p%1.png").arg(i), QByteArray(4 << 20, char('a' + i)));
    data.folder = home.path() + "/backup";
    QDir().mkpath(data.folder);

    int ticks = 0;
    int ticksWhileBusy = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++ticks;
        if (data.ui.busy())
            ++ticksWhileBusy;
    });
    // An interval of 0 fires on each pass of the event loop. A copy running on this thread would
    // hold the loop, and no tick could fall into the busy time.
    timer.start(0);
    QCoro::waitFor(data.tools.exportFlow());
    timer.stop();
    // The copy ran while the event loop went on serving the window.
    QVERIFY2(ticksWhileBusy > 0, qPrintable(QString::number(ticks)));
    // The extra file is the settings snapshot. Comparing the counts shows that a responsive copy
    // is also a complete one.
    QCOMPARE(treeOf(data.folder + "/Wrenlet").size(), treeOf(data.root()).size() + 1);
}

// The expected column is relative to the chosen folder: "Wrenlet" for the folder inside it, "."
// for the chosen folder itself, and "none" when nothing may be found.
void DataToolsTest::importSource_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("linkedWrenlet");
    QTest::addColumn<QString>("expected");
    // The file x has no meaning of its own; writing it creates the folder, whose name is enough to
    // be recognised from its parent.
    QTest::newRow("parent of an exported folder") << QStringList({ "Wrenlet/x" }) << ""
                                                  << "Wrenlet";
    QTest::newRow("exported folder itself (settings)")
        << QStringList({ "Users/Settings.json" }) << ""
        << ".";
    QTest::newRow("older folder (chat list only)")
        << QStringList({ "ChatTiles/ChatTilesGroups.json" }) << ""
        << ".";
    // A Users folder alone does not make a source; it must hold the settings file.
    QTest::newRow("unrelated folder") << QStringList({ "Users/other.json" }) << ""
                                      << "none";
    QTest::newRow("a link named Wrenlet is not a folder of the source") << QStringList() << "target"
                                                                        << "none";
    QTest::newRow("a linked marker file does not count")
        << QStringList({ "target/Settings.json" }) << "Users/Settings.json"
        << "none";
}

// Builds the chosen folder from the row and asks importSource() directly, with no dialogs and no
// copying.
void DataToolsTest::importSource()
{
    QFETCH(QStringList, files);
    QFETCH(QString, linkedWrenlet);
    QFETCH(QString, expected);
    TestHome home;
    const QString chosen = home.path() + "/chosen";
    QDir().mkpath(chosen);
    for (const QString &file : files)
        TestHome::writeFile(chosen + "/" + file, "{}");
    // The linked folder holds a valid settings file, so it would be accepted if it were a real
    // folder. That leaves the link as the only reason for refusing it.
    if (linkedWrenlet == "target") {
        QDir().mkpath(home.path() + "/elsewhere/Users");
        TestHome::writeFile(home.path() + "/elsewhere/Users/Settings.json", "{}");
        link(home.path() + "/elsewhere", chosen + "/Wrenlet");
    } else if (!linkedWrenlet.isEmpty()) {
        link(chosen + "/target/Settings.json", chosen + "/" + linkedWrenlet);
    }
    const auto source = DataTools::importSource(chosen);
    if (expected == "none") {
        QVERIFY(!source);
    } else {
        QVERIFY(source);
        // cleanPath() removes the trailing "/." that the expected value "." produces, so both
        // spellings of the same folder compare equal.
        QCOMPARE(QDir::cleanPath(source->path()), QDir::cleanPath(chosen + "/" + expected));
    }
}

// The answers are used up in order by the yes-or-no questions; the questions column also lists the
// folder chooser and the closing message. An empty dialog means that the flow ends without a
// message.
void DataToolsTest::importOutcomes_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QVariantList>("answers");
    QTest::addColumn<QStringList>("questions");
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<int>("themeIndex");

    const QStringList both { "pickFolder:选择Wrenlet文件夹（或所在目录）", WarningTitle,
        SettingsTitle, "message:完成" };
    QTest::newRow("settings imported")
        << "with settings" << QVariantList { true, true } << both
        << "完成/导入完成（3 个文件），设置及聊天记录重启后生效" << 7;
    // The count is 3 here as well, although the settings are not taken over: the settings file in
    // the source counts as a file in both cases.
    QTest::newRow("settings kept") << "with settings" << QVariantList { true, false } << both
                                   << "完成/导入完成（3 个文件），设置未被覆盖" << 1;
    // Without a settings file in the source there is nothing to ask about, so one answer is enough
    // and the message names the older format.
    QTest::newRow("older format: no settings question")
        << "without settings" << QVariantList { true }
        << QStringList({ both[0], WarningTitle, "message:完成" })
        << "完成/导入完成（2 个文件，老版本数据格式）" << 1;
    // Of the three files, AIChat/x1.json meets a folder of the same name and fails; the other two
    // are still imported.
    QTest::newRow("one file cannot replace a local folder")
        << "one conflict" << QVariantList { true, false } << both
        << "完成/部分导入完成（2 个文件成功，1 个失败），重启后生效" << 1;
    QTest::newRow("nothing could be copied")
        << "all conflict" << QVariantList { true }
        << QStringList({ both[0], WarningTitle, "message:完成" })
        << "完成/导入失败：未能复制任何文件，请检查文件权限" << 1;
    QTest::newRow("warning declined: nothing copied")
        << "with settings" << QVariantList { false } << QStringList({ both[0], WarningTitle }) << ""
        << 1;
    QTest::newRow("no data in the chosen folder")
        << "empty" << QVariantList {} << QStringList({ both[0] }) << "" << 1;
}

// Runs the whole import for one combination of source and answers, and checks the questions, the
// closing message, the settings and the data folder.
void DataToolsTest::importOutcomes()
{
    QFETCH(QString, source);
    QFETCH(QVariantList, answers);
    QFETCH(QStringList, questions);
    QFETCH(QString, dialog);
    QFETCH(int, themeIndex);

    TestHome home;
    DataHome data(home.path());
    // The local value 1 differs from the 7 in the source, so the value read at the end tells whose
    // settings won.
    QVERIFY(QCoro::waitFor(data.store.setInt("themeIndex", 1)));
    const QString from = home.path() + "/from";
    QDir().mkpath(from);
    const bool settings = source == "with settings" || source == "one conflict";
    if (source != "empty" && source != "all conflict") {
        TestHome::writeFile(
            from + "/ChatTiles/ChatTilesGroups.json", chatListText({ { "默认分组", { "x1" } } }));
        TestHome::writeFile(from + "/AIChat/x1.json", "[]");
    }
    if (settings)
        TestHome::writeFile(from + "/Users/Settings.json", R"({"themeIndex":7})");
    // A folder stands where the chat's file should go, and the import must not remove a folder to
    // make room for a file.
    if (source == "one conflict")
        QDir().mkpath(data.root() + "/AIChat/x1.json");
    // The source holds just the chat list, which is enough to be recognised, and the local chat
    // list file is replaced by a folder, so the single copy there is to make fails.
    if (source == "all conflict") {
        TestHome::writeFile(from + "/ChatTiles/ChatTilesGroups.json", "[]");
        QVERIFY(QFile::remove(data.paths.chatListFile()));
        QDir().mkpath(data.paths.chatListFile());
    }
    data.folder = from;
    data.answers = answers;
    // Taken after the conflicts are set up and before the flow starts, so a declined import can be
    // shown to have changed nothing.
    const QMap<QString, QByteArray> before = treeOf(data.root());
    LogCapture log;
    QCoro::waitFor(data.tools.importFlow());
    data.settle();

    QCOMPARE(data.questionTitles(), questions);
    QCOMPARE(data.lastMessage(), dialog);
    QCOMPARE(data.store.getInt("themeIndex").value_or(-1), qint64(themeIndex));
    // No dialog means that the flow ended early, either because the warning was declined or
    // because no data was found. The checks on copied files further down do not apply then.
    if (dialog.isEmpty()) {
        QCOMPARE(treeOf(data.root()), before);
        QCOMPARE(data.toasts,
            source == "empty" ? QStringList({ "所选目录下未找到Wrenlet数据，请重新选择" })
                              : QStringList());
        return;
    }
    QCOMPARE(data.toasts, QStringList({ "开始导入数据..." }));
    QVERIFY(!data.ui.busy());
    if (source == "one conflict")
        QVERIFY(log.hasPrefix("文件复制失败(跳过): " + from + "/AIChat/x1.json"));
    // Looks at the list in memory: the flow has to read the imported chat list itself, since
    // nothing here reloads it.
    if (source != "all conflict")
        QCOMPARE(tileIds(data.chatList), QStringList({ "默认分组:x1" }));
}

// Makes one export and imports it into two empty homes, once by choosing the folder that contains
// it and once by choosing the export itself. Both must end in the same state.
void DataToolsTest::importOfParentEqualsImportOfFolder()
{
    TestHome home;
    const QString out = home.path() + "/out";
    {
        // The origin lives only in this block, so it is gone before either import starts and
        // cannot lend them its state.
        DataHome origin(home.path() + "/a");
        origin.put("ChatTiles/ChatTilesGroups.json", chatListText({ { "组", { "c1", "c2" } } }));
        origin.put("AIChat/c1.json", "[]");
        origin.put("Messages/c2.json", legacyConversation(4));
        origin.put("PictureCache/Messages/c1/p.png", "png");
        origin.put("PictureCache/DIY/face.png", "face");
        origin.put("Users/DIY.json", diyText(origin.root() + "/PictureCache/DIY/face.png"));
        QVERIFY(QCoro::waitFor(origin.store.setString("accountUsername", "老师")));
        QDir().mkpath(out);
        origin.folder = out;
        QCoro::waitFor(origin.tools.exportFlow());
        QCOMPARE(origin.toasts.last(), "导出完成");
    }
    DataHome viaParent(home.path() + "/b");
    viaParent.folder = out;
    viaParent.answers = { true, true };
    QCoro::waitFor(viaParent.tools.importFlow());
    DataHome viaFolder(home.path() + "/c");
    viaFolder.folder = out + "/Wrenlet";
    viaFolder.answers = { true, true };
    QCoro::waitFor(viaFolder.tools.importFlow());
    viaParent.settle();
    viaFolder.settle();

    QVERIFY(viaParent.lastMessage().startsWith("完成/导入完成（"));
    QCOMPARE(viaParent.lastMessage(), viaFolder.lastMessage());
    QCOMPARE(viaParent.questionTitles().mid(1), viaFolder.questionTitles().mid(1));
    // The homes have different paths, so equal bytes also mean that no imported file holds the
    // path of the home it was imported into.
    QCOMPARE(treeOf(viaParent.root()), treeOf(viaFolder.root()));
    QCOMPARE(tileIds(viaParent.chatList), tileIds(viaFolder.chatList));
    QCOMPARE(tileIds(viaParent.chatList), QStringList({ "组:c1,c2" }));
    QCOMPARE(viaParent.store.getString("accountUsername").value_or(""), "老师");
    QCOMPARE(viaFolder.store.getString("accountUsername").value_or(""), "老师");
}

// A source in the older layout whose chat list names no chats: the chats must be rebuilt from the
// files in Messages, one chat for each file.
void DataToolsTest::olderFolderRebuildsChatsFromMessages()
{
    TestHome home;
    DataHome data(home.path());
    const QString from = home.path() + "/older";
    TestHome::writeFile(from + "/ChatTiles/ChatTilesGroups.json", "");
    TestHome::writeFile(from + "/Messages/m1.json", legacyConversation(2));
    TestHome::writeFile(from + "/Messages/m2.json", legacyConversation(5));
    data.folder = from;
    // One answer, for the warning, because the source has no settings file to ask about.
    data.answers = { true };
    QCoro::waitFor(data.tools.importFlow());
    data.settle();

    QCOMPARE(data.questionTitles(),
        QStringList(
            { "pickFolder:选择Wrenlet文件夹（或所在目录）", WarningTitle, "message:完成" }));
    QCOMPARE(data.lastMessage(), "完成/导入完成（3 个文件，老版本数据格式）");
    QCOMPARE(tileIds(data.chatList), QStringList({ "默认分组:m1,m2" }));
    QCOMPARE(data.chatList.groups().at(0).chatTiles.at(1).tileSubtitle, "第4句");
    // The rebuilt list is stored, and the figures count the older files.
    QVERIFY(data.get("ChatTiles/ChatTilesGroups.json").contains("\"m2\""));
    QCoro::waitFor(data.tools.recomputeStatistics());
    QCOMPARE(data.tools.chatCount(), 2);
    // 2 turns from m1 and 5 from m2.
    QCOMPARE(data.tools.messageCount(), 7);
}

// The imported student names its picture by an absolute path from another computer, which does not
// exist here. The import must turn it into the portable form and bring the picture along.
void DataToolsTest::avatarOfAnotherMachineBecomesLocal()
{
    TestHome home;
    DataHome data(home.path());
    const QString from = home.path() + "/from/Wrenlet";
    TestHome::writeFile(from + "/ChatTiles/ChatTilesGroups.json", "[]");
    TestHome::writeFile(
        from + "/Users/DIY.json", diyText("/home/other/.wrenlet-ai/PictureCache/DIY/face.png"));
    TestHome::writeFile(from + "/PictureCache/DIY/face.png", "the picture");
    data.folder = home.path() + "/from";
    data.answers = { true };
    QCoro::waitFor(data.tools.importFlow());
    data.settle();

    QCOMPARE(avatarIn(data.get("Users/DIY.json")), "NIY://face.png");
    QCOMPARE(data.get("PictureCache/DIY/face.png"), QByteArray("the picture"));
    // Nothing else in the record changed.
    QJsonObject record
        = QJsonDocument::fromJson(data.get("Users/DIY.json")).array().at(0).toObject();
    // Puts the foreign path back and compares the whole record. QJsonObject sorts its keys, so
    // this checks the values and not the order in the file.
    record.insert("avatar", "/home/other/.wrenlet-ai/PictureCache/DIY/face.png");
    QCOMPARE(QJsonDocument(QJsonArray { record }).toJson(QJsonDocument::Compact),
        QJsonDocument::fromJson(diyText("/home/other/.wrenlet-ai/PictureCache/DIY/face.png"))
            .toJson(QJsonDocument::Compact));
}

// Runs the import through a real AppContext instead of the fixture, to see that the student
// catalogue changes at once and not only after a restart.
void DataToolsTest::importReloadsTheStudentsInMemory()
{
    TestHome home;
    const DataPaths paths = home.dataPaths();
    {
        LogCapture quiet;
        QVERIFY(Startup::prepareFolders(paths));
    }
    // A local student that the import is going to replace; the check after loading makes sure it
    // really was in memory before.
    TestHome::writeFile(paths.storePath("Users", "DIY.json"), diyText(""));
    AppContext context(paths, home.settingsFile());
    QVERIFY(QCoro::waitFor(context.loadSettings()));
    QVERIFY(QCoro::waitFor(context.studentFiles().loadCustomStudents()).ok());
    QVERIFY(QCoro::waitFor(context.studentFiles().loadNicknames()).ok());
    QVERIFY(context.catalogue().customStudents().contains(100001));

    const QString from = home.path() + "/from/Wrenlet";
    const QJsonObject newcomer = EStudent::custom(
        200002, QString(), "新人", "/home/other/.wrenlet-ai/PictureCache/DIY/face.png")
                                     .toRecordJson();
    TestHome::writeFile(from + "/Users/DIY.json",
        Json::compact(QJsonArray { newcomer }, Json::KeyOrder(EStudent::recordKeyOrder())));
    TestHome::writeFile(from + "/Users/NickName.json", R"({"150":{"0":"小五"}})");
    TestHome::writeFile(from + "/PictureCache/DIY/face.png", "the picture");
    TestHome::writeFile(from + "/ChatTiles/ChatTilesGroups.json", "[]");
    QStringList asked;
    // Stands in for the user: the chooser gets the folder and each other question gets yes. The
    // kinds and texts are recorded so that the closing message can be checked.
    context.ui().setResponder([&](const QString &kind, const QVariantMap &params) -> QVariant {
        asked.append(kind + ":" + params.value("text").toString());
        return kind == "pickFolder" ? QVariant(home.path() + "/from") : QVariant(true);
    });
    QSignalSpy refreshed(&context.catalogue(), &StudentCatalogue::refreshed);
    QCoro::waitFor(context.dataTools().importFlow());
    // Shut down before the checks, so they read the catalogue when the import and its follow-up
    // work are over.
    context.shutdown();

    QCOMPARE(asked.last(), "message:导入完成（4 个文件，老版本数据格式）");
    // At least one, since the exact number depends on how many parts of the catalogue announce
    // their reload.
    QVERIFY(refreshed.count() >= 1);
    const StudentMap &custom = context.catalogue().customStudents();
    // Exactly one id: the imported students file replaces the old one, so student 100001 must be
    // gone and not merged in.
    QCOMPARE(custom.ids(), QList<qint64>({ 200002 }));
    QCOMPARE(custom.find(200002)->avatar, "NIY://face.png");
    const AvatarSource avatar = context.catalogue().avatarSource(200002);
    QCOMPARE(avatar.kind, AvatarSource::File);
    // The portable name is resolved against this home's picture folder, so the avatar can be shown
    // here.
    QVERIFY2(avatar.url.contains("/.wrenlet-ai/PictureCache/DIY/face.png"), qPrintable(avatar.url));
    QCOMPARE(context.catalogue().displayName(150, 0), "小五");
}

// Links in the source are passed over without counting as failures, which leaves the chat list as
// the one imported file. A link on the local side does count: the picture could not be written,
// giving one success and one failure.
void DataToolsTest::linksInTheImportAreNotFollowed_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("dialog");
    QTest::newRow("a file link pointing outside") << "file link"
                                                  << "完成/导入完成（1 个文件，老版本数据格式）";
    QTest::newRow("a folder link pointing outside") << "folder link"
                                                    << "完成/导入完成（1 个文件，老版本数据格式）";
    QTest::newRow("the source's picture folder is a link")
        << "picture link"
        << "完成/导入完成（1 个文件，老版本数据格式）";
    QTest::newRow("a local folder the import writes into is a link")
        << "local link"
        << "完成/部分导入完成（1 个文件成功，1 个失败），重启后生效";
}

// Places a link in the source or in the data folder, with its target outside both, and checks that
// nothing is read or written through it.
void DataToolsTest::linksInTheImportAreNotFollowed()
{
    QFETCH(QString, where);
    QFETCH(QString, dialog);
    TestHome home;
    DataHome data(home.path());
    const QString outside = home.path() + "/outside";
    TestHome::writeFile(outside + "/secret.txt", "secret");
    const QString from = home.path() + "/from";
    TestHome::writeFile(from + "/ChatTiles/ChatTilesGroups.json", "[]");
    if (where == "file link")
        link(outside + "/secret.txt", from + "/Users/NickName.json");
    else if (where == "folder link")
        link(outside, from + "/AIWorkspace");
    else if (where == "picture link")
        link(outside, from + "/PictureCache/Messages");
    if (where == "local link") {
        TestHome::writeFile(from + "/DIYemotion/100001/d.png", "diff");
        // The real folder has to go first, because a link cannot take a name that is in use.
        QVERIFY(QDir(data.root() + "/DIYemotion").removeRecursively());
        link(outside, data.root() + "/DIYemotion");
    }
    // Compared after the import: an equal tree means that nothing was added, changed or removed
    // behind the link.
    const QMap<QString, QByteArray> outsideBefore = treeOf(outside);
    data.folder = from;
    data.answers = { true };
    QCoro::waitFor(data.tools.importFlow());
    data.settle();

    QCOMPARE(data.lastMessage(), dialog);
    QCOMPARE(treeOf(outside), outsideBefore);
    // Looks for the content rather than for a file name, so a copy stored under some other name
    // would be found as well.
    for (const QByteArray &bytes : treeOf(data.root()))
        QVERIFY(!bytes.contains("secret"));
    QVERIFY(!QFileInfo(data.root() + "/Users/NickName.json").isSymLink());
    QVERIFY(!QFileInfo::exists(data.root() + "/AIWorkspace"));
    QVERIFY(!QFileInfo::exists(data.root() + "/PictureCache/Messages/secret.txt"));
}

// In each case the imported chats must win, whether an old list is still being saved around the
// import or the imported list is partly damaged.
void DataToolsTest::importNeverLosesTheSourceChats_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QStringList>("chats");
    QTest::newRow("a save of the old list is still queued when the import starts")
        << "queued save" << QStringList({ "新:n1,n2" });
    QTest::newRow("the old list is saved as the import starts")
        << "save during import" << QStringList({ "新:n1,n2" });
    QTest::newRow("a list broken in its second group keeps the first and a copy")
        << "broken second group" << QStringList({ "新:n1,n2" });
}

// Starts with the old list in memory and on disk, imports a new one, and then saves and reloads to
// see that the result lasts.
void DataToolsTest::importNeverLosesTheSourceChats()
{
    QFETCH(QString, situation);
    QFETCH(QStringList, chats);
    TestHome home;
    DataHome data(home.path());
    data.put("ChatTiles/ChatTilesGroups.json", chatListText({ { "旧", { "o1" } } }));
    data.chatList.reloadChatList();
    const QString from = home.path() + "/from";
    QByteArray list = chatListText({ { "新", { "n1", "n2" } } });
    // Cuts off the closing bracket and appends a second group. The text is still valid JSON, but
    // the chat in that group has a text as senderId and no id, so the group cannot be read.
    if (situation == "broken second group")
        list = list.chopped(1) + R"(,{"groupName":"坏","chatTiles":[{"senderId":"x"}]}])";
    TestHome::writeFile(from + "/ChatTiles/ChatTilesGroups.json", list);
    data.folder = from;
    data.answers = { true };
    QMetaObject::Connection saver;
    if (situation == "queued save") {
        // Neither call is awaited, so the old list may still be on its way to the file when the
        // import begins. If it were written after the import, it would overwrite the imported
        // list.
        data.chatList.saveInBackground();
        data.chatList.saveInBackground();
    } else if (situation == "save during import") {
        // The old list is saved again the moment the busy overlay shows.
        saver = connect(&data.ui, &Interaction::busyChanged, &data.chatList, [&] {
            // busyChanged also fires when the busy state ends; only its start is wanted here,
            // while the files are being copied.
            if (data.ui.busy())
                data.chatList.saveInBackground();
        });
    }
    LogCapture log;
    QCoro::waitFor(data.tools.importFlow());
    // In the other two cases the connection was never made, and disconnecting an empty one does
    // nothing.
    disconnect(saver);
    data.settle();

    QCOMPARE(tileIds(data.chatList), chats);
    if (situation == "broken second group") {
        // The copy must equal the source byte by byte, because the next save writes only the
        // readable group and the rest would be lost without it.
        QCOMPARE(TestHome::readFile(data.paths.chatListFile() + ".corrupt"), list);
        QVERIFY(log.hasPrefix("重新载入聊天列表失败: "));
    } else {
        QCOMPARE(data.get("ChatTiles/ChatTilesGroups.json"), list);
    }
    // What is read back survives the next save.
    QCoro::waitFor(data.chatList.saveChatList());
    data.chatList.reloadChatList();
    QCOMPARE(tileIds(data.chatList), chats);
}

// Fills every kind of store, exports it, deletes the old home and imports into a fresh one. Files,
// settings and chat list must come back as they were, except for the custom avatar, whose path
// becomes portable.
void DataToolsTest::roundTrip()
{
    TestHome home;
    const QString out = home.path() + "/usb";
    QDir().mkpath(out);
    // Declared outside the block because the origin is destroyed there, while its content is
    // needed for the comparison at the end.
    QMap<QString, QByteArray> originalTree;
    QByteArray originalSettings;
    QList<ChatTileGroup> originalGroups;
    QString originalRoot;
    {
        DataHome origin(home.path() + "/old");
        originalRoot = origin.root();
        origin.put("ChatTiles/ChatTilesGroups.json",
            chatListText({ { "默认分组", { "c1", "c2" } }, { "空组", {} } }, { { "c2", 100001 } }));
        origin.put("AIChat/c1.json", R"([{"senderId":1,"messageContentList":["老师好"]}])");
        origin.put("AIChat/c1_key.json", R"({"provider":"deepseek"})");
        origin.put("Messages/c2.json", legacyConversation(2));
        origin.put("PictureCache/Messages/c1/a.png", "chat picture");
        origin.put("PictureCache/Messages/top.png", "sent picture");
        origin.put("PictureCache/DIY/face.png", "custom face");
        origin.put("DIYemotion/100001/smile.png", "diff image");
        origin.put("Users/DIY.json", diyText(origin.root() + "/PictureCache/DIY/face.png"));
        origin.put("Users/NickName.json", R"({"150":{"0":"小五","1":"泳装"}})");
        origin.put("Users/Sensei.png", "teacher");
        origin.put("AIWorkspace/c1/notes.txt", "workspace");
        // One setting of each type, so that a type lost on the way through JSON would be noticed.
        QVERIFY(QCoro::waitFor(origin.store.setInt("themeIndex", 3)));
        QVERIFY(QCoro::waitFor(origin.store.setDouble("boxRadius", 6.0)));
        QVERIFY(QCoro::waitFor(origin.store.setBool("applyLandscape", false)));
        QVERIFY(QCoro::waitFor(origin.store.setStringList("normalBoxColor", { "1", "2", "3" })));
        QVERIFY(QCoro::waitFor(origin.store.setString("customGreetContent", "早上好")));
        origin.chatList.reloadChatList();
        originalGroups = origin.chatList.groups();
        originalSettings = origin.store.exportSettingsJson();
        originalTree = treeOf(origin.root());

        origin.folder = out;
        QCoro::waitFor(origin.tools.exportFlow());
        QCOMPARE(origin.toasts.last(), "导出完成");
    }
    // The old data folder and settings are gone; a fresh home imports the export.
    QVERIFY(QDir(home.path() + "/old").removeRecursively());

    DataHome fresh(home.path() + "/new");
    // Starts from empty settings, so the values compared later can only come from the import.
    QVERIFY(fresh.store.keys().isEmpty());
    fresh.folder = out;
    fresh.answers = { true, true };
    QCoro::waitFor(fresh.tools.importFlow());
    fresh.settle();

    // One more than the files of the old data folder: the settings snapshot that the export added
    // is imported and counted too.
    QCOMPARE(fresh.lastMessage(),
        QString("完成/导入完成（%1 个文件），设置及聊天记录重启后生效")
            .arg(originalTree.size() + 1));
    QCOMPARE(fresh.store.exportSettingsJson(), originalSettings);
    // 6.0 can be written as 6 in JSON and would then read back as a whole number, so the kind is
    // checked besides the value.
    QCOMPARE(fresh.store.kindOf("boxRadius"), SettingsStore::Kind::Double);
    QCOMPARE(fresh.chatList.groups(), originalGroups);

    const QMap<QString, QByteArray> tree = treeOf(fresh.root());
    for (auto it = originalTree.cbegin(); it != originalTree.cend(); ++it) {
        if (it.key() == "Users/DIY.json")
            continue;
        // value() gives an empty array for a missing file, which differs from the original
        // content, so a lost file fails here too.
        QCOMPARE(tree.value(it.key()), it.value());
    }
    // The custom student's avatar now names its picture portably, and the picture is there.
    QByteArray diy = tree.value("Users/DIY.json");
    QCOMPARE(avatarIn(diy), "NIY://face.png");
    QCOMPARE(tree.value("PictureCache/DIY/face.png"), QByteArray("custom face"));
    // With the old absolute path put back, the record must equal the original, so the avatar is
    // the only thing that the import changed.
    diy.replace("NIY://face.png", (originalRoot + "/PictureCache/DIY/face.png").toUtf8());
    QCOMPARE(QJsonDocument::fromJson(diy),
        QJsonDocument::fromJson(originalTree.value("Users/DIY.json")));

    QCoro::waitFor(fresh.tools.recomputeStatistics());
    QCOMPARE(fresh.tools.chatCount(), 2);
    // Both messages are the two turns of Messages/c2.json. The conversation in AIChat/c1.json does
    // not add to this figure.
    QCOMPARE(fresh.tools.messageCount(), 2);
}

// shownAt is the position that the page passes on. d1 really sits at 1, so 0 points at its
// neighbour k1 and must not lead to k1 being deleted.
void DataToolsTest::deleteChat_data()
{
    QTest::addColumn<bool>("confirmed");
    QTest::addColumn<int>("shownAt");
    QTest::addColumn<bool>("pictureFolderIsLink");
    QTest::newRow("confirmed") << true << 1 << false;
    QTest::newRow("declined") << false << 1 << false;
    QTest::newRow("the row moved while asking: found by its id") << true << 0 << false;
    QTest::newRow("a linked picture folder: the link goes, its target stays") << true << 1 << true;
}

// Deletes d1 beside a chat k1 that has files of the same kinds, so that a deletion reaching too
// far shows at once.
void DataToolsTest::deleteChat()
{
    QFETCH(bool, confirmed);
    QFETCH(int, shownAt);
    QFETCH(bool, pictureFolderIsLink);
    TestHome home;
    DataHome data(home.path());
    data.put("ChatTiles/ChatTilesGroups.json", chatListText({ { "组", { "k1", "d1" } } }));
    data.chatList.reloadChatList();
    data.put("Messages/d1.json", legacyConversation(3));
    data.put("AIChat/d1.json", "[]");
    data.put("AIChat/k1.json", "[]");
    data.put("PictureCache/Messages/k1/keep.png", "keep");
    data.put("PictureCache/Messages/top.png", "top");
    const QString outside = home.path() + "/outside";
    TestHome::writeFile(outside + "/mine.png", "mine");
    // The link points to a folder with a file in it. Deleting through the link would remove
    // mine.png, which has nothing to do with the chat.
    if (pictureFolderIsLink)
        link(outside, data.root() + "/PictureCache/Messages/d1");
    else
        data.put("PictureCache/Messages/d1/sub/p.png", "p");
    // Sets the figure to 3 beforehand, so that the 0 at the end proves a new computation by the
    // flow and not a value that was never filled.
    QCoro::waitFor(data.tools.recomputeStatistics());
    QCOMPARE(data.tools.messageCount(), 3);

    data.answers = { confirmed };
    QCoro::waitFor(data.tools.deleteChatFlow("d1", 0, shownAt));
    data.settle();

    QCOMPARE(data.questionTitles(), QStringList({ "confirm:删除聊天" }));
    QCOMPARE(data.asked.at(0).text, "确定删除该聊天及其所有消息记录吗？");
    QCOMPARE(tileIds(data.chatList), QStringList({ confirmed ? "组:k1" : "组:k1,d1" }));
    QCOMPARE(data.toasts, confirmed ? QStringList({ "已删除" }) : QStringList());
    QCOMPARE(data.has("Messages/d1.json"), !confirmed);
    QCOMPARE(data.has("AIChat/d1.json"), !confirmed);
    // exists() follows a link and says no when the target is missing; asking isSymLink() as well
    // also catches a link that was left behind.
    QCOMPARE(QFileInfo(data.root() + "/PictureCache/Messages/d1").exists()
            || QFileInfo(data.root() + "/PictureCache/Messages/d1").isSymLink(),
        !confirmed);
    QVERIFY(data.has("PictureCache/Messages/k1/keep.png"));
    // This picture lies directly in the shared folder and in no chat's own, so deleting one chat
    // must not touch it.
    QVERIFY(data.has("PictureCache/Messages/top.png"));
    QVERIFY(data.has("AIChat/k1.json"));
    QCOMPARE(TestHome::readFile(outside + "/mine.png"), QByteArray("mine"));
    if (confirmed) {
        QCOMPARE(data.tools.chatCount(), 1);
        QCOMPARE(data.tools.messageCount(), 0);
        QVERIFY(data.get("ChatTiles/ChatTilesGroups.json").contains("k1"));
        QVERIFY(!data.get("ChatTiles/ChatTilesGroups.json").contains("d1"));
    }
}

// Two questions guard the clearing, and both need a yes. A no to the first ends the flow, so the
// second is never asked.
void DataToolsTest::clearAll_data()
{
    QTest::addColumn<QVariantList>("answers");
    QTest::addColumn<QStringList>("questions");
    QTest::addColumn<bool>("cleared");
    const QStringList both { "confirm:清空所有消息", "confirm:再次确认" };
    QTest::newRow("both confirmed") << QVariantList { true, true } << both << true;
    QTest::newRow("second declined") << QVariantList { true, false } << both << false;
    QTest::newRow("first declined: no second question")
        << QVariantList { false } << QStringList({ both[0] }) << false;
}

// Mixes files that clearing must remove with neighbours that it must keep, to pin down how far it
// reaches in each folder.
void DataToolsTest::clearAll()
{
    QFETCH(QVariantList, answers);
    QFETCH(QStringList, questions);
    QFETCH(bool, cleared);
    TestHome home;
    DataHome data(home.path());
    data.put("ChatTiles/ChatTilesGroups.json",
        chatListText({ { "一", { "c1" } }, { "二", { "c2", "c3" } }, { "空", {} } }));
    data.chatList.reloadChatList();
    data.put("Messages/c1.json", legacyConversation(2));
    data.put("Messages/stray.json", legacyConversation(1));
    data.put("Messages/sub/kept.json", "[]");
    data.put("AIChat/c2.json", "[]");
    data.put("AIChat/c2_key.json", "{}");
    data.put("AIChat/other.json", "[]");
    data.put("PictureCache/Messages/top.png", "top");
    data.put("PictureCache/Messages/c2/p.png", "p");
    data.put("PictureCache/DIY/face.png", "face");

    data.answers = answers;
    QCoro::waitFor(data.tools.clearAllFlow());
    data.settle();

    QCOMPARE(data.questionTitles(), questions);
    QCOMPARE(data.asked.at(0).text, "确定清空所有聊天记录？此操作不可恢复！");
    if (questions.size() > 1)
        QCOMPARE(data.asked.at(1).text, "真的要清空所有消息吗？所有聊天和图片都会被删除！");
    if (!cleared) {
        // A refusal at either question leaves the chats and files alone and shows no toast.
        QCOMPARE(tileIds(data.chatList), QStringList({ "一:c1", "二:c2,c3", "空:" }));
        QVERIFY(data.has("Messages/c1.json"));
        QVERIFY(data.toasts.isEmpty());
        return;
    }
    QCOMPARE(data.toasts, QStringList({ "已清空所有消息" }));
    QCOMPARE(tileIds(data.chatList), QStringList({ "一:", "二:", "空:" }));
    // Read again from the file, so the chats are gone on disk and not only in memory. The groups
    // themselves stay, even the one that was empty before.
    data.chatList.reloadChatList();
    QCOMPARE(tileIds(data.chatList), QStringList({ "一:", "二:", "空:" }));
    QVERIFY(!data.has("Messages/c1.json"));
    // Messages is cleared of the files directly in it, listed in a chat group or not, while its
    // sub-folder is left alone.
    QVERIFY(!data.has("Messages/stray.json"));
    QVERIFY(data.has("Messages/sub/kept.json"));
    // AIChat is handled by chat id: c2 is in the list and its conversation goes, while its key
    // file and the conversation of an unlisted chat stay.
    QVERIFY(!data.has("AIChat/c2.json"));
    QVERIFY(data.has("AIChat/c2_key.json"));
    QVERIFY(data.has("AIChat/other.json"));
    // The picture folder is emptied, sub-folders and hidden files included, but the folder itself
    // must remain.
    QVERIFY(QFileInfo(data.root() + "/PictureCache/Messages").isDir());
    QCOMPARE(QDir(data.root() + "/PictureCache/Messages")
                 .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList());
    QVERIFY(data.has("PictureCache/DIY/face.png"));
    QCOMPARE(data.tools.chatCount(), 0);
    QCOMPARE(data.tools.messageCount(), 0);
}

void DataToolsTest::resetSettings_data()
{
    QTest::addColumn<bool>("confirmed");
    QTest::addColumn<bool>("storeBroken");
    QTest::addColumn<QStringList>("toasts");
    QTest::newRow("confirmed") << true << false << QStringList({ "配置已重置, 重启后生效" });
    QTest::newRow("declined") << false << false << QStringList();
    QTest::newRow("the store cannot be written")
        << true << true << QStringList({ "配置重置失败, 重启后生效" });
}

// Resets the settings with and without consent, and once with a settings file that cannot be
// written.
void DataToolsTest::resetSettings()
{
    QFETCH(bool, confirmed);
    QFETCH(bool, storeBroken);
    QFETCH(QStringList, toasts);
    TestHome home;
    DataHome data(home.path());
    QVERIFY(QCoro::waitFor(data.store.setInt("themeIndex", 3)));
    // A plain file takes the place of the folder that held the settings, so neither the file nor
    // its folder can be created again.
    if (storeBroken) {
        const QString folder = QFileInfo(data.store.filePath()).absolutePath();
        QVERIFY(QDir(folder).removeRecursively());
        TestHome::writeFile(folder, "not a folder");
    }
    data.answers = { confirmed };
    QCoro::waitFor(data.tools.resetFlow());
    QCOMPARE(data.questionTitles(), QStringList({ "confirm:重置配置文件" }));
    QCOMPARE(data.asked.at(0).text, "确定重置所有设置？此操作不可恢复！");
    QCOMPARE(data.toasts, toasts);
    // The value is gone from memory after a yes even if writing failed; only the toast tells the
    // two cases apart.
    QCOMPARE(data.store.contains("themeIndex"), !confirmed);
    if (confirmed && !storeBroken) {
        // A second store on the same path sees only what was written, so an empty result shows
        // that the reset reached the disk.
        SettingsStore reread(data.store.filePath());
        QVERIFY(reread.load());
        QVERIFY(reread.keys().isEmpty());
    }
}

// Runs with a QCoreApplication, so no display is needed; the event loop is still there for the
// coroutines, timers and polling comparisons.
QTEST_GUILESS_MAIN(DataToolsTest)
#include "tst_datatools.moc"
