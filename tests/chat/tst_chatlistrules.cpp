// The rules behind the chat list screen and the student picker, without a screen: the
// questions and toasts of the menus, new AI chats in both layouts, the celebration code,
// and the picker's search and filters.
#include "support/testhome.h"

#include "app/appcontext.h"
#include "app/startup.h"
#include "chat/chatlistcontroller.h"
#include "students/studentpickermodel.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

namespace {

// Uses the uid as name and title as well, so an untouched tile reads "a1/a1/1" in savedOutline():
// uid, title, then the default unread count of 1.
ChatTile tile(const QString &uid, qint64 sender = 201, qint64 unread = 1)
{
    ChatTile t;
    t.senderId = sender;
    t.chatTileUID = uid;
    t.chatTileName = uid;
    t.tileTitle = uid;
    t.tileSubtitle = QStringLiteral("老师好");
    t.unreadNum = unread;
    return t;
}

// The last two numbers go into characterData, where the picker's attack and armour filters find
// them. A release of 0 stands for a released student in the picker tests.
EStudent student(qint64 id, const QJsonObject &family, const QJsonObject &given, qint64 release = 0,
    qint64 school = 0, int bullet = 0, int defence = 0)
{
    EStudent s;
    s.id = id;
    s.familyName = family;
    s.givenName = given;
    s.release = release;
    s.school = school;
    s.characterData = QJsonObject { { "bullet", bullet }, { "defence", defence } };
    return s;
}

/// The application's objects on a temporary data folder. Questions are answered from
/// `answers` in order (nothing once they are spent) and recorded with their kind.
struct RulesFixture {
    // Declared before the context because members are built in this order: the context takes its
    // paths from the home, and the folder outlives the context on the way out.
    TestHome home;
    AppContext context { home.dataPaths(), home.settingsFile() };
    QList<QVariant> answers;
    QStringList asked; ///< "kind|title|text"
    QStringList toasts;

    // The settings are loaded in a coroutine, and waitFor() runs the event loop until it has
    // finished. Folders, settings and responder are all in place before a test asks anything.
    RulesFixture()
    {
        Startup::prepareFolders(context.paths());
        QCoro::waitFor(context.loadSettings());
        // Stands in for the dialogs. A missing title or text becomes an empty part, as in
        // "pickStudent||", and an invalid QVariant is what a test uses for a dialog closed without
        // an answer.
        context.ui().setResponder([this](const QString &kind, const QVariantMap &params) {
            asked << kind + "|" + params.value("title").toString() + "|"
                    + params.value("text").toString();
            return answers.isEmpty() ? QVariant() : answers.takeFirst();
        });
        QObject::connect(&context.ui(), &Interaction::toastRequested,
            [this](const QString &text) { toasts << text; });
        // One known student is enough for the chat tests; the new AI chat takes its title from the
        // given name stored here.
        StudentMap main;
        main.insert(student(201, { { "nm", "望月" }, { "cn", "望月" }, { "en", "Mochizuki" } },
            { { "nm", "真瑠" }, { "cn", "真瑠" }, { "en", "Maru" } }));
        context.catalogue().replaceGameCharacters(main, {});
    }
    // Runs before the members are destroyed, so the context shuts down while the temporary folder
    // still exists.
    ~RulesFixture() { context.shutdown(); }

    // Goes through the real file format: the groups are encoded, written and loaded back. Each
    // tile also gets a conversation file with an empty array, so that a deletion has something to
    // remove.
    void loadGroups(const QList<ChatTileGroup> &groups)
    {
        QVERIFY(TestHome::writeFile(context.paths().chatListFile(), ChatListFile::encode(groups)));
        QVERIFY(context.chatList().loadChatList());
        for (const ChatTileGroup &group : groups)
            for (const ChatTile &t : group.chatTiles)
                QVERIFY(TestHome::writeFile(context.paths().conversationFile(t.chatTileUID), "[]"));
    }
    ChatListController &controller() { return context.chatListController(); }
    ChatListStore &store() { return context.chatList(); }
    /// The chat list as saved: "group:uid/title/unread,…|group:…".
    QString savedOutline()
    {
        // Saving happens in the background; without this wait the file could still hold the state
        // before the last change.
        context.writer().waitForIdle();
        const QJsonArray groups
            = QJsonDocument::fromJson(TestHome::readFile(context.paths().chatListFile())).array();
        QStringList out;
        for (const QJsonValue &g : groups) {
            QStringList tiles;
            for (const QJsonValue &t : g["chatTiles"].toArray())
                tiles << t["chatTileUID"].toString() + "/" + t["tileTitle"].toString() + "/"
                        + QString::number(t["unreadNum"].toInteger());
            out << g["groupName"].toString() + ":" + tiles.join(",");
        }
        return out.join("|");
    }
};

} // namespace

class ChatListRulesTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void chatMenuFields_data();
    void chatMenuFields();
    void birthdayRows();
    void groupDeleteAsksThreeTimes_data();
    void groupDeleteAsksThreeTimes();
    void chatDelete_data();
    void chatDelete();
    void moveChatSaysSo();
    void newGroupDialog_data();
    void newGroupDialog();
    void newAiChat_data();
    void newAiChat();
    void celebrationTaps();
    void celebrationCode_data();
    void celebrationCode();

    void pickerSearch_data();
    void pickerSearch();
    void pickerFilters_data();
    void pickerFilters();
    void pickerFilterDialogFlow();
    void pickerFilterRows();
};

void ChatListRulesTest::chatMenuFields_data()
{
    // Both fields are the raw text of the menu, and "saved" is the tile as savedOutline() prints
    // it, without the group name.
    QTest::addColumn<QString>("unreadField");
    QTest::addColumn<QString>("titleField");
    QTest::addColumn<QString>("saved");
    QTest::newRow("number and title") << "12"
                                      << "新标题"
                                      << "c/新标题/12";
    QTest::newRow("empty title gives 未输入标题") << "3"
                                                  << ""
                                                  << "c/未输入标题/3";
    QTest::newRow("letters as unread count give 0") << "abc"
                                                    << "t"
                                                    << "c/t/0";
    // The text has to be a number as a whole. The leading 5 is not picked out.
    QTest::newRow("a number with letters gives 0") << "5a"
                                                   << "t"
                                                   << "c/t/0";
    QTest::newRow("empty unread count gives 0") << ""
                                                << "t"
                                                << "c/t/0";
    // Nothing clamps the count at zero, so the minus sign survives the trip through the file.
    QTest::newRow("negative count kept") << "-4"
                                         << "t"
                                         << "c/t/-4";
    QTest::newRow("blanks around the number") << " 7 "
                                              << "t"
                                              << "c/t/7";
    // The fallback title is for an empty field alone. The blank is neither trimmed nor replaced,
    // unlike the blanks around a number above.
    QTest::newRow("a blank title is a title") << "1"
                                              << " "
                                              << "c/ /1";
}

void ChatListRulesTest::chatMenuFields()
{
    QFETCH(QString, unreadField);
    QFETCH(QString, titleField);
    QFETCH(QString, saved);
    RulesFixture f;
    // The tile starts with 9 unread messages, so a saved 0 shows that unreadable input overwrites
    // the old count instead of leaving it.
    f.loadGroups({ { "G", { tile("c", 201, 9) } } });
    f.controller().applyChatMenu(0, 0, unreadField, titleField);
    QCOMPARE(f.savedOutline(), "G:" + saved);
}

void ChatListRulesTest::birthdayRows()
{
    RulesFixture f;
    // Attached before the catalogue is replaced, or the signal would have passed already.
    QSignalSpy changed(&f.controller(), &ChatListController::birthdaysChanged);
    StudentMap main = f.context.catalogue().mainCatalogue();
    main.insert(student(202, { { "nm", "雾岛" } }, { { "nm", "阿纱" }, { "cn", "阿纱" } }));
    // The second argument pairs a student with the days left: 3 gives the countdown text and 0 the
    // one for today. 202 comes first in it and in the rows, although 201 entered the student map
    // first.
    f.context.catalogue().replaceGameCharacters(main, { { 202, 3 }, { 201, 0 } });
    // Requires at least one signal and leaves open how many the replacement sends.
    QVERIFY(!changed.isEmpty());
    const QVariantList rows = f.controller().birthdays();
    QCOMPARE(rows.size(), 2);
    QStringList shown;
    for (const QVariant &row : rows) {
        const QVariantMap m = row.toMap();
        // The text parts are passed in one arg() call, so a percent sign in a name would not be
        // taken for a placeholder.
        shown << QString("%1 %2 %3 %4")
                     .arg(m["studentId"].toLongLong())
                     .arg(m["name"].toString(), m["text"].toString(),
                         m["today"].toBool() ? "true" : "false");
    }
    // The catalogue's order, display names with skin 0.
    QCOMPARE(shown,
        QStringList({ "202 阿纱 距离她的生日还有3天 false", "201 真瑠 今天是她的生日哦！ true" }));
}

void ChatListRulesTest::groupDeleteAsksThreeTimes_data()
{
    QTest::addColumn<QVariantList>("answers");
    // The number of dialogs shown before the flow ends. The first answer that is not yes is the
    // last question asked.
    QTest::addColumn<int>("questions");
    QTest::addColumn<bool>("deleted");
    QTest::newRow("three yeses delete") << QVariantList { true, true, true } << 3 << true;
    QTest::newRow("no at the third keeps the group")
        << QVariantList { true, true, false } << 3 << false;
    QTest::newRow("no at the first stops at once") << QVariantList { false } << 1 << false;
    // An invalid QVariant, as when the dialog is dismissed, has to count as a no.
    QTest::newRow("closing the second dialog is no")
        << QVariantList { true, QVariant() } << 2 << false;
}

void ChatListRulesTest::groupDeleteAsksThreeTimes()
{
    QFETCH(QVariantList, answers);
    QFETCH(int, questions);
    QFETCH(bool, deleted);
    RulesFixture f;
    // Group 1 is the one to be deleted. It has two chats, so the check on "b2" shows that the
    // deletion goes beyond the first.
    f.loadGroups({ { "A", { tile("a1") } }, { "B", { tile("b1"), tile("b2") } } });
    f.answers = answers;
    // The method is a coroutine; waitFor() runs it to its end, the dialogs being answered by the
    // fixture, and hands over its result.
    QCOMPARE(QCoro::waitFor(f.controller().deleteGroupWithQuestions(1)), deleted);
    const QStringList all {
        "confirm|警告|老师，您点击了删除按钮，是否删除分组？",
        "confirm|警告|老师，您点击了删除按钮，是否真的要删除分组？",
        "confirm|警告|老师，您点击了删除按钮，是否真的真的要删除分组？",
    };
    // The three texts differ slightly, so this also checks their order. With one question
    // expected, mid(0, 1) leaves the first text alone.
    QCOMPARE(f.asked, all.mid(0, questions));
    QCOMPARE(
        f.savedOutline(), deleted ? QString("A:a1/a1/1") : QString("A:a1/a1/1|B:b1/b1/1,b2/b2/1"));
    // The conversation files must go together with the group and stay when it stays. The file of
    // "a1" in the other group is checked in both cases.
    QCOMPARE(QFile::exists(f.context.paths().conversationFile("b2")), !deleted);
    QVERIFY(QFile::exists(f.context.paths().conversationFile("a1")));
}

void ChatListRulesTest::chatDelete_data()
{
    QTest::addColumn<QVariant>("answer");
    // Decides whether the chat has a picture folder at all, since the toast about deleting
    // pictures must not appear without one.
    QTest::addColumn<bool>("withPictures");
    QTest::newRow("yes with a picture folder") << QVariant(true) << true;
    QTest::newRow("yes without a picture folder") << QVariant(true) << false;
    QTest::newRow("no keeps everything") << QVariant(false) << true;
    QTest::newRow("closed dialog keeps everything") << QVariant() << true;
}

void ChatListRulesTest::chatDelete()
{
    QFETCH(QVariant, answer);
    QFETCH(bool, withPictures);
    RulesFixture f;
    f.loadGroups({ { "G", { tile("keep"), tile("gone") } } });
    // The path is kept from before the deletion, so the checks afterwards look at the same place.
    const QString folder = f.context.paths().chatPictureFolder("gone");
    if (withPictures) {
        QVERIFY(TestHome::writeFile(folder + "/a.png", "x"));
        // A name with a leading dot is hidden on Unix, and QDir leaves hidden files out unless
        // told otherwise. This file makes sure they are deleted too.
        QVERIFY(TestHome::writeFile(folder + "/.b.webp", "x"));
        QVERIFY(TestHome::writeFile(folder + "/sub/c.png", "x"));
    }
    // A picture of the neighbouring chat, which has to survive in every row.
    QVERIFY(TestHome::writeFile(f.context.paths().chatPictureFolder("keep") + "/k.png", "x"));
    // Created after the fixture has loaded, so it counts the changes made by the deletion and none
    // from the set-up.
    QSignalSpy busy(&f.context.ui(), &Interaction::busyChanged);
    f.answers = { answer };
    // An invalid QVariant converts to false, so the closed dialog shares its expectations with the
    // plain no.
    const bool yes = answer.toBool();

    QCOMPARE(QCoro::waitFor(f.controller().deleteChatWithQuestion(0, 1)), yes);
    QCOMPARE(f.asked, QStringList { "confirm|警告！|老师点击了删除按钮，是否要删除该聊天呢？" });
    QCOMPARE(
        f.savedOutline(), yes ? QString("G:keep/keep/1") : QString("G:keep/keep/1,gone/gone/1"));
    QCOMPARE(QFile::exists(f.context.paths().conversationFile("gone")), !yes);
    QCOMPARE(f.toasts.contains("正在删除该聊天记录下的所有图片"), yes && withPictures);
    // Files directly inside the folder go; sub-folders and the folder itself stay.
    if (withPictures) {
        QCOMPARE(QFile::exists(folder + "/a.png"), !yes);
        QCOMPARE(QFile::exists(folder + "/.b.webp"), !yes);
        QVERIFY(QFile::exists(folder + "/sub/c.png"));
    }
    QVERIFY(QFile::exists(f.context.paths().chatPictureFolder("keep") + "/k.png"));
    // The overlay shows while deleting and is gone afterwards.
    QCOMPARE(busy.size(), yes ? 2 : 0);
    QVERIFY(!f.context.ui().busy());
}

void ChatListRulesTest::moveChatSaysSo()
{
    RulesFixture f;
    f.loadGroups({ { "A", { tile("a1"), tile("a2") } }, { "B", {} } });
    // Moves the first chat of group 0 to group 1, which leaves "a2" at position 0 of group 0.
    f.controller().moveChatTo(0, 0, 1);
    QCOMPARE(f.toasts, QStringList { "转移分组成功" });
    // There is no group 5. The call must neither move "a2" nor show the toast again, so the number
    // of toasts stays at 1.
    f.controller().moveChatTo(0, 0, 5);
    QCOMPARE(f.toasts.size(), 1);
    QCOMPARE(f.savedOutline(), QString("A:a2/a2/1|B:a1/a1/1"));
}

void ChatListRulesTest::newGroupDialog_data()
{
    QTest::addColumn<QVariant>("answer");
    QTest::addColumn<QString>("saved");
    QTest::addColumn<QStringList>("toasts");
    QTest::newRow("a name adds a group") << QVariant("新分组") << "A:|新分组:" << QStringList();
    QTest::newRow("an empty field adds nothing") << QVariant("") << "A:" << QStringList();
    QTest::newRow("closing adds nothing") << QVariant() << "A:" << QStringList();
    QTest::newRow("a taken name is refused")
        << QVariant("A") << "A:" << QStringList { "该组名已存在" };
    // Names are compared as they were typed. "A " is not trimmed to "A" and so does not count as
    // taken.
    QTest::newRow("a trailing blank makes another name")
        << QVariant("A ") << "A:|A :" << QStringList();
}

void ChatListRulesTest::newGroupDialog()
{
    QFETCH(QVariant, answer);
    QFETCH(QString, saved);
    QFETCH(QStringList, toasts);
    RulesFixture f;
    f.loadGroups({ { "A", {} } });
    f.answers = { answer };
    QCoro::waitFor(f.controller().addGroupWithDialog());
    // The dialog has a title and no text, hence the bar at the end. It is asked in every row, even
    // when nothing comes of it.
    QCOMPARE(f.asked, QStringList { "input|请输入分组名|" });
    QCOMPARE(f.toasts, toasts);
    // Saves explicitly, so the file is written from the store in the rows that add nothing as well
    // and the outline shows the real state.
    f.store().saveInBackground();
    QCOMPARE(f.savedOutline(), saved);
}

void ChatListRulesTest::newAiChat_data()
{
    // A selection of -1 means that no group is open, and a targetGroup of -1 that no chat may be
    // created. An empty toast stands for no toast at all.
    QTest::addColumn<bool>("landscape");
    QTest::addColumn<int>("groups");
    QTest::addColumn<int>("selected");
    QTest::addColumn<QVariant>("picked");
    QTest::addColumn<QString>("toast");
    QTest::addColumn<bool>("pickerOpened");
    QTest::addColumn<int>("targetGroup");

    // The missing group is reported before the picker opens, so the answer 201 is never used. The
    // same holds for the next row.
    QTest::newRow("portrait without a selected group")
        << false << 2 << -1 << QVariant(201) << "未选择分组，请展开任意分组" << false << -1;
    QTest::newRow("landscape without groups")
        << true << 0 << -1 << QVariant(201) << "暂无分组，请先创建分组" << false << -1;
    // The same groups and selection as in the portrait row above, but landscape falls back to
    // group 0 instead of refusing.
    QTest::newRow("landscape without a selection uses the first group")
        << true << 2 << -1 << QVariant(201) << "" << true << 0;
    QTest::newRow("portrait adds to the open group")
        << false << 2 << 1 << QVariant(201) << "" << true << 1;
    QTest::newRow("landscape keeps the open group")
        << true << 2 << 1 << QVariant(201) << "" << true << 1;
    // The picker was opened and closed without a choice: no chat, and no toast either.
    QTest::newRow("leaving the picker adds nothing")
        << false << 2 << 1 << QVariant() << "" << true << -1;
    QTest::newRow("the anonymous student can be chosen")
        << false << 1 << 0 << QVariant(99) << "" << true << 0;
}

void ChatListRulesTest::newAiChat()
{
    QFETCH(bool, landscape);
    QFETCH(int, groups);
    QFETCH(int, selected);
    QFETCH(QVariant, picked);
    QFETCH(QString, toast);
    QFETCH(bool, pickerOpened);
    QFETCH(int, targetGroup);
    RulesFixture f;
    // Makes sure the student with id 99 exists before a row picks it, since the new chat needs its
    // name for the title.
    f.context.catalogueLoader().ensureAnonymousStudent();
    QList<ChatTileGroup> list;
    for (int g = 0; g < groups; ++g)
        list.append({ "G" + QString::number(g), {} });
    f.loadGroups(list);
    // Skipped for -1, which leaves the store as it is after loading.
    if (selected >= 0)
        f.store().selectGroup(selected);
    f.answers = { picked };

    const QString id = QCoro::waitFor(f.controller().startNewAiChat(landscape));
    QCOMPARE(f.toasts, toast.isEmpty() ? QStringList() : QStringList { toast });
    // Opening the picker is recorded like any other question. It carries neither title nor text,
    // so both parts stay empty.
    QCOMPARE(f.asked, pickerOpened ? QStringList { "pickStudent||" } : QStringList());
    // The returned id is empty exactly when no chat was created, which is how a caller can tell
    // the two apart.
    QCOMPARE(id.isEmpty(), targetGroup < 0);
    // The conversation file is written in the background and is read further down.
    f.context.writer().waitForIdle();
    for (int g = 0; g < groups; ++g) {
        const auto &tiles = f.store().groups().at(g).chatTiles;
        // Checked for every group, so a chat that landed in the wrong one is found as well.
        QCOMPARE(tiles.size(), g == targetGroup ? 1 : 0);
        if (g != targetGroup)
            continue;
        QCOMPARE(tiles.first().chatTileUID, id);
        QCOMPARE(tiles.first().senderId, picked.toLongLong());
        // The title is the student's name followed by " (AI)"; for 201 that is the given name from
        // the fixture.
        QCOMPARE(tiles.first().tileTitle,
            picked.toLongLong() == 201 ? QString("真瑠 (AI)") : QString("？？？ (AI)"));
        // A new chat starts with a conversation file holding an empty array, not with a missing
        // file.
        QCOMPARE(TestHome::readFile(f.context.paths().conversationFile(id)), QByteArray("[]"));
    }
}

void ChatListRulesTest::celebrationTaps()
{
    RulesFixture f;
    QList<int> opened;
    // Eighteen taps cover two rounds, showing that the count starts again after the ninth and does
    // not fire on each tap from there.
    for (int tap = 1; tap <= 18; ++tap) {
        if (f.controller().celebrationTap())
            opened << tap;
    }
    QCOMPARE(opened, QList<int>({ 9, 18 }));
    // A new portrait page starts counting again.
    for (int tap = 0; tap < 5; ++tap)
        f.controller().celebrationTap();
    // Without the reset the five taps above would still count and the fourth tap below would open
    // it (5 + 4 = 9).
    f.controller().resetCelebrationTaps();
    for (int tap = 1; tap <= 8; ++tap)
        QVERIFY(!f.controller().celebrationTap());
    QVERIFY(f.controller().celebrationTap());
}

void ChatListRulesTest::celebrationCode_data()
{
    // Empty means that the setting is left alone, so the built-in code applies.
    QTest::addColumn<QString>("configured");
    QTest::addColumn<QString>("entered");
    QTest::addColumn<bool>("right");
    QTest::newRow("default code") << ""
                                  << "7306" << true;
    QTest::newRow("wrong code") << ""
                                << "1234" << false;
    QTest::newRow("empty field") << ""
                                 << "" << false;
    // The input is not trimmed, so a blank at the end makes the code wrong.
    QTest::newRow("the code with a blank") << ""
                                           << "7306 " << false;
    // The zeros in front are part of the code, as both sides are handled as text.
    QTest::newRow("configured code") << "0042"
                                     << "0042" << true;
    // A configured code replaces the default; it is not accepted in addition.
    QTest::newRow("default after another was configured") << "0042"
                                                          << "7306" << false;
}

void ChatListRulesTest::celebrationCode()
{
    QFETCH(QString, configured);
    QFETCH(QString, entered);
    QFETCH(bool, right);
    RulesFixture f;
    // Waits until the setting is stored, so the check below sees the configured code.
    if (!configured.isEmpty())
        QVERIFY(QCoro::waitFor(f.context.settings().setAndStore("celebrationCode", configured)));
    QCOMPARE(f.controller().checkCelebrationCode(entered), right);
    QCOMPARE(f.toasts, right ? QStringList() : QStringList { "密码错误" });
}

namespace {

/// A picker over three game characters, the anonymous student and two custom students.
struct PickerFixture {
    // The picker comes last because it is given a catalogue owned by the context. It is destroyed
    // first, while that catalogue still exists.
    TestHome home;
    AppContext context { home.dataPaths(), home.settingsFile() };
    StudentPickerModel picker;

    PickerFixture()
    {
        QCoro::waitFor(context.loadSettings());
        StudentMap main;
        // The numbers after the names are release, school, bullet and defence, here 0, 0, 0 and 3.
        // This student has names in all five languages, which the search rows make use of.
        main.insert(student(201,
            { { "nm", "望月" }, { "cn", "望月" }, { "en", "Mochizuki" }, { "kr", "모치즈키" },
                { "jp", "モチヅキ" } },
            { { "nm", "真瑠" }, { "cn", "真瑠" }, { "en", "Maru" }, { "jp", "マル" } }, 0, 0, 0,
            3));
        main.insert(student(202, { { "nm", "雾岛" }, { "cn", "雾岛" }, { "en", "Kirishima" } },
            { { "nm", "阿纱" }, { "cn", "阿纱" }, { "en", "Asa" } }, 4, 1, 2, 1));
        // Has no family name and no "cn" entry, so the search must cope with empty and missing
        // names.
        main.insert(student(203, { { "nm", "" }, { "en", "" } },
            { { "nm", "音奈千" }, { "en", "Nenachi" } }, 0, 1, 4, 4));
        // Inserted last, which is why 99 stands at the end of the expected lists.
        main.insert(context.catalogue().anonymousStudent());
        context.catalogue().replaceGameCharacters(main, {});
        // Custom students are kept apart from the game characters and come out of customList(),
        // never mixed into the built-in one.
        context.catalogue().insertCustomStudents({ EStudent::custom(100001, "", "Mochi", ""),
            EStudent::custom(100002, "自定", "学生", "") });
        // Connected once the catalogue is complete, so the lists are filled without a further
        // reload.
        picker.setCatalogue(&context.catalogue());
    }
    QList<qint64> builtIn() { return picker.builtInList()->ids(); }
    QList<qint64> custom() { return picker.customList()->ids(); }
};

} // namespace

void ChatListRulesTest::pickerSearch_data()
{
    QTest::addColumn<QString>("q");
    QTest::addColumn<QList<qint64>>("builtIn");
    QTest::addColumn<QList<qint64>>("custom");
    // Both lists are in the order in which the students were inserted, and the comparisons depend
    // on that order.
    QTest::newRow("empty text lists everyone, the anonymous student too")
        << "" << QList<qint64> { 201, 202, 203, 99 } << QList<qint64> { 100001, 100002 };
    QTest::newRow("english family name while the display language is chinese")
        << "Mochizuki" << QList<qint64> { 201 } << QList<qint64> {};
    // Part of a name is enough: the text is the beginning of the Korean family name of 201.
    QTest::newRow("korean family name") << "모치" << QList<qint64> { 201 } << QList<qint64> {};
    QTest::newRow("japanese given name") << "マル" << QList<qint64> { 201 } << QList<qint64> {};
    // One search serves both tabs: it finds the family name of 201 and the given name of the
    // custom student 100001.
    QTest::newRow("both tabs") << "Mochi" << QList<qint64> { 201 } << QList<qint64> { 100001 };
    QTest::newRow("case-sensitive") << "mochizuki" << QList<qint64> {} << QList<qint64> {};
    QTest::newRow("custom family name") << "自定" << QList<qint64> {} << QList<qint64> { 100002 };
    QTest::newRow("given name only student") << "Nena" << QList<qint64> { 203 } << QList<qint64> {};
    // The anonymous student is found by the name it shows, like the others.
    QTest::newRow("anonymous by its name") << "？？？" << QList<qint64> { 99 } << QList<qint64> {};
    QTest::newRow("nothing") << "Zz" << QList<qint64> {} << QList<qint64> {};
}

void ChatListRulesTest::pickerSearch()
{
    QFETCH(QString, q);
    QFETCH(QList<qint64>, builtIn);
    QFETCH(QList<qint64>, custom);
    PickerFixture f;
    f.picker.search(q);
    QCOMPARE(f.builtIn(), builtIn);
    QCOMPARE(f.custom(), custom);
}

void ChatListRulesTest::pickerFilters_data()
{
    // The columns are positions in the choice lists, where 0 means everything. A position n
    // therefore stands for the stored value n - 1: attack 3 finds bullet 2, which is student 202,
    // and armour 4 finds defence 3, which is 201.
    QTest::addColumn<int>("release");
    QTest::addColumn<int>("school");
    QTest::addColumn<int>("attack");
    QTest::addColumn<int>("armour");
    QTest::addColumn<QList<qint64>>("passing");
    // 201: released, school 0, bullet 0, defence 3; 202: not released, school 1, bullet 2,
    // defence 1; 203: released, school 1, bullet 4, defence 4; 99: not released, no data.
    QTest::newRow("no filter") << 0 << 0 << 0 << 0 << QList<qint64> { 201, 202, 203, 99 };
    QTest::newRow("已实装") << 1 << 0 << 0 << 0 << QList<qint64> { 201, 203 };
    // Student 202 has a release of 4, so a value other than 0 counts as not released.
    QTest::newRow("未实装") << 2 << 0 << 0 << 0 << QList<qint64> { 202, 99 };
    QTest::newRow("second school") << 0 << 2 << 0 << 0 << QList<qint64> { 202, 203 };
    QTest::newRow("神秘") << 0 << 0 << 3 << 0 << QList<qint64> { 202 };
    QTest::newRow("attack 无") << 0 << 0 << 5 << 0 << QList<qint64> { 203 };
    QTest::newRow("弹力装甲") << 0 << 0 << 0 << 4 << QList<qint64> { 201 };
    // Just 203 passes all four: released, school 1 for position 2, and 4 for both bullet and
    // defence at position 5.
    QTest::newRow("every filter together") << 1 << 2 << 5 << 5 << QList<qint64> { 203 };
    // Student 201 passes the school but is released, while 202 and 99 are unreleased but fail the
    // school, so the list has to be empty rather than unfiltered.
    QTest::newRow("filters that exclude each other") << 2 << 1 << 0 << 0 << QList<qint64> {};
}

void ChatListRulesTest::pickerFilters()
{
    QFETCH(int, release);
    QFETCH(int, school);
    QFETCH(int, attack);
    QFETCH(int, armour);
    QFETCH(QList<qint64>, passing);
    PickerFixture f;
    // The schools come first: a school position is accepted only while the list has it, as the
    // dialog test shows, so the next calls would otherwise lose it.
    f.picker.setSchools({ "甲", "乙" });
    f.picker.setFilter("release", release);
    f.picker.setFilter("school", school);
    f.picker.setFilter("attack", attack);
    f.picker.setFilter("armour", armour);
    // Confirms the dialog with an empty search text. All students are found first, and what is
    // compared is the work of the filters alone.
    f.picker.filterDialogClosed(QString(), true);
    QCOMPARE(f.builtIn(), passing);
    // The custom list is never filtered.
    QCOMPARE(f.custom(), QList<qint64>({ 100001, 100002 }));
}

void ChatListRulesTest::pickerFilterDialogFlow()
{
    PickerFixture f;
    const QList<qint64> everyone { 201, 202, 203, 99 };

    // Choosing an entry stores it at once but narrows nothing until "确认".
    f.picker.setFilter("release", 2);
    QCOMPARE(f.picker.releaseFilter(), 2);
    // The stored filter would leave 202 and 99, so the full list proves that it has not been
    // applied yet.
    QCOMPARE(f.builtIn(), everyone);
    // Out-of-range values are ignored.
    f.picker.setFilter("release", 3);
    // No schools have been set, so even position 1 is out of range. For the release filter, 2 is
    // the last valid position.
    f.picker.setFilter("school", 1);
    QCOMPARE(f.picker.filters(), StudentFilters({ 2, 0, 0, 0 }));

    // Closed outside: the search runs with the trimmed text, without the filters.
    f.picker.filterDialogClosed("  Mochi ", false);
    // Student 201 is released and would be removed by the stored filter, so finding it shows that
    // the filter was not used.
    QCOMPARE(f.builtIn(), QList<qint64> { 201 });
    QCOMPARE(f.custom(), QList<qint64> { 100001 });

    // "确认": the search, then the filters.
    f.picker.filterDialogClosed(" ", true);
    // The blank is trimmed to an empty search, which finds all four students; the release filter
    // then leaves 202 and 99.
    QCOMPARE(f.builtIn(), QList<qint64>({ 202, 99 }));
    QCOMPARE(f.custom(), QList<qint64>({ 100001, 100002 }));

    // Typing afterwards shows search results without the filter, which stays chosen.
    f.picker.search("M");
    // Matches "Mochizuki" and "Maru". The student is released, so it could not be listed if the
    // filter were still applied.
    QCOMPARE(f.builtIn(), QList<qint64> { 201 });
    QCOMPARE(f.picker.releaseFilter(), 2);

    // "重置" clears the four filters and leaves the lists as the search made them; the
    // dialog then closes without applying.
    f.picker.setFilter("attack", 3);
    f.picker.resetFilters();
    QCOMPARE(f.picker.filters(), StudentFilters());
    // filtersChosen() has to follow the reset at once, without waiting for the dialog to close.
    QVERIFY(!f.picker.filtersChosen());
    QCOMPARE(f.builtIn(), QList<qint64> { 201 });
    f.picker.filterDialogClosed("", false);
    // The empty text starts a fresh search, and that is what brings the full list back, not the
    // reset.
    QCOMPARE(f.builtIn(), everyone);

    // A custom student added meanwhile shows when the custom list is read again.
    f.context.catalogue().insertCustomStudent(EStudent::custom(100003, "", "Z", ""));
    // The search runs first so that the custom list is narrowed to begin with. Reading it again
    // then shows all three students, "学生" and "Z" included, so a reload does not keep the search.
    f.picker.search("Mochi");
    f.picker.reloadCustom();
    QCOMPARE(f.custom(), QList<qint64>({ 100001, 100002, 100003 }));
}

void ChatListRulesTest::pickerFilterRows()
{
    PickerFixture f;
    // Turns each row into "title=choice,choice", so that titles, choices and their order are
    // compared in one go.
    const auto titles = [&] {
        QStringList out;
        for (const QVariant &row : f.picker.filterRows())
            out << row.toMap()["title"].toString() + "="
                    + row.toMap()["choices"].toStringList().join(",");
        return out;
    };
    // Without any schools there is no school row at all, which leaves three rows.
    QCOMPARE(titles(),
        QStringList({ "实装状态=全部,已实装,未实装", "攻击类型=全部,爆发,贯通,神秘,振动,无",
            "防御类型=全部,轻装甲,重装甲,特殊装甲,弹力装甲,无" }));
    // Attached just before the schools are set, so the one signal expected belongs to that call.
    QSignalSpy rows(&f.picker, &StudentPickerModel::filterRowsChanged);
    f.picker.setSchools({ "星穹学园", "白榆学院" });
    QCOMPARE(rows.size(), 1);
    // The school row goes in as the second one, after the release state, and pushes the attack and
    // armour rows down. Its first choice is again the one for everything.
    QCOMPARE(titles().at(1), QString("所属组织=全部,星穹学园,白榆学院"));
    QCOMPARE(titles().size(), 4);
    f.picker.setFilter("school", 2);
    // Position 2 is the second school, because position 0 is taken by the choice for everything.
    QCOMPARE(f.picker.filterValues()["school"].toInt(), 2);
    // A shorter school list drops a school filter it no longer has.
    f.picker.setSchools({ "星穹学园" });
    // With one school the highest position is 1, so the stored 2 falls back to 0 instead of
    // pointing past the end of the list.
    QCOMPARE(f.picker.schoolFilter(), 0);
}

// The rules run without a window, so a core application is enough and the tests need no display.
QTEST_GUILESS_MAIN(ChatListRulesTest)
#include "tst_chatlistrules.moc"
