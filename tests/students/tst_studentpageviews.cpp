// The custom student, custom diff, nickname, student settings and provider pages in the
// real window: what the user taps and types, what is shown, said and stored.
#include "support/shellharness.h"

#include "app/pages.h"

#include "fakemodelservice.h"

#include "app/loadingsteps.h"
#include "base/json.h"

#include <QBuffer>
#include <QCborMap>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QQuickStyle>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// Drives the student and provider pages of the real window with clicks, keys and long presses,
// then checks the items shown, the toasts, the requests sent to the user and the stored files and
// settings. A test writes its seed files first and then calls start(), which hooks up the
// recording, runs the loading steps and returns once the main page is at rest. After that each
// step acts on an item and waits for its effect, because QML answers through the event loop and
// with animations. The recorded toasts and requests grow through the whole test, so later checks
// count on what came before. The macro links in the static QML plugin with the pages.
Q_IMPORT_QML_PLUGIN(WrenletPlugin)

namespace {

QByteArray png(QColor colour)
{
    return TestHome::png(colour, QSize(40, 40));
}

/// The window with the catalogue and the user's student files loaded (nothing reaches the
/// network); every request is recorded and answered by `answer` (no answer: dismissed).
struct PageFixture {
    ShellHarness h;
    QStringList toasts;
    // Kind and parameters in the order of arrival. Tests look at the last entry, so they have to
    // do it before the next step sends another request.
    QList<QPair<QString, QVariantMap>> requests;
    std::function<QVariant(const QString &, const QVariantMap &)> answer;

    explicit PageFixture(ShellHarness::Seed seed = {})
        : h(std::move(seed))
    {
    }

    // Returns false when the harness does not start or the main page does not appear in time, so
    // callers wrap it in QVERIFY. Files that the loading should read must be written before this
    // call. Toasts and requests are hooked up ahead of the loading, so those sent during it are
    // recorded too.
    bool start()
    {
        QObject::connect(&h.context().ui(), &Interaction::toastRequested,
            [this](const QString &text) { toasts.append(text); });
        h.context().ui().setResponder([this](const QString &kind, const QVariantMap &params) {
            requests.append({ kind, params });
            return answer ? answer(kind, params) : QVariant();
        });
        LoadingSteps steps = defaultLoadingSteps(h.context());
        // Both steps are replaced by empty ones, while the other default steps run as they are in
        // the application.
        steps.startWikiSync = {};
        steps.startAppDataFeed = {};
        if (!h.start(steps))
            return false;
        // The page value alone is not enough: the stack may still be moving the main page in, and
        // a click during that transition could miss its target.
        return ShellHarness::waitFor([this] {
            QQuickItem *stack = h.find("rootStack");
            return h.context().shell().page() == ShellController::MainPage && stack
                && !stack->property("busy").toBool();
        });
    }

    /// Waits until the item is shown and its page has stopped moving.
    QQuickItem *await(const QString &name)
    {
        if (!ShellHarness::waitFor([&] { return shown(h.find(name)); }))
            return nullptr;
        // An item can be visible while its page still slides, so a click position taken now would
        // be out of date. The item is looked up again after the pause, since the page may have
        // replaced it in the meantime.
        ShellHarness::settle(350);
        return h.find(name);
    }
    // False both for a dialog that does not exist and for one that is not fully open. The opened
    // property of a popup is true only while no enter or exit transition runs.
    bool dialogOpen(const QString &name)
    {
        QObject *dialog = h.findObject(name);
        return dialog && dialog->property("opened").toBool();
    }
    bool awaitDialog(const QString &name)
    {
        return ShellHarness::waitFor([&] { return dialogOpen(name); });
    }
    // Also satisfied by a dialog that is still on its way in, or gone altogether. Wait with
    // awaitDialog() first, or this returns before the dialog has opened. It may also return while
    // the closing animation is still running.
    bool awaitDialogClosed(const QString &name)
    {
        return ShellHarness::waitFor([&] { return !dialogOpen(name); });
    }
    // Clicks the bottom left corner, 6 pixels from both edges: a window 800 high gives the point
    // (6, 794). The dialogs of these pages do not reach that far, and for some of them a click
    // outside is how the user confirms.
    void clickOutside()
    {
        QTest::mouseClick(h.window(), Qt::LeftButton, {}, QPoint(6, h.window()->height() - 6));
    }
    /// Scrolls the page's flickable so that the item is in view.
    void reveal(QQuickItem *item)
    {
        // Climbs to the nearest flickable around the item. An item outside of any is taken to be
        // in view already and nothing is scrolled.
        QQuickItem *flick = item->parentItem();
        while (flick && !flick->inherits("QQuickFlickable"))
            flick = flick->parentItem();
        if (!flick)
            return;
        QQuickItem *content = flick->property("contentItem").value<QQuickItem *>();
        // Measured against the content and not the window, so the result does not depend on how
        // far the page is scrolled now.
        const double top = item->mapToItem(content, QPointF(0, 0)).y();
        const double most
            = qMax(0.0, flick->property("contentHeight").toDouble() - flick->height());
        // Leaves 40 units above the item where the range allows it. With a content height of 1000
        // and a view of 600 the limit is 400: an item at 700 asks for 660 and gets 400, one at 20
        // asks for -20 and gets 0. Content shorter than the view would give a negative limit,
        // which is why that is raised to 0.
        flick->setProperty("contentY", qBound(0.0, top - 40, most));
        ShellHarness::settle(50);
    }
    /// Clicks into a field and types ASCII text key by key.
    void type(QQuickItem *field, const QString &text)
    {
        reveal(field);
        h.click(field);
        // One key at a time, so the field reports an edit for each character as it does for a real
        // user. A character outside Latin-1 would become a zero, so names in other scripts are set
        // through the text property instead.
        for (const QChar c : text)
            QTest::keyClick(h.window(), c.toLatin1());
    }
    void longPress(QQuickItem *item)
    {
        const QPoint centre
            = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        QTest::mousePress(h.window(), Qt::LeftButton, {}, centre);
        // Longer than the 800 ms after which Qt reports a press as held by default. qWait() keeps
        // the event loop running, so the timer behind it can fire; a plain sleep would block it.
        QTest::qWait(1200);
        QTest::mouseRelease(h.window(), Qt::LeftButton, {}, centre);
    }
    QString usersFile(const QString &name) const
    {
        return h.paths().storePath(DataNames::Users, name);
    }
    // Text that does not parse gives an empty object, and toArray() on that gives an empty array.
    // Tests can therefore poll this while the application has not finished its saving.
    QJsonValue savedJson(const QString &name) const
    {
        const QJsonDocument document = QJsonDocument::fromJson(TestHome::readFile(usersFile(name)));
        return document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
    }
    /// Writes DIY.json before the start so the loading reads these students.
    void seedCustomStudents(const QList<EStudent> &students)
    {
        QJsonArray records;
        for (const EStudent &s : students)
            records.append(s.toRecordJson());
        TestHome::writeFile(usersFile(DataNames::DiyJson), QJsonDocument(records).toJson());
    }
};

} // namespace

class StudentPageViewsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The style has to be chosen before the first QML that imports Qt Quick Controls is loaded, so
    // it is set here, ahead of the first window.
    void initTestCase() { QQuickStyle::setStyle("Material"); }

    void addStudentThroughDialog_data();
    void addStudentThroughDialog();
    void editKeepsItsOwnId();
    void actionDialogCancelAndDelete();
    void customDiffPage();
    void nicknameSkinDialog_data();
    void nicknameSkinDialog();
    void longPressRemovesLastNickname();
    void studentSettingsNameSwitches();
    void providerPageSwitchesAndKey();
    void providerModelList();
};

void StudentPageViewsTest::addStudentThroughDialog_data()
{
    QTest::addColumn<QString>("idText");
    QTest::addColumn<QString>("nameText");
    // Empty when the input is accepted; the test takes this as the sign to look for the new
    // student.
    QTest::addColumn<QString>("toast");
    QTest::newRow("five digits") << "12345"
                                 << "白鸟 阿伊"
                                 << "ID必须为6位数字（100000-999999）";
    QTest::newRow("six digits starting with 0") << "012345"
                                                << "白鸟 阿伊"
                                                << "ID必须为6位数字（100000-999999）";
    QTest::newRow("id of another custom student") << "123456"
                                                  << "白鸟 阿伊"
                                                  << "该ID已被其它自定义学生占用";
    QTest::newRow("name of spaces only") << "234567"
                                         << "   "
                                         << "姓名不能为空";
    QTest::newRow("valid: saved and listed") << "234567"
                                             << "白鸟 阿伊"
                                             << "";
}

// Runs each input through the same dialog, with 123456 already taken. The dialog closes on saving
// whether the input is accepted or not, so the outcome shows only afterwards: a refusal gives
// exactly one toast and leaves the list of ids as it was, while a valid student appears in the
// list without any toast.
void StudentPageViewsTest::addStudentThroughDialog()
{
    QFETCH(QString, idText);
    QFETCH(QString, nameText);
    QFETCH(QString, toast);
    PageFixture p;
    p.seedCustomStudents({ EStudent::custom(123456, "", "小春", "") });
    QVERIFY(p.start());
    p.h.context().navigation().open(Page::CustomStudents);
    QVERIFY(p.await("customStudent_123456"));
    QCOMPARE(
        p.h.find("customStudentIdLine")->property("text").toString(), QString("学生ID: 123456"));

    p.h.click(p.await("addCustomStudentButton"));
    QVERIFY(p.awaitDialog("studentInfoDialog"));
    QObject *dialog = p.h.findObject("studentInfoDialog");
    QCOMPARE(dialog->property("title").toString(), QString("学生信息"));
    QQuickItem *idField = p.h.find("studentIdField");
    QQuickItem *nameField = p.h.find("studentNameField");
    // A free six-digit id is suggested; the name starts empty; no avatar yet.
    const qint64 suggested = idField->property("text").toString().toLongLong();
    // The suggestion must itself pass the rules for saving: six digits without a leading zero, and
    // not the id of the student already there.
    QVERIFY(suggested >= 100000 && suggested <= 999999 && suggested != 123456);
    QCOMPARE(nameField->property("text").toString(), QString());
    QCOMPARE(idField->property("placeholderText").toString(), QString("请输入6位数字ID"));
    QCOMPARE(nameField->property("placeholderText").toString(), QString("请使用空格分割姓和名"));
    QCOMPARE(p.h.find("avatarState")->property("text").toString(), QString("未选择头像"));

    // Set as a property because the names are not ASCII and cannot be typed key by key. This also
    // replaces the suggested id as a whole.
    idField->setProperty("text", idText);
    nameField->setProperty("text", nameText);
    p.h.click(p.h.find("saveStudentButton"));
    QVERIFY(p.awaitDialogClosed("studentInfoDialog"));
    if (!toast.isEmpty()) {
        QVERIFY(ShellHarness::waitFor([&] { return !p.toasts.isEmpty(); }));
        QCOMPARE(p.toasts, QStringList { toast });
        QCOMPARE(p.h.context().catalogue().customStudents().ids(), QList<qint64> { 123456 });
        return;
    }
    QVERIFY(p.await("customStudent_234567"));
    QVERIFY(p.toasts.isEmpty());
    QCOMPARE(p.h.context().catalogue().displayName(234567, 0), QString("阿伊"));
    // The list is updated before the file, so the file is polled until it holds both records. The
    // new one stands behind the seeded one, at index 1.
    QVERIFY(ShellHarness::waitFor(
        [&] { return p.savedJson(DataNames::DiyJson).toArray().size() == 2; }));
    const QJsonObject saved = p.savedJson(DataNames::DiyJson).toArray().at(1).toObject();
    QCOMPARE(saved.value("id").toInteger(), 234567);
}

// An id counts as taken only when another student has it: saving 123456 under its own id works
// without a toast, while changing it to 654321 is refused. The same dialog serves adding and
// editing, and for an edit it opens with the stored id and with family and given name joined by a
// space.
void StudentPageViewsTest::editKeepsItsOwnId()
{
    PageFixture p;
    // The picture lies outside the data folder, as one from a user's gallery would. The avatar
    // path checked further down is in the application's own avatar folder, so the picked path was
    // not simply stored.
    const QString pictures = p.h.paths().root() + "/../Pictures";
    TestHome::writeFile(pictures + "/face.png", png(Qt::magenta));
    p.answer = [&](const QString &kind, const QVariantMap &) -> QVariant {
        if (kind == "pickFiles")
            return QStringList { QDir::cleanPath(pictures + "/face.png") };
        return {};
    };
    p.seedCustomStudents(
        { EStudent::custom(123456, "白鸟", "阿伊", ""), EStudent::custom(654321, "", "小春", "") });
    QVERIFY(p.start());
    p.h.context().navigation().open(Page::CustomStudents);
    p.h.click(p.await("customStudent_123456"));
    QVERIFY(p.awaitDialog("studentActionDialog"));
    p.h.click(p.await("studentAction_edit"));
    QVERIFY(p.awaitDialog("studentInfoDialog"));
    QCOMPARE(p.h.find("studentIdField")->property("text").toString(), QString("123456"));
    QCOMPARE(p.h.find("studentNameField")->property("text").toString(), QString("白鸟 阿伊"));

    // A new avatar is picked through the picture picker; the state text follows.
    p.h.click(p.h.find("pickAvatarButton"));
    QVERIFY(ShellHarness::waitFor(
        [&] { return p.h.find("avatarState")->property("text").toString() == "已选择头像"; }));
    QCOMPARE(p.requests.last().first, QString("pickFiles"));
    QCOMPARE(p.requests.last().second.value("filter").toString(), QString("images"));

    p.h.find("studentNameField")->setProperty("text", "白鸟 阿伊二");
    p.h.click(p.h.find("saveStudentButton"));
    QVERIFY(p.awaitDialogClosed("studentInfoDialog"));
    // Waits for the given name alone: the new text is split at the space and the family name is
    // hidden.
    QVERIFY(ShellHarness::waitFor(
        [&] { return p.h.context().catalogue().displayName(123456, 0) == "阿伊二"; }));
    QVERIFY(p.toasts.isEmpty());
    const EStudent edited = p.h.context().catalogue().studentById(123456);
    QCOMPARE(edited.avatar, p.h.paths().customAvatarFolder() + "/face.png");
    // Replacing puts the record last.
    QCOMPARE(p.h.context().catalogue().customStudents().ids(), QList<qint64>({ 654321, 123456 }));

    // Taking the other student's id is refused.
    p.h.click(p.await("customStudent_123456"));
    QVERIFY(p.awaitDialog("studentActionDialog"));
    p.h.click(p.await("studentAction_edit"));
    QVERIFY(p.awaitDialog("studentInfoDialog"));
    p.h.find("studentIdField")->setProperty("text", "654321");
    p.h.click(p.h.find("saveStudentButton"));
    QVERIFY(ShellHarness::waitFor([&] { return !p.toasts.isEmpty(); }));
    QCOMPARE(p.toasts, QStringList { "该ID已被其它自定义学生占用" });
}

void StudentPageViewsTest::actionDialogCancelAndDelete()
{
    PageFixture p;
    // True for a confirmation and false for any other request, so the deletion goes through.
    p.answer
        = [](const QString &kind, const QVariantMap &) -> QVariant { return kind == "confirm"; };
    p.seedCustomStudents({ EStudent::custom(123456, "白鸟", "阿伊", "") });
    QVERIFY(p.start());
    p.h.context().navigation().open(Page::CustomStudents);
    p.h.click(p.await("customStudent_123456"));
    QVERIFY(p.awaitDialog("studentActionDialog"));
    for (const char *name : { "studentAction_delete", "studentAction_edit", "studentAction_diffs" })
        QVERIFY2(shown(p.h.find(name)), name);
    // Escape closes the action dialog without a choice, which is reported as a cancelled
    // operation.
    QTest::keyClick(p.h.window(), Qt::Key_Escape);
    QVERIFY(ShellHarness::waitFor([&] { return !p.toasts.isEmpty(); }));
    QCOMPARE(p.toasts, QStringList { "取消操作" });

    p.h.click(p.await("customStudent_123456"));
    QVERIFY(p.awaitDialog("studentActionDialog"));
    p.h.click(p.await("studentAction_delete"));
    QVERIFY(ShellHarness::waitFor(
        [&] { return p.h.context().catalogue().customStudents().isEmpty(); }));
    QCOMPARE(p.requests.last().second.value("title").toString(), QString("删除学生"));
    QCOMPARE(p.requests.last().second.value("text").toString(),
        QString("老师，您选择了删除学生，是否继续？\n(请确保该学生未存在于其他消息记录)！"));
    // Still the one toast from the Escape before: choosing delete closes the same dialog but must
    // not count as cancelling, and the deletion itself adds no toast.
    QCOMPARE(p.toasts, QStringList { "取消操作" });
    QVERIFY(p.await("customStudentsEmpty"));
}

void StudentPageViewsTest::customDiffPage()
{
    PageFixture p;
    const QString pictures = QDir::cleanPath(p.h.paths().root() + "/../Pictures");
    TestHome::writeFile(pictures + "/a_spr_00.png", png(Qt::red));
    TestHome::writeFile(pictures + "/b_spr_03.png", png(Qt::blue));
    // Captured by reference below, so a new value changes what the next pick returns.
    QVariant picked = QStringList { pictures + "/a_spr_00.png", pictures + "/b_spr_03.png" };
    p.answer = [&](const QString &kind, const QVariantMap &) -> QVariant {
        return kind == "pickFiles" ? picked : QVariant(true);
    };
    p.seedCustomStudents({ EStudent::custom(123456, "白鸟", "阿伊", "") });
    QVERIFY(p.start());
    p.h.context().navigation().open(Page::CustomStudents);
    p.h.click(p.await("customStudent_123456"));
    QVERIFY(p.awaitDialog("studentActionDialog"));
    p.h.click(p.await("studentAction_diffs"));

    // A page of its own on top of the window, not inside the right panel.
    QQuickItem *page = p.await("customDiffPage");
    QVERIFY(page);
    QCOMPARE(p.h.find("rootStack")->property("currentItem").value<QQuickItem *>(), page);
    QCOMPARE(page->property("pageTitle").toString(), QString("管理自定义差分 · 阿伊"));
    QCOMPARE(p.h.find("diffEmptyText")->property("text").toString(),
        QString("还没有自定义差分\n点右下角「+」从相册添加"));

    p.h.click(p.h.find("addDiffButton"));
    // Tiles are numbered from 0, so the second one being shown means that both pictures have
    // arrived.
    QVERIFY(ShellHarness::waitFor([&] { return shown(p.h.find("diffTile_1")); }));
    QCOMPARE(p.toasts, QStringList { "已添加 2 张差分" });
    QCOMPARE(p.requests.last().second.value("max").toInt(), 20);
    QVERIFY(!shown(p.h.find("diffEmptyText")));
    // Four per row with 6-unit gaps.
    QQuickItem *grid = p.h.find("diffGrid");
    // The cell width is a whole number, rounded down so that four cells always fit: a grid 410
    // wide gives cells of 102, where 103 would push the fourth into the next row.
    QCOMPARE(qRound(grid->property("cellWidth").toDouble()), qFloor(grid->width() / 4));

    // A failed picker says so and changes nothing. (The busy overlay of the first pick
    // fades out and takes clicks until it is gone.)
    QVERIFY(ShellHarness::waitFor([&] { return !p.h.find("busyOverlay")->isVisible(); }));
    // A string in place of the list of paths stands for a picker that could not do its work.
    picked = QString("no picker");
    p.h.click(p.h.find("addDiffButton"));
    QVERIFY(ShellHarness::waitFor([&] { return p.toasts.size() == 2; }));
    QCOMPARE(p.toasts.last(), QString("取消图片选择"));

    // Tapping a tile asks whether to delete it, and the responder says yes. The remaining picture
    // moves up to tile 0, so it is tile 1 that disappears, whichever file was deleted.
    p.h.click(p.h.find("diffTap_0"));
    QVERIFY(ShellHarness::waitFor([&] { return p.toasts.size() == 3; }));
    QCOMPARE(p.toasts.last(), QString("删除差分成功"));
    QCOMPARE(p.requests.last().second.value("title").toString(), QString("删除差分"));
    QVERIFY(ShellHarness::waitFor([&] { return !p.h.find("diffTile_1"); }));
    QCOMPARE(QDir(p.h.paths().customDiffFolder(123456)).entryList(QDir::Files).size(), 1);

    // Back returns to the list.
    QTest::keyClick(p.h.window(), Qt::Key_Escape);
    QVERIFY(ShellHarness::waitFor([&] { return !p.h.find("customDiffPage"); }));
    QVERIFY(p.await("customStudentListPage"));
}

void StudentPageViewsTest::nicknameSkinDialog_data()
{
    QTest::addColumn<qint64>("studentId");
    QTest::addColumn<int>("skinRow"); ///< -1: close the skin dialog by tapping outside
    // The key under which the nickname has to be stored, which is the number of the skin; 0 is the
    // base look.
    QTest::addColumn<QString>("skinKey");
    QTest::addColumn<bool>("skinDialog");
    QTest::newRow("one skin: no skin dialog, base look") << qint64(203) << -1 << "0" << false;
    QTest::newRow("three skins: a row picks its skin") << qint64(201) << 2 << "2" << true;
    QTest::newRow("three skins: outside picks the base look") << qint64(201) << -1 << "0" << true;
}

// The skin dialog comes up only for a student with more than one skin; for 203 the input dialog
// follows the picker directly. Tapping outside the skin dialog is a choice and not a cancellation:
// it takes skin 0 and goes on to the input.
void StudentPageViewsTest::nicknameSkinDialog()
{
    QFETCH(qint64, studentId);
    QFETCH(int, skinRow);
    QFETCH(QString, skinKey);
    QFETCH(bool, skinDialog);
    PageFixture p;
    p.answer = [&](const QString &kind, const QVariantMap &) -> QVariant {
        return kind == "pickStudent" ? QVariant(studentId) : QVariant();
    };
    QVERIFY(p.start());
    p.h.context().navigation().open(Page::Nicknames);
    QVERIFY(p.await("nicknamesEmpty"));
    p.h.click(p.h.find("addNicknameButton"));
    if (skinDialog) {
        QVERIFY(p.awaitDialog("skinDialog"));
        QCOMPARE(p.h.findObject("skinDialog")->property("title").toString(),
            QString("点击框外选择原皮"));
        QVERIFY(p.await("skinRow_2"));
        if (skinRow >= 0)
            p.h.click(p.h.find("skinRow_" + QString::number(skinRow)));
        else
            p.clickOutside();
    }
    QVERIFY(p.awaitDialog("nicknameInputDialog"));
    QVERIFY(!p.dialogOpen("skinDialog"));
    QObject *input = p.h.findObject("nicknameInputDialog");
    QCOMPARE(input->property("title").toString(), QString("请输入备注"));
    ShellHarness::settle(300);
    p.type(p.h.find("nicknameField"), "ab");
    // The input dialog is confirmed by tapping outside as well, so closing it is what stores the
    // text.
    p.clickOutside();
    QVERIFY(p.awaitDialogClosed("nicknameInputDialog"));

    const QString id = QString::number(studentId);
    QVERIFY(ShellHarness::waitFor([&] {
        return p.savedJson(DataNames::NickNameJson).toObject().value(id).toObject().value(skinKey)
            == QJsonValue("ab");
    }));
    // The student's panel shows, open, with the new nickname.
    QVERIFY(p.await("nickname_" + id + "_0"));
    QCOMPARE(p.h.find("nicknameText")->property("text").toString(), QString("ab"));
}

void StudentPageViewsTest::longPressRemovesLastNickname()
{
    PageFixture p;
    TestHome::writeFile(p.usersFile(DataNames::NickNameJson),
        R"({"203":{"0":"凛凛"},"201":{"1":"泳装丸","0":"丸"}})");
    QVERIFY(p.start());
    p.h.context().navigation().open(Page::Nicknames);
    QVERIFY(p.await("nicknamePanel_201"));
    // A closed panel has no nickname items at all, so looking for one that must be missing also
    // tells whether the panel is closed.
    QVERIFY(!p.h.find("nickname_203_0"));

    // One panel open at a time; tapping the open header closes it.
    p.h.click(p.h.find("nicknameHeader_203"));
    QVERIFY(p.await("nickname_203_0"));
    p.h.click(p.h.find("nicknameHeader_201"));
    QVERIFY(p.await("nickname_201_1"));
    QVERIFY(!p.h.find("nickname_203_0"));
    p.h.click(p.h.find("nicknameHeader_201"));
    QVERIFY(ShellHarness::waitFor([&] { return !p.h.find("nickname_201_0"); }));

    p.h.click(p.h.find("nicknameHeader_203"));
    // No answer is set in this test, so a confirmation would count as dismissed; the nickname has
    // to go on the long press alone.
    p.longPress(p.await("nickname_203_0"));
    QVERIFY(ShellHarness::waitFor([&] { return !p.h.find("nicknamePanel_203"); }));
    QVERIFY(ShellHarness::waitFor(
        [&] { return !p.savedJson(DataNames::NickNameJson).toObject().contains("203"); }));
    // Compared as raw text, because QJsonObject sorts its keys and would hide a change of order.
    // Skin 1 stands before skin 0 in the seed and has to stay there when the other student is
    // removed.
    QCOMPARE(QString::fromUtf8(TestHome::readFile(p.usersFile(DataNames::NickNameJson))),
        QString(R"({"201":{"1":"泳装丸","0":"丸"}})"));
}

void StudentPageViewsTest::studentSettingsNameSwitches()
{
    PageFixture p;
    QVERIFY(p.start());
    p.h.click(p.h.find("railSettings"));
    // Sends the clicked signal directly, so it does not matter whether the entry is scrolled into
    // view.
    QVERIFY(QMetaObject::invokeMethod(p.await("entry_studentSettings"), "clicked"));
    QVERIFY(p.await("studentSettingsPage"));
    QQuickItem *family = p.h.find("familyNameSwitch");
    QQuickItem *reverse = p.h.find("nameReverseSwitch");
    AppSettings &settings = p.h.context().settings();

    // Family names hidden: the reverse switch is disabled and tapping it changes nothing.
    QVERIFY(!family->property("checked").toBool());
    QVERIFY(!reverse->isEnabled());
    // The switch and the row around it are two ways to the same option, so both are tried. The
    // short pause gives a wrong change time to arrive before the checks that nothing happened.
    p.h.click(reverse);
    p.h.click(p.h.find("nameReverseRow"));
    ShellHarness::settle(100);
    QVERIFY(!settings.applyNameReverse());
    QVERIFY(!reverse->property("checked").toBool());
    QCOMPARE(p.h.context().catalogue().displayName(201, 0), QString("真瑠"));

    p.h.click(family);
    QVERIFY(ShellHarness::waitFor([&] { return reverse->isEnabled(); }));
    QVERIFY(settings.applyStudentFamilyName());
    p.h.click(reverse);
    QVERIFY(ShellHarness::waitFor([&] { return settings.applyNameReverse(); }));
    QVERIFY(reverse->property("checked").toBool());
    QCOMPARE(p.h.context().catalogue().displayName(201, 0), QString("真瑠 望月"));
    QCOMPARE(
        p.h.find("nameLanguageRow")->property("subtitle").toString(), QString("示例：真瑠 望月"));
    QCOMPARE(p.h.find("nameLanguageBox")->property("currentText").toString(), QString("中文"));

    // The greeting student comes from the picker.
    p.answer = [](const QString &kind, const QVariantMap &) -> QVariant {
        return kind == "pickStudent" ? QVariant(203) : QVariant();
    };
    QCOMPARE(
        p.h.find("greetingStudentRow")->property("subtitle").toString(), QString("默认（随机）"));
    p.h.click(p.h.find("greetingStudentRow"));
    QVERIFY(ShellHarness::waitFor([&] { return !p.toasts.isEmpty(); }));
    QCOMPARE(p.toasts, QStringList { "已成功将问候学生设置为凛夏 桐生" });
    QCOMPARE(p.h.find("greetingStudentRow")->property("subtitle").toString(), QString("凛夏 桐生"));

    // The nickname entry opens its page on top, inside the right panel.
    p.h.click(p.h.find("nicknamesRow"));
    QVERIFY(p.await("nicknamePage"));
    QCOMPARE(p.h.find("rightPanel")->property("depth").toInt(), 2);
}

void StudentPageViewsTest::providerPageSwitchesAndKey()
{
    PageFixture p;
    QVERIFY(p.start());
    p.h.click(p.h.find("railSettings"));
    QQuickItem *entry = p.await("entry_providers");
    QCOMPARE(entry->property("subtitle").toString(), QString("已启用 1 家供应商"));
    QVERIFY(QMetaObject::invokeMethod(entry, "clicked"));
    QVERIFY(p.await("providerSettingsPage"));
    AiProviders &providers = p.h.context().aiProviders();

    // The first visit gives every provider an entry; only deepseek is on.
    const QCborMap all = providers.readAllProviderConfigs();
    QCOMPARE(all.size(), 7);
    QCOMPARE(providers.enabledProviderIds(), QStringList { "deepseek" });
    QCOMPARE(p.h.find("providerHint")->property("text").toString(),
        QString("勾选右侧开关启用供应商（可多选），点击列表展开配置各家 API Key 与模型"));
    QCOMPARE(p.h.find("enabledSummary")->property("text").toString(),
        QString("已启用（1 家）：DeepSeek"));
    QVERIFY(
        p.h.find("providerSubtitle_deepseek")->property("text").toString().startsWith("已启用 · "));
    QVERIFY(!shown(p.h.find("providerSubtitle_custom")));

    // The only enabled provider cannot be switched off.
    QQuickItem *deepseek = p.h.find("providerSwitch_deepseek");
    p.h.click(deepseek);
    QVERIFY(ShellHarness::waitFor([&] { return !p.toasts.isEmpty(); }));
    QCOMPARE(p.toasts, QStringList { "至少需要启用一家供应商" });
    // A click flips a switch by itself before the application has a say. After the refusal the
    // control has to be set back, or it would show a state that is not stored.
    QVERIFY(deepseek->property("checked").toBool());
    QVERIFY(providers.isProviderEnabled("deepseek"));

    // A second one can be switched on; then the first can go. The settings entry follows.
    p.h.click(p.h.find("providerSwitch_openai"));
    QVERIFY(ShellHarness::waitFor([&] { return providers.isProviderEnabled("openai"); }));
    QCOMPARE(p.toasts.last(), QString("已启用 OpenAI"));
    // The settings page stays alive below the provider page, so this pointer remains valid and
    // shows that the entry follows without being opened again.
    QCOMPARE(entry->property("subtitle").toString(), QString("已启用 2 家供应商"));
    QCOMPARE(p.h.find("enabledSummary")->property("text").toString(),
        QString("已启用（2 家）：DeepSeek、OpenAI"));
    p.h.click(deepseek);
    QVERIFY(ShellHarness::waitFor([&] { return !providers.isProviderEnabled("deepseek"); }));
    QCOMPARE(p.toasts.last(), QString("已停用 DeepSeek"));
    QVERIFY(!deepseek->property("checked").toBool());
    QCOMPARE(entry->property("subtitle").toString(), QString("已启用 1 家供应商"));

    // The key is typed into a masked field and stored trimmed at every edit.
    p.h.click(p.h.find("providerHeader_openai"));
    QQuickItem *key = p.await("apiKeyField_openai");
    QCOMPARE(key->property("echoMode").toInt(), 2); // TextInput.Password
    // Spaces at both ends and one in the middle. The trimmed value must not be written back into
    // the field: after "sk-test " the stored key is "sk-test", and a field reset to that would
    // lose the space and end up with "sk-test1".
    p.type(key, "  sk-test 1  ");
    QCOMPARE(key->property("text").toString(), QString("  sk-test 1  "));
    QCOMPARE(providers.storedApiKey("openai"), QString("sk-test 1"));
    QVERIFY(!shown(p.h.find("customUrlField_openai")));
    QCOMPARE(p.h.find("defaultModel_openai")->property("text").toString(),
        QString("默认模型：gpt-4o-mini"));
    QVERIFY(shown(p.h.find("modelsHint_openai")));
    p.h.context().shutdown();
    // Only the stored settings hold the key.
    QVERIFY(!p.toasts.join(' ').contains("sk-test"));
}

// Fetches models from a local service with the key and address typed on the page, picks one as the
// default, then lets a second fetch fail.
void StudentPageViewsTest::providerModelList()
{
    FakeModelService service;
    QVERIFY(service.listen());
    FakeResponse list = FakeResponse::json(R"({"data":[{"id":"m1"},{"id":"m2"}]})");
    // Holds the answer back long enough for the spinner to be seen; an immediate reply could be
    // over before the first look.
    list.delayMs = 500;
    service.setGetAnswer("/v1/models", list);
    PageFixture p;
    QVERIFY(p.start());
    p.h.context().navigation().open(Page::Providers);
    QVERIFY(p.await("providerSettingsPage"));
    AiProviders &providers = p.h.context().aiProviders();

    p.reveal(p.h.find("providerHeader_custom"));
    p.h.click(p.h.find("providerHeader_custom"));
    QQuickItem *address = p.await("customUrlField_custom");
    QCOMPARE(
        p.h.find("defaultModel_custom")->property("text").toString(), QString("默认模型：未设置"));
    // The leading space checks that the address is trimmed before it is stored, as the key is.
    p.type(address, " " + service.baseUrl());
    QCOMPARE(providers.storedCustomUrl("custom"), service.baseUrl());
    p.type(p.h.find("apiKeyField_custom"), "sk-local");

    p.reveal(p.h.find("fetchModels_custom"));
    p.h.click(p.h.find("fetchModels_custom"));
    QVERIFY(ShellHarness::waitFor([&] { return shown(p.h.find("fetchSpinner_custom")); }));
    QVERIFY(!shown(p.h.find("fetchModels_custom")));
    // Models are numbered from 0 in the order of the answer, so model_custom_1 is m2.
    QVERIFY(ShellHarness::waitFor([&] { return shown(p.h.find("model_custom_1")); }));
    QVERIFY(shown(p.h.find("fetchModels_custom")));
    QVERIFY(!shown(p.h.find("modelsHint_custom")));
    QCOMPARE(p.toasts, QStringList { "自定义 模型列表已更新（2 个）" });
    const FakeRequest sent = service.server().requestsTo("/v1/models").first();
    QCOMPARE(sent.header("Authorization"), QByteArray("Bearer sk-local"));

    p.reveal(p.h.find("model_custom_1"));
    p.h.click(p.h.find("model_custom_1"));
    QVERIFY(ShellHarness::waitFor([&] { return providers.storedModel("custom") == "m2"; }));
    QCOMPARE(p.toasts.last(), QString("自定义 默认模型已设为 m2"));
    QCOMPARE(p.h.find("defaultModel_custom")->property("text").toString(), QString("默认模型：m2"));
    QVERIFY(p.h.find("model_custom_1")->property("isDefault").toBool());
    QVERIFY(!p.h.find("model_custom_0")->property("isDefault").toBool());

    // A failed fetch says so and leaves the hint.
    service.setGetAnswer("/v1/models", FakeResponse::json("{}", 500));
    // Both paths fail, so the fetch cannot get a list from either of them.
    service.setGetAnswer("/models", FakeResponse::json("{}", 500));
    p.reveal(p.h.find("fetchModels_custom"));
    p.h.click(p.h.find("fetchModels_custom"));
    // The third toast of this test, after the updated list and the new default model.
    QVERIFY(ShellHarness::waitFor([&] { return p.toasts.size() == 3; }));
    QCOMPARE(p.toasts.last(), QString("自定义：获取模型列表失败，请检查 API Key 与地址"));
    QVERIFY(p.await("modelsHint_custom"));
}

// The application object has to exist before any window is made and outlive the tests. The result
// of qExec() is passed on as the exit code, so a failed test makes the program end with a value
// other than 0.
int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    StudentPageViewsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_studentpageviews.moc"
