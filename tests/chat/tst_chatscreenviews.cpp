// The chat list screen and the student picker on the real window: what rows show, what
// the menus store, the questions of a group deletion, one open group at a time, the
// celebration dialog, and the picker's search, Enter key and filters.
#include "support/screenfixture.h"
#include "support/shellharness.h"

#include "app/loadingsteps.h"

#include <QGuiApplication>
#include <QQuickStyle>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(WrenletPlugin)

namespace {

/// The window with the fixture catalogue and chat list, the shell's tools connected, and
/// the main page in front.
struct Screen {
    ShellHarness h;

    explicit Screen(bool landscape = true)
        : h([landscape](SettingsStore &s) {
            if (!landscape)
                QCoro::waitFor(s.setBool("applyLandscape", false));
        })
    {
        ScreenFixture::loadCatalogue(h.context());
        ScreenFixture::loadChatList(h.context());
        connectShell(h.context());
    }
    bool start()
    {
        if (!h.start())
            return false;
        // Tall enough for the open group's rows under the birthday card.
        h.window()->resize(1228, 1100);
        return ShellHarness::waitFor([&] {
            QQuickItem *stack = h.find("rootStack");
            return h.context().shell().page() == ShellController::MainPage && stack
                && !stack->property("busy").toBool() && shown(h.find("chatListPage"));
        });
    }
    QQuickItem *row(const QString &uid) { return h.find("chatRow_" + uid); }
    QQuickItem *groupCard(int index) { return h.find("groupCard_" + QString::number(index)); }
    ChatListStore &store() { return h.context().chatList(); }
    bool dialogOpens(const QString &name)
    {
        return ShellHarness::waitFor([&] { return openDialog(h, name) != nullptr; });
    }
    void rightClick(QQuickItem *item)
    {
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(h.window(), Qt::RightButton, {}, centre.toPoint());
    }
    void longPress(QQuickItem *item)
    {
        const QPoint centre
            = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        QTest::mousePress(h.window(), Qt::LeftButton, {}, centre);
        QTest::qWait(1200);
        QTest::mouseRelease(h.window(), Qt::LeftButton, {}, centre);
    }
    QString toastText() { return h.find("toastText")->property("text").toString(); }
};

} // namespace

class ChatScreenViewsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QQuickStyle::setStyle(QStringLiteral("Material")); }

    void rowsAndBadges_data();
    void rowsAndBadges();
    void rowAvatarFollowsItsStudent();
    void birthdayCard();
    void chatMenuStores_data();
    void chatMenuStores();
    void groupDeleteAsksThreeTimes_data();
    void groupDeleteAsksThreeTimes();
    void oneGroupOpenAtATime();
    void tapOpensTheChat();
    void celebrationAfterNineTaps();
    void pickerSearchAndFilters();
};

void ChatScreenViewsTest::rowsAndBadges_data()
{
    QTest::addColumn<qint64>("unread");
    QTest::addColumn<bool>("badge");
    QTest::addColumn<QString>("text");
    QTest::newRow("0 hides the badge") << qint64(0) << false << "";
    QTest::newRow("99 shows the number") << qint64(99) << true << "99";
    QTest::newRow("100 shows dots") << qint64(100) << true << "...";
    QTest::newRow("a negative count shows its number") << qint64(-7) << true << "-7";
}

void ChatScreenViewsTest::rowsAndBadges()
{
    QFETCH(qint64, unread);
    QFETCH(bool, badge);
    QFETCH(QString, text);
    Screen s;
    s.store().editChat(0, 1, "阿纱的故事", unread);
    QVERIFY(s.start());
    QQuickItem *row = s.row("WREND8HKM5S2S2ML2");
    QVERIFY(ShellHarness::waitFor([&] { return shown(row); }));
    QCOMPARE(findIn(row, "chatRowTitle")->property("text").toString(), QString("阿纱的故事"));
    QCOMPARE(findIn(row, "chatRowSubtitle")->property("text").toString(),
        QString("今天的训练辛苦了，要一起去吃可丽饼吗？"));
    QCOMPARE(findIn(row, "chatRowAvatar")->property("studentId").toLongLong(), 202);
    QQuickItem *box = findIn(row, "unreadBadge");
    QCOMPARE(shown(box), badge);
    if (badge) {
        QCOMPARE(findIn(box, "unreadText")->property("text").toString(), text);
        QCOMPARE(box->width(), 30.0);
        QCOMPARE(box->height(), 30.0);
        QCOMPARE(box->property("radius").toDouble(), 4.0);
        QCOMPARE(box->property("color").value<QColor>(), QColor("#ff5252"));
    }
}

void ChatScreenViewsTest::rowAvatarFollowsItsStudent()
{
    Screen s;
    QVERIFY(s.start());
    QQuickItem *row = s.row("WREND8HKM5S2S2ML2");
    QVERIFY(ShellHarness::waitFor([&] { return shown(row); }));
    QQuickItem *avatar = findIn(row, "chatRowAvatar");
    const auto shownUrl = [&] { return avatar->property("info").toMap().value("url").toString(); };
    QVERIFY(!shownUrl().contains("changed.png"));
    // A wiki sync gives the student another avatar: the row shows it without the chat list
    // changing.
    StudentCatalogue &catalogue = s.h.context().catalogue();
    StudentMap main = catalogue.mainCatalogue();
    EStudent student = *main.find(202);
    student.skinList.clear();
    student.avatar = "//" + ScreenFixture::pictureHost() + "/changed.png";
    main.insert(student);
    catalogue.replaceGameCharacters(main, catalogue.birthdayCounts());
    QVERIFY(ShellHarness::waitFor([&] { return shownUrl().contains("changed.png"); }));

    // So does a custom student given another picture.
    const QString before = s.h.paths().root() + "/before.png";
    const QString after = s.h.paths().root() + "/after.png";
    QVERIFY(TestHome::writeFile(before, TestHome::png(Qt::red, QSize(8, 8))));
    QVERIFY(TestHome::writeFile(after, TestHome::png(Qt::blue, QSize(8, 8))));
    catalogue.insertCustomStudent(EStudent::custom(100777, "", "新", before));
    s.store().selectGroup(0);
    const QString uid = QCoro::waitFor(s.store().addAiChat(catalogue.studentById(100777)));
    QQuickItem *custom = nullptr;
    QVERIFY(ShellHarness::waitFor([&] {
        custom = findIn(s.row(uid), "chatRowAvatar");
        return custom != nullptr;
    }));
    const auto customUrl = [&] { return custom->property("info").toMap().value("url").toString(); };
    QVERIFY(customUrl().contains("before.png"));
    catalogue.replaceCustomStudent(100777, EStudent::custom(100777, "", "新", after));
    QVERIFY(ShellHarness::waitFor([&] { return customUrl().contains("after.png"); }));
}

void ChatScreenViewsTest::birthdayCard()
{
    Screen s;
    QVERIFY(s.start());
    QQuickItem *card = s.h.find("birthdayCard");
    QVERIFY(shown(card));
    QStringList texts;
    for (const char *id : { "201", "202", "203" }) {
        QQuickItem *row = s.h.find(QString("birthdayRow_") + id);
        QVERIFY2(shown(row), id);
        texts << findIn(row, "birthdayText")->property("text").toString();
    }
    QCOMPARE(
        texts, QStringList({ "今天是她的生日哦！", "距离她的生日还有2天", "距离她的生日还有3天" }));
    // Tapping the header closes the panel, and again opens it.
    QQuickItem *body = s.h.find("birthdayBody");
    const double open = body->height();
    QVERIFY(open > 100);
    s.h.click(s.h.find("birthdayHeader"));
    QVERIFY(ShellHarness::waitFor([&] { return body->height() == 0; }));
    s.h.click(s.h.find("birthdayHeader"));
    QVERIFY(ShellHarness::waitFor([&] { return body->height() == open; }));

    // Without birthdays the page starts with the groups.
    s.h.context().catalogue().replaceGameCharacters(s.h.context().catalogue().mainCatalogue(), {});
    QVERIFY(ShellHarness::waitFor([&] { return !shown(card); }));
    const auto top = [&](QQuickItem *item) { return item->mapToScene({ 0, 0 }).y(); };
    QVERIFY(ShellHarness::waitFor(
        [&] { return top(s.groupCard(0)) - top(s.h.find("chatListPage")) < 1; }));
}

void ChatScreenViewsTest::chatMenuStores_data()
{
    QTest::addColumn<bool>("longPress");
    QTest::addColumn<QString>("unreadField");
    QTest::addColumn<QString>("titleField");
    QTest::addColumn<qint64>("unread");
    QTest::addColumn<QString>("title");
    QTest::newRow("right click, new values") << false << "12"
                                             << "社团报告" << qint64(12) << "社团报告";
    QTest::newRow("long press, empty title gives 未输入标题") << true << "3"
                                                              << "" << qint64(3) << "未输入标题";
    QTest::newRow("letters as the unread count give 0") << false << "abc"
                                                        << "凛夏" << qint64(0) << "凛夏";
}

void ChatScreenViewsTest::chatMenuStores()
{
    QFETCH(bool, longPress);
    QFETCH(QString, unreadField);
    QFETCH(QString, titleField);
    QFETCH(qint64, unread);
    QFETCH(QString, title);
    Screen s;
    QVERIFY(s.start());
    QQuickItem *row = s.row("WREND8HKM5S3S3ML3");
    QVERIFY(ShellHarness::waitFor([&] { return shown(row); }));
    if (longPress)
        s.longPress(row);
    else
        s.rightClick(row);
    QVERIFY(s.dialogOpens("chatMenuDialog"));
    QObject *menu = openDialog(s.h, "chatMenuDialog");
    QCOMPARE(menu->property("title").toString(), QString("编辑/删除"));
    // As wide as the dialogs are beside the chat list (a menu made on first use still
    // takes the page's width).
    QCOMPARE(menu->property("width").toReal(), 420.0);
    QQuickItem *unreadBox = inDialog(menu, "chatMenuUnread");
    QQuickItem *titleBox = inDialog(menu, "chatMenuTitle");
    // The fields start with the chat's values.
    QCOMPARE(unreadBox->property("text").toString(), QString("99"));
    QCOMPARE(titleBox->property("text").toString(), QString("凛夏 (AI)"));
    unreadBox->setProperty("text", unreadField);
    titleBox->setProperty("text", titleField);
    s.h.click(inDialog(menu, "chatMenuConfirm"));
    QVERIFY(ShellHarness::waitFor([&] { return !openDialog(s.h, "chatMenuDialog"); }));
    const ChatTile stored = s.store().groups().at(0).chatTiles.at(2);
    QCOMPARE(stored.unreadNum, unread);
    QCOMPARE(stored.tileTitle, title);
    QCOMPARE(findIn(row, "chatRowTitle")->property("text").toString(), title);
    QCOMPARE(shown(findIn(row, "unreadBadge")), unread != 0);
}

void ChatScreenViewsTest::groupDeleteAsksThreeTimes_data()
{
    QTest::addColumn<QList<bool>>("answers");
    QTest::addColumn<bool>("deleted");
    QTest::newRow("no at the third keeps the group") << QList<bool> { true, true, false } << false;
    QTest::newRow("three yeses delete it") << QList<bool> { true, true, true } << true;
}

void ChatScreenViewsTest::groupDeleteAsksThreeTimes()
{
    QFETCH(QList<bool>, answers);
    QFETCH(bool, deleted);
    Screen s;
    QVERIFY(s.start());
    s.h.click(findIn(s.groupCard(1), "groupMenuButton"));
    QVERIFY(s.dialogOpens("groupMenuDialog"));
    QObject *menu = openDialog(s.h, "groupMenuDialog");
    QCOMPARE(menu->property("width").toReal(), 420.0);
    QCOMPARE(inDialog(menu, "groupNameField")->property("text").toString(), QString("社团活动"));
    s.h.click(inDialog(menu, "groupMenuDelete"));

    const QStringList questions { "老师，您点击了删除按钮，是否删除分组？",
        "老师，您点击了删除按钮，是否真的要删除分组？",
        "老师，您点击了删除按钮，是否真的真的要删除分组？" };
    for (int i = 0; i < answers.size(); ++i) {
        QObject *question = nullptr;
        QVERIFY(ShellHarness::waitFor([&] {
            question = openDialog(s.h, "confirmDialog");
            return question && question->property("text").toString() == questions.at(i);
        }));
        QCOMPARE(question->property("title").toString(), QString("警告"));
        s.h.click(inDialog(question, answers.at(i) ? "confirmYes" : "confirmNo"));
        QVERIFY(ShellHarness::waitFor([&] { return !question->property("opened").toBool(); }));
    }
    ShellHarness::settle(300);
    QVERIFY(!openDialog(s.h, "confirmDialog"));
    QCOMPARE(s.store().groupCount(), deleted ? 2 : 3);
    QCOMPARE(
        s.store().groups().at(1).groupName, deleted ? QString("夏日合宿") : QString("社团活动"));
    QCOMPARE(findIn(s.groupCard(1), "groupName")->property("text").toString(),
        s.store().groups().at(1).groupName);
}

void ChatScreenViewsTest::oneGroupOpenAtATime()
{
    Screen s;
    QVERIFY(s.start());
    const auto bodyHeight
        = [&](int group) { return findIn(s.groupCard(group), "groupBody")->height(); };
    QVERIFY(s.groupCard(0)->property("expanded").toBool());
    QVERIFY(ShellHarness::waitFor([&] { return bodyHeight(0) > 100; }));
    QCOMPARE(bodyHeight(1), 0.0);

    // Opening the second group closes the first.
    s.h.click(findIn(s.groupCard(1), "groupHeader"));
    QCOMPARE(s.store().selectedIndex(), 1);
    QVERIFY(ShellHarness::waitFor([&] { return bodyHeight(0) == 0 && bodyHeight(1) > 100; }));
    QVERIFY(!s.groupCard(0)->property("expanded").toBool());
    QVERIFY(!shown(s.row("WREND8HKM5S1S1ML1")));
    QVERIFY(shown(s.row("WREND8HKM5S6S6ML6")));

    // Tapping the open header leaves no group open.
    s.h.click(findIn(s.groupCard(1), "groupHeader"));
    QCOMPARE(s.store().selectedIndex(), -1);
    QVERIFY(ShellHarness::waitFor([&] { return bodyHeight(1) == 0; }));
}

void ChatScreenViewsTest::tapOpensTheChat()
{
    Screen s;
    QVERIFY(s.start());
    QQuickItem *row = s.row("WREND8HKM5S4S4ML4");
    QVERIFY(ShellHarness::waitFor([&] { return shown(row); }));
    QVERIFY(shown(findIn(row, "unreadBadge")));
    s.h.click(row);
    QVERIFY(ShellHarness::waitFor(
        [&] { return s.h.context().conversation().chatId() == "WREND8HKM5S4S4ML4"; }));
    // The conversation screen goes into the right panel; the badge is cleared.
    QVERIFY(ShellHarness::waitFor([&] {
        QQuickItem *current = s.h.find("rightPanel")->property("currentItem").value<QQuickItem *>();
        return current && current->objectName() != QString();
    }));
    QVERIFY(ShellHarness::waitFor([&] { return !shown(findIn(row, "unreadBadge")); }));
    QCOMPARE(s.store().groups().at(0).chatTiles.at(3).unreadNum, 0);
}

void ChatScreenViewsTest::celebrationAfterNineTaps()
{
    Screen s(false);
    QVERIFY(s.start());
    QQuickItem *icon = s.h.find("portraitIconTap");
    QVERIFY(shown(icon));
    for (int tap = 1; tap <= 8; ++tap) {
        s.h.click(icon);
        QTest::qWait(20);
    }
    ShellHarness::settle(300);
    QVERIFY(!openDialog(s.h, "celebrationDialog"));
    s.h.click(icon);
    QVERIFY(s.dialogOpens("celebrationDialog"));
    QObject *dialog = openDialog(s.h, "celebrationDialog");
    QCOMPARE(dialog->property("title").toString(), QString("🎉"));
    QQuickItem *field = inDialog(dialog, "celebrationCode");
    QCOMPARE(field->property("placeholderText").toString(), QString("输入密码..."));
    QCOMPARE(field->property("echoMode").toInt(), 2); // TextInput.Password

    // A wrong code keeps the dialog open with "密码错误".
    field->setProperty("text", "1111");
    s.h.click(inDialog(dialog, "celebrationConfirm"));
    QVERIFY(ShellHarness::waitFor([&] { return s.toastText() == "密码错误"; }));
    ShellHarness::settle(300);
    QVERIFY(dialog->property("opened").toBool());
    QVERIFY(!s.h.find("portraitPage")->property("celebrating").toBool());

    field->setProperty("text", "7306");
    s.h.click(inDialog(dialog, "celebrationConfirm"));
    QVERIFY(ShellHarness::waitFor([&] { return !dialog->property("opened").toBool(); }));
    QVERIFY(s.h.find("portraitPage")->property("celebrating").toBool());
    QQuickItem *overlay = s.h.find("celebrationOverlay");
    QVERIFY(shown(overlay));
    QVERIFY(!overlay->property("particles").toList().isEmpty());
    QObject *animation = overlay->findChild<QObject *>("celebrationAnimation");
    QVERIFY(animation);
    QVERIFY(animation->property("running").toBool());
    // The count starts again: eight more taps open nothing.
    for (int tap = 1; tap <= 8; ++tap)
        QVERIFY(!s.h.context().chatListController().celebrationTap());
}

void ChatScreenViewsTest::pickerSearchAndFilters()
{
    Screen s;
    QVERIFY(s.start());
    s.store().selectGroup(-1);
    // The AI button with no group open: the first group receives the chat.
    s.h.click(s.h.find("tool_newAiChat"));
    QVERIFY(ShellHarness::waitFor([&] { return shown(s.h.find("studentPickerPage")); }));
    QCOMPARE(s.store().selectedIndex(), 0);
    ShellHarness::settle(400);
    QQuickItem *builtIn = s.h.find("builtInGrid");
    QQuickItem *custom = s.h.find("customGrid");
    QObject *picker = s.h.findObject("pickerModel");
    const int everyone = int(s.h.context().catalogue().mainCatalogue().size());
    QCOMPARE(builtIn->property("count").toInt(), everyone);
    QCOMPARE(findIn(s.h.find("studentPickerPage"), "pickerTabBuiltIn")->property("text").toString(),
        QString("内置"));
    QVERIFY(!shown(s.h.find("pickerAddButton")));
    // Twelve square cells per row in the landscape layout.
    QCOMPARE(builtIn->property("cellWidth").toDouble(), builtIn->property("cellHeight").toDouble());
    QCOMPARE(qRound(builtIn->property("cellWidth").toDouble() * 12 + 10), qRound(builtIn->width()));

    // Typing searches every language: the english family name of 赤坂, shown in chinese.
    QQuickItem *field = s.h.find("pickerSearch");
    QCOMPARE(field->property("placeholderText").toString(), QString("支持游戏所支持的语言"));
    field->forceActiveFocus();
    typeText(s.h.window(), "Akasaka");
    QVERIFY(ShellHarness::waitFor([&] { return builtIn->property("count").toInt() == 1; }));
    QCOMPARE(field->property("text").toString(), QString("Akasaka"));
    QVERIFY(findIn(builtIn, "pickerCell_222"));
    field->setProperty("text", "アカサカ");
    QCOMPARE(builtIn->property("count").toInt(), 1);
    field->setProperty("text", "akasaka");
    QCOMPARE(builtIn->property("count").toInt(), 0);

    // Enter searches again: a student added meanwhile shows after it.
    field->setProperty("text", "Kaede");
    QCOMPARE(custom->property("count").toInt(), 0);
    s.h.context().catalogue().insertCustomStudent(EStudent::custom(100123, "", "Kaede", ""));
    QCOMPARE(custom->property("count").toInt(), 0);
    QTest::keyClick(s.h.window(), Qt::Key_Return);
    QVERIFY(ShellHarness::waitFor([&] { return custom->property("count").toInt() == 1; }));

    // The filter dialog: three rows without schools; "未实装" applies only with "确认".
    field->setProperty("text", "");
    s.h.click(s.h.find("pickerFilterButton"));
    QVERIFY(s.dialogOpens("filterDialog"));
    QObject *dialog = openDialog(s.h, "filterDialog");
    QCOMPARE(dialog->property("title").toString(), QString("筛选选择"));
    QVERIFY(inDialog(dialog, "filterRow_release"));
    QVERIFY(!inDialog(dialog, "filterRow_school"));
    QVERIFY(inDialog(dialog, "filterRow_attack"));
    QVERIFY(inDialog(dialog, "filterRow_armour"));
    QVERIFY(QMetaObject::invokeMethod(
        inDialog(dialog, "filterChoice_release"), "activated", Q_ARG(int, 2)));
    QCOMPARE(picker->property("releaseFilter").toInt(), 2);
    QCOMPARE(builtIn->property("count").toInt(), everyone);
    s.h.click(inDialog(dialog, "filterConfirm"));
    int unreleased = 0;
    for (const qint64 id : s.h.context().catalogue().mainCatalogue().ids())
        unreleased += s.h.context().catalogue().mainCatalogue().find(id)->release != 0;
    QVERIFY(unreleased > 0 && unreleased < everyone);
    QVERIFY(
        ShellHarness::waitFor([&] { return builtIn->property("count").toInt() == unreleased; }));
    QCOMPARE(custom->property("count").toInt(), 1);

    // Typing afterwards shows search results without the filter.
    field->setProperty("text", "望");
    const int searched = builtIn->property("count").toInt();
    QVERIFY(searched > 0);
    field->setProperty("text", "");
    QCOMPARE(builtIn->property("count").toInt(), everyone);

    // "重置" clears the filters, closes the dialog and leaves the lists as searched.
    s.h.click(s.h.find("pickerFilterButton"));
    QVERIFY(s.dialogOpens("filterDialog"));
    dialog = openDialog(s.h, "filterDialog");
    QCOMPARE(inDialog(dialog, "filterChoice_release")->property("currentIndex").toInt(), 2);
    s.h.click(inDialog(dialog, "filterReset"));
    QVERIFY(ShellHarness::waitFor([&] { return !dialog->property("opened").toBool(); }));
    QCOMPARE(picker->property("releaseFilter").toInt(), 0);
    QCOMPARE(builtIn->property("count").toInt(), everyone);

    // The custom tab shows the add button; tapping a student closes the picker and adds the
    // chat to the first group.
    ShellHarness::settle(400);
    s.h.click(s.h.find("pickerTabCustom"));
    QVERIFY(ShellHarness::waitFor([&] { return shown(s.h.find("pickerAddButton")); }));
    s.h.click(s.h.find("pickerTabBuiltIn"));
    ShellHarness::settle(300);
    s.h.click(findIn(builtIn, "pickerCell_202"));
    QVERIFY(ShellHarness::waitFor([&] { return !s.h.find("studentPickerPage"); }));
    QVERIFY(ShellHarness::waitFor([&] { return s.store().groups().at(0).chatTiles.size() == 5; }));
    QCOMPARE(s.store().groups().at(0).chatTiles.last().tileTitle, QString("阿纱 (AI)"));
}

QTEST_MAIN(ChatScreenViewsTest)
#include "tst_chatscreenviews.moc"
