// Custom students in the real window: one added with its own avatar through the file
// chooser, expression pictures added to it, a nickname given to a game character. The
// pictures are chosen in the platform's file chooser by clicks, as a person does.
#include "windowfixture.h"
#include "windowtestmain.h"

#include "fakemodelservice.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>

using namespace WindowFixture;

class WindowStudentsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void customStudentWithItsAvatar();
    void diffPicturesThroughTheChooser();
    void nicknameThroughThePicker();
};

namespace {
const QByteArray CustomStudent
    = R"json([{"id":100001,"kivoId":0,"skinList":[],"familyName":{"nm":"林",
"cn":"林"},"givenName":{"nm":"小雨","cn":"小雨"},"avatar":"","introduction":"","mosign":[],
"birthday":{"month":"00","day":"00"},"release":0,"school":-1,"weaponType":"",
"characterData":{},"gallery":[]}])json";
}

void WindowStudentsTest::customStudentWithItsAvatar()
{
    FakeImageHost host;
    QVERIFY(host.listen());
    AppDriver app;
    QVERIFY(seedCatalogue(app, host));
    const QString pictures = app.home() + "/Pictures/";
    QVERIFY(writeFile(pictures + "avatar.png", picture(Qt::green, 64)));
    QVERIFY(writeFile(pictures + "smile.png", picture(Qt::red, 48)));
    QVERIFY2(app.launch(), qPrintable(app.output()));
    QVERIFY(mainPageReady(app));

    // 设置 → 自定义学生/角色 → the add button.
    QVERIFY(app.clickName("railSettings"));
    QVERIFY(app.clickName("entry_customStudents"));
    QVERIFY(app.clickName("addCustomStudentButton"));
    QVERIFY(app.waitName("studentNameField"));
    const QString id = app.property("studentIdField", "text").toString();
    QVERIFY(!id.isEmpty());
    QVERIFY(app.clickName("studentNameField"));
    QVERIFY(app.typeInto("studentNameField", "林 小雨"));
    QVERIFY(app.clickName("pickAvatarButton"));
    app.snap("students-01-avatar-chooser");
    QVERIFY(chooseFile(app, "avatar.png"));
    QVERIFY(AppDriver::waitFor(
        [&] { return app.property("avatarState", "text").toString() == "已选择头像"; }));
    QVERIFY(app.clickName("saveStudentButton"));

    // On disk: the record in DIY.json and its own copy of the avatar.
    const auto custom = [&] {
        return QJsonDocument::fromJson(readFile(app.dataRoot() + "/Users/DIY.json")).array();
    };
    QVERIFY(AppDriver::waitFor([&] { return custom().size() == 1; }));
    const QJsonObject student = custom().first().toObject();
    QCOMPARE(QString::number(student["id"].toInteger()), id);
    QCOMPARE(student["givenName"]["nm"].toString(), QString("小雨"));
    QCOMPARE(student["familyName"]["nm"].toString(), QString("林"));
    const QStringList avatars = QDir(app.dataRoot() + "/PictureCache/DIY").entryList(QDir::Files);
    QCOMPARE(avatars.size(), 1);
    QCOMPARE(
        readFile(app.dataRoot() + "/PictureCache/DIY/" + avatars.first()), picture(Qt::green, 64));
    QVERIFY(app.waitName("customStudent_" + id));
    app.snap("students-02-list");
}

void WindowStudentsTest::diffPicturesThroughTheChooser()
{
    // A custom student already on disk; its pictures are added through the chooser.
    FakeImageHost host;
    QVERIFY(host.listen());
    AppDriver app;
    QVERIFY(seedCatalogue(app, host));
    QVERIFY(writeFile(app.dataRoot() + "/Users/DIY.json", CustomStudent));
    QVERIFY(writeFile(app.home() + "/Pictures/smile.png", picture(Qt::red, 48)));
    const QString id = "100001";
    QVERIFY2(app.launch(), qPrintable(app.output()));
    QVERIFY(mainPageReady(app));
    QVERIFY(app.clickName("railSettings"));
    QVERIFY(app.clickName("entry_customStudents"));
    // Its expression pictures: the row's actions → 管理自定义差分 → the add button.
    QVERIFY(app.clickName("customStudent_" + id));
    QVERIFY(app.clickName("studentAction_diffs"));
    QVERIFY(app.clickName("addDiffButton"));
    QVERIFY(chooseFile(app, "smile.png"));
    const QString diffs = app.dataRoot() + "/DIYemotion/" + id;
    QVERIFY2(AppDriver::waitFor([&] { return QFile::exists(diffs + "/smile.png"); }),
        qPrintable(app.property("toastText", "text").toString()));
    QCOMPARE(readFile(diffs + "/smile.png"), picture(Qt::red, 48));
    QVERIFY(app.waitName("diffTile_0"));
    app.snap("students-03-diffs");
}

void WindowStudentsTest::nicknameThroughThePicker()
{
    FakeImageHost host;
    QVERIFY(host.listen());
    AppDriver app;
    QVERIFY(seedCatalogue(app, host));
    QVERIFY2(app.launch(), qPrintable(app.output()));
    QVERIFY(mainPageReady(app));
    QVERIFY(app.clickName("railSettings"));
    // A nickname for a game character: 学生设置 → 学生备注 → the add button → the picker.
    QVERIFY(app.clickName("entry_studentSettings"));
    QVERIFY(app.clickName("nicknamesRow"));
    QVERIFY(app.clickName("addNicknameButton"));
    QVERIFY(app.waitName("studentPickerPage"));
    AppDriver::settle(500);
    QVERIFY(app.clickName("pickerCell_302"));
    if (app.waitName("skinRow_0", 3000))
        QVERIFY(app.clickName("skinRow_0"));
    QVERIFY(app.waitName("nicknameField"));
    QVERIFY(app.clickName("nicknameField"));
    QVERIFY(app.typeInto("nicknameField", "千夏班长"));
    app.snap("students-04-nickname");
    app.key("Return");
    const auto nicknames
        = [&] { return QString::fromUtf8(readFile(app.dataRoot() + "/Users/NickName.json")); };
    QVERIFY2(AppDriver::waitFor([&] { return nicknames().contains("千夏班长"); }),
        qPrintable(nicknames()));
    QVERIFY(nicknames().contains("302"));
    QVERIFY(app.waitTextPart("千夏班长"));
    app.snap("students-05-nicknames");
}

WRENLET_WINDOW_TEST_MAIN(WindowStudentsTest)
#include "tst_windowstudents.moc"
