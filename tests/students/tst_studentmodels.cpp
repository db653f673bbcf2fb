// The lists behind the custom student, custom diff and nickname pages, the name options
// of the student settings page, and a custom student's own pictures in the AI tools.
#include "app/appcontext.h"
#include "app/startup.h"
#include "support/testhome.h"

#include "ai/aitooldefinitions.h"
#include "ai/chatcompletionsclient.h"
#include "ai/diffimagetools.h"
#include "ai/imagetagstore.h"
#include "base/json.h"
#include "students/customdiffmodel.h"

#include <QBuffer>
#include <QCborArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

namespace {

// Makes a 6 by 6 picture of one colour. Each file of a test gets its own colour, so its bytes
// differ from its neighbours' and a comparison of file contents tells which picture was copied.
QByteArray png(QColor colour)
{
    return TestHome::png(colour, QSize(6, 6));
}

/// A prepared data folder with the game catalogue and the user's (empty) student files
/// loaded; requests are answered by `answer` and toasts collected.
struct Fixture {
    // Stays the first member: members are built in the order of their declaration and the
    // initialiser of the context reads the data paths and the settings file from it. Destruction
    // runs the other way round, so the context is gone before the folder object is.
    TestHome home;
    AppContext context { home.dataPaths(), home.settingsFile() };
    QStringList toasts;
    // Looked up at each request, so a test may set or replace it at any time after the fixture is
    // built. While it is empty a request gets an invalid QVariant, which the page code takes as a
    // picker the user left.
    std::function<QVariant(const QString &, const QVariantMap &)> answer;

    Fixture()
    {
        // The loads run strictly one after another: waitFor() spins the event loop until its task
        // has ended. Settings come first, then the catalogue, then the user's two files, and when
        // the constructor returns there is no load left running that could change a model under a
        // test.
        Startup::prepareFolders(context.paths());
        QCoro::waitFor(context.loadSettings());
        QCoro::waitFor(context.catalogueLoader().loadCatalogue());
        QCoro::waitFor(context.studentFiles().loadCustomStudents());
        QCoro::waitFor(context.studentFiles().loadNicknames());
        // Both lambdas capture this, so a fixture has to stay where it was built; the tests keep
        // it as a local variable and hand out references to its parts.
        QObject::connect(&context.ui(), &Interaction::toastRequested,
            [this](const QString &text) { toasts.append(text); });
        context.ui().setResponder([this](const QString &kind, const QVariantMap &params) {
            return answer ? answer(kind, params) : QVariant();
        });
    }

    CustomStudentController &controller() { return context.customStudents(); }
    QString nickFile() const
    {
        return context.paths().storePath(DataNames::Users, DataNames::NickNameJson);
    }
    QString diyFile() const
    {
        return context.paths().storePath(DataNames::Users, DataNames::DiyJson);
    }

    // Adds a student without an avatar. QVERIFY returns only from the function it stands in, so
    // after a refused add the failure is recorded but the calling test goes on with its next line.
    void addStudent(const QString &id, const QString &name)
    {
        QVERIFY(QCoro::waitFor(controller().addStudent(id, name, QString())));
    }
};

// Reads the given roles of each row, in the order of the role list, into plain values. One
// comparison then covers the number of rows, their order and their contents: two students and
// three roles give two lists of three values.
QList<QVariantList> rowsOf(const QAbstractItemModel &model, const QList<int> &roles)
{
    QList<QVariantList> rows;
    for (int r = 0; r < model.rowCount(); ++r) {
        QVariantList row;
        for (int role : roles)
            row.append(model.index(r, 0).data(role));
        rows.append(row);
    }
    return rows;
}

/// The file names of a folder in directory order (what the pages and tools follow).
QStringList folderOrder(const QString &folder)
{
    // The order depends on the file system, so no test can write it down beforehand. Tests take it
    // from here and work out the expected rows, numbers and tags from it.
    return QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted);
}

} // namespace

// Checks the models and the AI picture tools without a window. Each test builds its own fixture,
// and a test with a data function builds a new one for each row, so no settings, files or open
// panels pass from one case to the next. Inside a test the models are taken once and then read
// again after each change, which shows that they follow the controller by themselves.
class StudentModelsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void customStudentRowsFollowEdits();
    void nicknamePanelsOpenOneAtATime_data();
    void nicknamePanelsOpenOneAtATime();
    void nicknamePanelContents();
    void diffModelFollowsFolder();
    void nameOptions_data();
    void nameOptions();
    void languageChoices_data();
    void languageChoices();
    void studentsFromThePicker_data();
    void studentsFromThePicker();
    void customDiffGroupInTools();
    void customDiffLabelsStayWithTheirPicture();
    void customDiffNotAPicture();
    void customDiffEmotions_data();
    void customDiffEmotions();
    void catalogueStudentsKeepTheirGroups();
};

// The reference to the list is taken before the first student exists and is never renewed, so each
// comparison shows what the model picked up on its own. The name is entered as family and given
// name with a space between them, and the row shows 阿伊 alone because family names are hidden at
// the start.
void StudentModelsTest::customStudentRowsFollowEdits()
{
    Fixture f;
    CustomStudentListModel &list = f.context.customStudentList();
    const QList<int> roles { CustomStudentListModel::StudentIdRole,
        CustomStudentListModel::NameRole, CustomStudentListModel::IdLineRole };
    QCOMPARE(list.rowCount(), 0);

    f.addStudent("123456", "白鸟 阿伊");
    f.addStudent("654321", "小春");
    QCOMPARE(rowsOf(list, roles),
        QList<QVariantList>(
            { { 123456, "阿伊", "学生ID: 123456" }, { 654321, "小春", "学生ID: 654321" } }));
    QCOMPARE(list.count(), 2);

    // An edit that changes the id puts the student last under its new id.
    QVERIFY(QCoro::waitFor(f.controller().editStudent(123456, "111111", "白鸟 阿伊", "")));
    QCOMPARE(rowsOf(list, roles),
        QList<QVariantList>(
            { { 654321, "小春", "学生ID: 654321" }, { 111111, "阿伊", "学生ID: 111111" } }));

    // A nickname and the name options show in the rows at once.
    QVERIFY(QCoro::waitFor(f.controller().setNickname(654321, 0, "小春同学")));
    f.context.studentSettings().setShowFamilyName(true);
    // The earlier edit moved 111111 to the end, so row 0 is 654321. Its nickname wins over the
    // name options, while row 1 has no nickname and now shows the family name as well.
    QCOMPARE(list.index(0).data(CustomStudentListModel::NameRole).toString(), QString("小春同学"));
    QCOMPARE(list.index(1).data(CustomStudentListModel::NameRole).toString(), QString("白鸟 阿伊"));

    // Deleting sends a confirm request through the responder. The answer has to be in place before
    // the call, since without one the request counts as dismissed.
    f.answer = [](const QString &, const QVariantMap &) { return true; };
    QVERIFY(QCoro::waitFor(f.controller().deleteStudent(654321)));
    QCOMPARE(
        rowsOf(list, roles), QList<QVariantList>({ { 111111, "白鸟 阿伊", "学生ID: 111111" } }));
}

void StudentModelsTest::nicknamePanelsOpenOneAtATime_data()
{
    QTest::addColumn<QList<qint64>>("taps");
    // The id of the panel expected to be open after the taps, or -1 when all are closed.
    QTest::addColumn<qint64>("open");
    QTest::newRow("nothing tapped: all closed") << QList<qint64> {} << qint64(-1);
    QTest::newRow("a tap opens") << QList<qint64> { 201 } << qint64(201);
    QTest::newRow("tapping the open header closes it") << QList<qint64> { 201, 201 } << qint64(-1);
    QTest::newRow("another header closes the first") << QList<qint64> { 201, 203 } << qint64(203);
    QTest::newRow("reopening after closing") << QList<qint64> { 201, 201, 201 } << qint64(201);
}

// Both students get a nickname first, because a student without one has no panel to tap. With the
// taps 201 and 203, the first opens 201 and the second closes it and opens 203. The loop then
// compares the open flag of each row with the same id, so openId() and the rows cannot disagree;
// for -1 no row matches and each flag has to be false.
void StudentModelsTest::nicknamePanelsOpenOneAtATime()
{
    QFETCH(QList<qint64>, taps);
    QFETCH(qint64, open);
    Fixture f;
    QVERIFY(QCoro::waitFor(f.controller().setNickname(201, 0, "丸")));
    QVERIFY(QCoro::waitFor(f.controller().setNickname(203, 0, "凛")));
    NicknameListModel &panels = f.context.nicknameList();
    for (qint64 id : taps)
        panels.toggle(id);
    QCOMPARE(panels.openId(), open);
    for (int row = 0; row < panels.rowCount(); ++row) {
        const QModelIndex index = panels.index(row);
        QCOMPARE(index.data(NicknameListModel::OpenRole).toBool(),
            index.data(NicknameListModel::StudentIdRole).toLongLong() == open);
    }
}

// Panels stand in the order in which the students got their first nickname, not by id: 203 was
// named first and is row 0. The same holds inside a panel, where skin 1 of student 201 was named
// before skin 0 and therefore comes first.
void StudentModelsTest::nicknamePanelContents()
{
    Fixture f;
    NicknameListModel &panels = f.context.nicknameList();
    // Student 201 has three skins: "" (the base look), "泳装", "运动服".
    QVERIFY(QCoro::waitFor(f.controller().setNickname(203, 0, "凛")));
    QVERIFY(QCoro::waitFor(f.controller().setNickname(201, 1, "泳装丸")));
    QVERIFY(QCoro::waitFor(f.controller().setNickname(201, 0, "丸")));
    QCOMPARE(panels.rowCount(), 2);
    QCOMPARE(panels.index(0).data(NicknameListModel::StudentIdRole).toLongLong(), 203);
    QCOMPARE(panels.index(0).data(NicknameListModel::NameRole).toString(), QString("凛"));
    QCOMPARE(panels.index(1).data(NicknameListModel::StudentIdRole).toLongLong(), 201);
    const QVariantList nicknames = panels.index(1).data(NicknameListModel::NicknamesRole).toList();
    QCOMPARE(nicknames.size(), 2);
    QCOMPARE(nicknames.at(0).toMap().value("skin").toLongLong(), 1);
    QCOMPARE(nicknames.at(0).toMap().value("skinName").toString(), QString("泳装"));
    QCOMPARE(nicknames.at(0).toMap().value("text").toString(), QString("泳装丸"));
    // The base look has an empty name in the catalogue, so the model puts 普通 in its place.
    QCOMPARE(nicknames.at(1).toMap().value("skinName").toString(), QString("普通"));

    // Removing the last nickname of the open panel removes the panel and closes it.
    panels.toggle(203);
    QCoro::waitFor(f.controller().dropNickname(203, 0));
    QCOMPARE(panels.rowCount(), 1);
    QCOMPARE(panels.openId(), qint64(-1));
    // The file is read only after the shutdown, so the check does not depend on when the context
    // writes it. It maps the student id to an object of skin number and nickname, with both keys
    // as strings; a student without nicknames has to lose the whole entry, not keep an empty one.
    f.context.shutdown();
    const QJsonObject saved = QJsonDocument::fromJson(TestHome::readFile(f.nickFile())).object();
    QVERIFY(!saved.contains("203"));
    QCOMPARE(saved.value("201").toObject().value("1").toString(), QString("泳装丸"));
}

void StudentModelsTest::diffModelFollowsFolder()
{
    Fixture f;
    const QString pictures = f.home.path() + "/Pictures";
    TestHome::writeFile(pictures + "/one.png", png(Qt::red));
    TestHome::writeFile(pictures + "/two.png", png(Qt::blue));
    // One responder serves both requests of this test: the picker gets the two files, and the
    // confirmation that comes with deleting a picture gets true.
    f.answer = [&](const QString &kind, const QVariantMap &) -> QVariant {
        if (kind == "pickFiles")
            return QStringList { pictures + "/one.png", pictures + "/two.png" };
        return true;
    };
    CustomDiffModel model;
    QSignalSpy counted(&model, &CustomDiffModel::countChanged);
    model.setController(&f.controller());
    model.setStudentId(123456);
    QCOMPARE(model.rowCount(), 0);

    QCOMPARE(QCoro::waitFor(f.controller().addDiffs(123456)), 2);
    QCOMPARE(model.rowCount(), 2);
    // The spy was connected before the controller and the student were set. A single signal in
    // total means that setting them on an empty folder sent none, and that two pictures added
    // together were announced once, not once per file.
    QCOMPARE(counted.size(), 1);
    const QString folder = f.context.paths().customDiffFolder(123456);
    const QStringList order = folderOrder(folder);
    for (int row = 0; row < 2; ++row) {
        const QModelIndex index = model.index(row);
        QCOMPARE(index.data(CustomDiffModel::FileNameRole).toString(), order.at(row));
        QCOMPARE(index.data(CustomDiffModel::PathRole).toString(), folder + "/" + order.at(row));
        const QUrl source(index.data(CustomDiffModel::SourceRole).toString());
        QCOMPARE(source.toLocalFile(), folder + "/" + order.at(row));
        // toLocalFile() drops the fragment, so the path comparison above would pass without one.
        // This line makes sure that the address carries it.
        QVERIFY(!source.fragment().isEmpty());
    }

    // Another student's folder does not concern this grid.
    QCOMPARE(QCoro::waitFor(f.controller().addDiffs(654321)), 2);
    QCOMPARE(counted.size(), 1);

    QVERIFY(QCoro::waitFor(f.controller().deleteDiff(123456, order.first())));
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.index(0).data(CustomDiffModel::FileNameRole).toString(), order.last());
}

void StudentModelsTest::nameOptions_data()
{
    QTest::addColumn<bool>("family");
    QTest::addColumn<bool>("reverse");
    // The reverse column is what the test asks for and this one is what has to be stored
    // afterwards. They differ only in the first row, where the family name is hidden and the
    // request is refused.
    QTest::addColumn<bool>("reverseStored");
    QTest::addColumn<QString>("name");
    QTest::newRow("family hidden: reversing is refused") << false << true << false << "真瑠";
    QTest::newRow("family hidden: given name only") << false << false << false << "真瑠";
    QTest::newRow("family shown: family first") << true << false << false << "望月 真瑠";
    QTest::newRow("family shown: reversed") << true << true << true << "真瑠 望月";
}

void StudentModelsTest::nameOptions()
{
    QFETCH(bool, family);
    QFETCH(bool, reverse);
    QFETCH(bool, reverseStored);
    QFETCH(QString, name);
    Fixture f;
    StudentSettings &options = f.context.studentSettings();
    QSignalSpy changedStudents(&f.context.catalogue(), &StudentCatalogue::studentsChanged);
    options.setShowFamilyName(family);
    QCOMPARE(options.property("reverseEnabled").toBool(), family);
    // The return value tells whether the option could be set, not whether it changed: with the
    // family name shown, setting false on a fresh store still returns true.
    QCOMPARE(options.setNameReverse(reverse), family);
    QCOMPARE(options.nameReverse(), reverseStored);
    QCOMPARE(f.context.catalogue().displayName(201, 0), name);
    // Each accepted setter announces the students once, even when it stores the value already in
    // force. A refused reversal announces nothing, so a hidden family name leaves one signal and a
    // shown one gives two.
    QCOMPARE(changedStudents.size(), family ? 2 : 1);

    // What was stored is what the next start reads.
    f.context.shutdown();
    SettingsStore store(f.home.settingsFile());
    store.load();
    // The fallback is the opposite of the expected value, so a missing key fails the test. The
    // reversal falls back to false instead, because a refused request need not have written any
    // key.
    QCOMPARE(store.getBool("applyStudentFamilyName").value_or(!family), family);
    QCOMPARE(store.getBool("applyNameReverse").value_or(false), reverseStored);
}

void StudentModelsTest::languageChoices_data()
{
    QTest::addColumn<int>("chosen");
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("shown");
    QTest::addColumn<QString>("name");
    QTest::newRow("中文") << 0 << "cn" << 0 << "真瑠";
    QTest::newRow("한국어") << 1 << "kr" << 1 << "마루";
    QTest::newRow("日本語") << 2 << "jp" << 2 << "マル";
    QTest::newRow("English") << 3 << "en" << 3 << "Maru";
    QTest::newRow("繁體") << 4 << "tw" << 4 << "真瑠";
    // The five labels have the indexes 0 to 4, so 5 is the first one past the end. The code, the
    // index and the name have to stay what they are on a fresh start.
    QTest::newRow("outside the list: unchanged") << 5 << "cn" << 0 << "真瑠";
}

void StudentModelsTest::languageChoices()
{
    QFETCH(int, chosen);
    QFETCH(QString, code);
    QFETCH(int, shown);
    QFETCH(QString, name);
    Fixture f;
    StudentSettings &options = f.context.studentSettings();
    QCOMPARE(
        options.languageLabels(), QStringList({ "中文", "한국어", "日本語", "English", "繁體" }));
    // One choice is checked in four places: the stored code, the index mapped back from that code,
    // the name in the catalogue and the preview on the page. Index 1, for example, stores kr,
    // reads back as 1 and turns both names into 마루.
    options.setLanguageIndex(chosen);
    QCOMPARE(f.context.settings().studentNameLanguage(), code);
    QCOMPARE(options.languageIndex(), shown);
    QCOMPARE(f.context.catalogue().displayName(201, 0), name);
    QCOMPARE(options.previewName(), name);
}

void StudentModelsTest::studentsFromThePicker_data()
{
    QTest::addColumn<QVariant>("answer");
    QTest::addColumn<qint64>("chosen"); ///< 0: none
    QTest::newRow("a student is chosen") << QVariant(qint64(203)) << qint64(203);
    QTest::newRow("the picker is left") << QVariant() << qint64(0);
}

void StudentModelsTest::studentsFromThePicker()
{
    QFETCH(QVariant, answer);
    QFETCH(qint64, chosen);
    Fixture f;
    QStringList kinds;
    f.answer = [&](const QString &kind, const QVariantMap &) {
        kinds.append(kind);
        return answer;
    };
    StudentSettings &page = f.context.studentSettings();

    QSignalSpy nicknameFor(&page, &StudentSettings::nicknameStudentChosen);
    // A picker that was left gives an empty optional, and value_or(0) turns it into the 0 that the
    // data rows use for no student. In that case the signal must not be sent either, since it
    // would open the nickname input for nobody.
    QCOMPARE(QCoro::waitFor(page.pickNicknameStudent()).value_or(0), chosen);
    QCOMPARE(nicknameFor.size(), chosen ? 1 : 0);
    if (chosen)
        QCOMPARE(nicknameFor.first().first().toLongLong(), chosen);

    QCOMPARE(QCoro::waitFor(page.pickGreetingStudent()), chosen != 0);
    QCOMPARE(kinds, QStringList({ "pickStudent", "pickStudent" }));
    QCOMPARE(f.context.settings().customGreetStudent().isValid(), chosen != 0);
    if (chosen) {
        QCOMPARE(f.context.settings().customGreetStudent().toLongLong(), chosen);
        QCOMPARE(f.toasts, QStringList { "已成功将问候学生设置为凛夏" });
        // The stored student has to reach the greeting too: its choice is then this student and no
        // longer a free one.
        QCOMPARE(f.context.greeting().choose().studentId, chosen);
    } else {
        QVERIFY(f.toasts.isEmpty());
    }
}

namespace {

/// The AI tools of one conversation with custom student 150001 (no gallery) whose own
/// folder holds the given files.
struct ToolsFixture : Fixture {
    // The base class is complete before these members are built, so the context is already loaded.
    // The tools take the client and the tag store, which is why both are declared before them.
    ChatCompletionsClient client { context.network(), context.services() };
    ImageTagStore tags { context.paths().aiChatConfigFile("chat1") };
    DiffImageTools tools { client, context.paths(), context.catalogue(), tags };
    QString folder = context.paths().customDiffFolder(150001);

    // Sets up the student and its files, then hands the student to the tools. The student has to
    // be added first, because setStudent() gets the record as the catalogue holds it at that
    // moment. The map writes the files in name order, which says nothing about the order in which
    // the folder lists them.
    void withPictures(const QMap<QString, QByteArray> &files)
    {
        addStudent("150001", "白州 梓");
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            QVERIFY(TestHome::writeFile(folder + "/" + it.key(), it.value()));
        tools.setStudent(context.catalogue().studentById(150001));
    }
    // Calls a tool the way the model would, with its arguments as JSON text. Text that does not
    // parse becomes an empty map, so a typing error in a test looks like a call without arguments.
    QCborMap run(const QString &name, const QByteArray &arguments)
    {
        const QCborMap args = Json::parseOrdered(arguments).valueOr(QCborValue()).toMap();
        return QCoro::waitFor(tools.runDiffImageTool(name, args));
    }
};

// An entry that is not a string becomes an empty string and keeps its place, so a wrong type shows
// up in the comparison. A value that is not an array gives an empty list.
QStringList texts(const QCborValue &array)
{
    QStringList out;
    for (const QCborValue &v : array.toArray())
        out.append(v.toString());
    return out;
}

} // namespace

void StudentModelsTest::customDiffGroupInTools()
{
    ToolsFixture f;
    f.withPictures({ { "a_spr_03.png", png(Qt::red) }, { "smile.png", png(Qt::yellow) },
        { "b_idle.png", png(Qt::green) } });
    // Read after the student was added, so the comparison at the end covers only what the tools
    // did.
    const QByteArray diyBefore = TestHome::readFile(f.diyFile());
    const QStringList order = folderOrder(f.folder);
    QCOMPARE(order.size(), 3);
    const QMap<QString, QString> emotionOf { { "a_spr_03.png", "开心" },
        { "smile.png", "特殊表情" }, { "b_idle.png", "默认" } };

    // Every file is an entry, numbered in directory order.
    const QCborMap listed = f.run("list_diff_images", "{}");
    QVERIFY(listed.value("ok").toBool());
    QCOMPARE(listed.value("group").toString(), QString("自定义差分"));
    QCOMPARE(listed.value("group_index").toInteger(), 0);
    QCOMPARE(listed.value("total_groups").toInteger(), 1);
    QCOMPARE(listed.value("count").toInteger(), 3);
    QStringList tags, emotions, urls;
    for (int i = 0; i < order.size(); ++i) {
        // Picture numbers start at 1, while group_index starts at 0. The tags keep these numbers
        // in the reply of the listing, even though the entries answer to their emotion afterwards.
        tags << "自定义差分#" + QString::number(i + 1);
        emotions << emotionOf.value(order.at(i));
        // The model hears the file name only, never where the folder is.
        urls << "local:" + order.at(i);
    }
    QCOMPARE(texts(listed.value("tags")), tags);
    QCOMPARE(texts(listed.value("emotions")), emotions);
    QCOMPARE(texts(listed.value("urls")), urls);

    // The listing labelled the entries; sending one copies the local file like a download.
    QCOMPARE(f.tools.allDiffImages().at(order.indexOf("smile.png")).tag, QString("特殊表情"));
    const QCborMap sent = f.run("send_diff_image", R"({"tag":"开心"})");
    QVERIFY2(sent.value("ok").toBool(), qPrintable(sent.value("error").toString()));
    QCOMPARE(sent.value("emotion").toString(), QString("开心"));
    const QString copy = sent.value("path").toString();
    QVERIFY(copy.startsWith(f.context.paths().chatPictureFolder() + "/ai_diff_150001_"));
    // The copy has a name of its own, built from the student id, so the bytes are what ties it to
    // a_spr_03.png.
    QCOMPARE(TestHome::readFile(copy), TestHome::readFile(f.folder + "/a_spr_03.png"));
    QCOMPARE(f.tools.turnImageTags(), QStringList { "开心" });

    // Viewing one gives the model its picture and keeps the source file where it was.
    const QCborMap viewed = f.run("view_diff_image", R"({"tag":"特殊表情","label":"微笑"})");
    QVERIFY(viewed.value("ok").toBool());
    QCOMPARE(viewed.value("emotion").toString(), QString("微笑"));
    QCOMPARE(folderOrder(f.folder).size(), 3);

    // The default expression is the idle picture; nothing was written into DIY.json.
    QCOMPARE(f.tools.pickDefaultDiffImage()->path, f.folder + "/b_idle.png");
    f.context.shutdown();
    QCOMPARE(TestHome::readFile(f.diyFile()), diyBefore);
}

void StudentModelsTest::customDiffLabelsStayWithTheirPicture()
{
    ToolsFixture f;
    f.withPictures({ { "x1.png", png(Qt::red) }, { "x2.png", png(Qt::yellow) },
        { "x3.png", png(Qt::green) } });
    const QStringList order = folderOrder(f.folder);
    // The number counts from 1, so this labels order.at(2). After the first file is removed that
    // picture is the second in the folder, and a label bound to the number 3 would no longer find
    // it.
    const QCborMap viewed = f.run("view_diff_image", R"({"tag":"自定义差分#3","label":"收藏"})");
    QVERIFY2(viewed.value("ok").toBool(), qPrintable(viewed.value("error").toString()));

    // A picture listed before the labelled one is deleted: the numbers move, the label
    // stays with its picture and no other picture takes it.
    QVERIFY(QFile::remove(f.folder + "/" + order.at(0)));
    QStringList labelled;
    for (const DiffImageEntry &entry : f.tools.allDiffImages())
        if (entry.tag == "收藏")
            labelled << QFileInfo(entry.path).fileName();
    QCOMPARE(labelled, QStringList { order.at(2) });
    const QCborMap sent = f.run("send_diff_image", R"({"tag":"收藏"})");
    QVERIFY(sent.value("ok").toBool());
    QCOMPARE(TestHome::readFile(sent.value("path").toString()),
        TestHome::readFile(f.folder + "/" + order.at(2)));
}

// The listing goes by file names and does not look into the files, so notes.txt counts as an
// entry. Only sending reads the content; it refuses, names the file without its folder, and must
// leave no copy behind.
void StudentModelsTest::customDiffNotAPicture()
{
    ToolsFixture f;
    f.withPictures({ { "notes.txt", "not a picture" } });
    QCOMPARE(f.run("list_diff_images", "{}").value("count").toInteger(), 1);
    const QCborMap refused = f.run("send_diff_image", R"({"tag":"特殊表情"})");
    QVERIFY(!refused.value("ok").toBool());
    QCOMPARE(
        refused.value("error").toString(), QString("差分图片获取失败：不是图片文件: notes.txt"));
    QVERIFY(folderOrder(f.context.paths().chatPictureFolder()).isEmpty());
}

void StudentModelsTest::customDiffEmotions_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("emotion");
    QTest::newRow("sprite number") << "x_spr_05.png"
                                   << "严肃";
    QTest::newRow("number before the dot") << "x-06.webp"
                                           << "生气";
    QTest::newRow("idle") << "IDLE.jpg"
                          << "默认";
    QTest::newRow("number outside the table") << "x_12.png"
                                              << "特殊表情";
    QTest::newRow("no number: kept, not skipped") << "照片.png"
                                                  << "特殊表情";
}

void StudentModelsTest::customDiffEmotions()
{
    QFETCH(QString, file);
    QFETCH(QString, emotion);
    ToolsFixture f;
    // The content is a PNG whatever the extension says, so the rows differ in nothing but the file
    // name.
    f.withPictures({ { file, png(Qt::red) } });
    const QList<DiffImageEntry> entries = f.tools.allDiffImages();
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.first().tag, QString("自定义差分#1"));
    QCOMPARE(entries.first().group, QString("自定义差分"));
    QCOMPARE(DiffImageTools::entryEmotion(entries.first()), emotion);
    const QCborMap viewed = f.run("view_diff_image", R"({"tag":"自定义差分#1"})");
    QVERIFY(viewed.value("ok").toBool());
    QCOMPARE(viewed.value("emotion").toString(), emotion);
}

void StudentModelsTest::catalogueStudentsKeepTheirGroups()
{
    // A folder under a game character's id and a custom student's gallery groups.
    ToolsFixture f;
    QVERIFY(TestHome::writeFile(
        f.context.paths().customDiffFolder(201) + "/a_spr_03.png", png(Qt::red)));
    const EStudent maru = f.context.catalogue().studentById(201);
    f.tools.setStudent(maru);
    const int galleryEntries = int(f.tools.allDiffImages().size());
    for (const DiffImageEntry &entry : f.tools.allDiffImages())
        QVERIFY(entry.path.isEmpty() && entry.group != "自定义差分");
    QCOMPARE(f.run("list_diff_images", "{}").value("total_groups").toInteger(),
        qint64(maru.gallery.size()));
    // Without this check an empty gallery would let the loop above pass without looking at a
    // single entry.
    QVERIFY(galleryEntries > 0);

    // A custom student with a gallery group: its own pictures come after it.
    f.withPictures({ { "mine.png", png(Qt::red) } });
    // A changed copy: the gallery is put into this value alone and the student in the catalogue
    // stays without one. The group argument counts from 0, so 1 is the second of two groups, and
    // the numbering of the own pictures starts at 1 again there.
    EStudent custom = f.context.catalogue().studentById(150001);
    custom.gallery = { GalleryGroup { "初始立绘差分", QJsonArray { "//h/a_spr_00.png" } } };
    f.tools.setStudent(custom);
    const QCborMap second = f.run("list_diff_images", R"({"group":"1"})");
    QCOMPARE(second.value("total_groups").toInteger(), 2);
    QCOMPARE(second.value("group").toString(), QString("自定义差分"));
    QCOMPARE(second.value("group_index").toInteger(), 1);
    QCOMPARE(texts(second.value("tags")), QStringList { "自定义差分#1" });
}

// The class with Q_OBJECT is defined in this source file and not in a header, so its generated moc
// code has to be included at the end.
QTEST_MAIN(StudentModelsTest)
#include "tst_studentmodels.moc"
