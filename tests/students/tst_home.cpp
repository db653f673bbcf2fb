/*
 * Checks the home page's school list feed and its greeting, including the teacher's picture. The
 * feed tests answer requests from a local fake server, then compare the school list, toasts,
 * requests and the copy kept on disk. The greeting tests replace the random source with a scripted
 * queue and answer dialogs through the fixture's callback. Handlers, settings, answers and signal
 * spies are set up before the call under test, since the call uses them while it runs.
 */
#include "tst_home.h"

#include "fakehttpserver.h"
#include "fixture.h"
#include "students/appdatafeed.h"
#include "students/homegreeting.h"
#include "support/logcapture.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTest>

// Lets a FakeResponse travel inside a QVariant, which a test table column of that type needs.
Q_DECLARE_METATYPE(FakeResponse)

namespace {

// The shipped asset's names in their exact order. Rows where the feed gives no usable list expect
// this whole list back, so it has to change together with the asset.
const QStringList AssetSchools { "星穹学园", "白榆学院", "临川高等学校", "雾岬女子学院",
    "赤砂联合学园", "青岚书院", "钟楼中学", "极光工学院", "苍海学园", "其他" };

// Server and network are declared before the feed, so they exist when it is constructed and are
// destroyed after it.
struct FeedFixture : Fixture {
    FakeHttpServer server;
    QNetworkAccessManager network;
    AppDataFeed feed { network, services, paths, ui };

    FeedFixture()
    {
        server.listen();
        services.serverBaseUrl = server.baseUrl() + "/";
        // Gives each test a known starting list, so a failed fetch can be seen to leave it alone.
        feed.loadSchoolListFromAsset();
    }
    /// Runs the fetch and, when a copy download is expected, waits for it.
    void fetch(bool copyExpected)
    {
        // Created before the fetch, so a copy that finishes while the fetch is still being awaited
        // is recorded too.
        QSignalSpy copied(&feed, &AppDataFeed::copyFinished);
        QCoro::waitFor(feed.fetch());
        // Waiting is skipped if the signal has already come, because wait looks for a further
        // emission and would run into its five-second limit.
        if (copyExpected && copied.isEmpty())
            QVERIFY(copied.wait(5000));
    }
};

// Makes the greeting predictable: draws holds the results to hand out, and bounds records the
// limit passed on each draw, so a test can check which choices were left to chance.
struct GreetingFixture : Fixture {
    HomeGreeting greeting { settings, catalogue, paths, ui };
    QList<int> draws;
    QList<int> bounds;

    GreetingFixture()
    {
        // These are the two default students the greeting picks from: draw 0 gives 280 and draw 1
        // gives 278. Without them in the catalogue the title would name the lost student.
        catalogue.mainCatalogueForLoading().insert(
            EStudent::custom(280, "", "响瑠", "//s/280.png"));
        catalogue.mainCatalogueForLoading().insert(
            EStudent::custom(278, "", "叶响", "//s/278.png"));
        greeting.setRandom([this](int bound) {
            bounds.append(bound);
            // With the queue empty the first choice is taken, so tests that don't script their
            // draws still get a fixed result.
            return draws.isEmpty() ? 0 : draws.takeFirst();
        });
    }
};

} // namespace

// Separates three outcomes: a JSON object is copied to disk even if its school list is unusable, a
// body of another kind ends quietly, and a failed request shows a toast. Neither of the last two
// leaves a copy.
void HomeTest::feed_data()
{
    QTest::addColumn<int>("status"); ///< 0: connection dropped; -1: dropped after the headers
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("schools");
    QTest::addColumn<QString>("toast");
    QTest::addColumn<bool>("copied");
    QTest::addColumn<QString>("log");

    const QByteArray feed
        = R"({"schoolList":["甲学园","乙学院"],"adtitle":null,"adcontent":"x","adimage":null})";
    QTest::newRow("feed replaces the asset's list")
        << 200 << feed << QStringList { "甲学园", "乙学院" } << "" << true << "";
    QTest::newRow("school list that is not an array keeps the asset's names")
        << 200 << QByteArray(R"({"schoolList":"甲学园"})") << AssetSchools << "" << true << "";
    // One wrong element rejects the whole list: the valid name beside the 3 isn't taken over
    // either.
    QTest::newRow("school list with a number keeps the asset's names")
        << 200 << QByteArray(R"({"schoolList":["甲学园",3]})") << AssetSchools << "" << true << "";
    QTest::newRow("body that is no object ends the fetch")
        << 200 << QByteArray(R"(["甲学园"])") << AssetSchools << "" << false << "";
    QTest::newRow("server error") << 500 << QByteArray("{}") << AssetSchools
                                  << "网络请求异常，请稍后再试" << false << "发送请求异常:HTTP 500";
    QTest::newRow("dropped connection") << 0 << QByteArray() << AssetSchools
                                        << "网络请求异常，请稍后再试" << false << "发送请求异常:";
    // The headers promise the whole feed, then the connection ends: a cut-off body is a
    // failure, never a short feed, and nothing is cached from it.
    QTest::newRow("feed above its size cap")
        << 200 << R"({"schoolList":[")" + QByteArray(1100 * 1024, 'x') + R"("]})" << AssetSchools
        << "网络请求异常，请稍后再试" << false << "发送请求异常:响应过大";
    QTest::newRow("connection dropped after the headers")
        << -1 << feed << AssetSchools << "网络请求异常，请稍后再试" << false << "发送请求异常:";
}

void HomeTest::feed()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QStringList, schools);
    QFETCH(QString, toast);
    QFETCH(bool, copied);
    QFETCH(QString, log);
    FeedFixture f;
    QCOMPARE(f.feed.schoolList(), AssetSchools);
    f.server.setHandler([&](const FakeRequest &) {
        if (status < 0) {
            // Announces the full body but sends none of it, so the connection ends after the
            // headers. Status 0 drops the connection without a response.
            FakeResponse cut = FakeResponse::json(body);
            cut.cutAfter = 0;
            return cut;
        }
        return status ? FakeResponse::json(body, status) : FakeResponse::dropped();
    });
    // Starts after the fixture is built, so messages from its set-up aren't mixed with those of
    // the fetch.
    LogCapture logs;
    f.fetch(copied);
    QCOMPARE(f.server.requests().first().target, QString("/wlt/public/appDatas.json"));
    QCOMPARE(f.feed.schoolList(), schools);
    QCOMPARE(f.toasts, toast.isEmpty() ? QStringList() : QStringList { toast });
    QCOMPARE(QFile::exists(f.paths.appDataCopyFile()), copied);
    // A kept copy costs a second request after the feed itself, hence 2. Without a copy there is
    // just the one.
    if (status > 0) // a dropped connection is sent once more by the network layer
        QCOMPARE(f.server.requests().size(), copied ? 2 : 1);
    // The copy must hold the body byte for byte, including a school list that was refused for
    // display.
    if (copied)
        QCOMPARE(TestHome::readFile(f.paths.appDataCopyFile()), body);
    // Compared as a prefix, because for a dropped connection the rest of the message isn't fixed
    // by the table.
    if (!log.isEmpty())
        QVERIFY2(logs.hasPrefix(log), qPrintable(logs.lines().join('\n')));
}

// The file on disk stays as it was, while the list in memory still takes the new feed. The two are
// updated independently.
void HomeTest::existingCopyIsNeverRefreshed()
{
    FeedFixture f;
    TestHome::writeFile(f.paths.appDataCopyFile(), "old copy");
    f.server.setHandler(
        [](const FakeRequest &) { return FakeResponse::json(R"({"schoolList":["新"]})"); });
    // No copy is expected, so waiting for its signal would just time out.
    f.fetch(false);
    QTest::qWait(100); // a copy download, if one were wrongly started, would arrive by now
    QCOMPARE(f.server.requests().size(), 1);
    QCOMPARE(TestHome::readFile(f.paths.appDataCopyFile()), QByteArray("old copy"));
    QCOMPARE(f.feed.schoolList(), QStringList { "新" });
}

void HomeTest::copyDownloadFailure_data()
{
    QTest::addColumn<FakeResponse>("copyAnswer");
    QTest::newRow("server error") << FakeResponse::json("{}", 503);
    // The whole length announced, half of it sent: a short copy would never be replaced.
    FakeResponse cut = FakeResponse::json(R"({"schoolList":["新","旧学园的很长的名字"]})");
    cut.cutAfter = 20;
    QTest::newRow("copy cut off halfway") << cut;
}

// The first request gets a good feed and later ones get the failing answer, so just the copy
// download goes wrong.
void HomeTest::copyDownloadFailure()
{
    QFETCH(FakeResponse, copyAnswer);
    FeedFixture f;
    int answered = 0;
    f.server.setHandler([&](const FakeRequest &) {
        return ++answered == 1 ? FakeResponse::json(R"({"schoolList":["新"]})") : copyAnswer;
    });
    // Passing true waits for copyFinished, which has to be sent on failure as well as on success.
    f.fetch(true);
    QCOMPARE(f.toasts, QStringList { "资源下载失败，请检查网络问题" });
    // A partial file must not stay behind, since an existing copy is left as it is by later
    // fetches.
    QVERIFY(!QFile::exists(f.paths.appDataCopyFile()));
    QCOMPARE(f.feed.schoolList(), QStringList { "新" });
}

// Loading the asset after a successful fetch must not overwrite the fetched names. With one name
// in the list, index 0 is valid, while 1 and -1 give an empty string instead of reading out of
// range.
void HomeTest::assetSchoolListOnlyWhenEmpty()
{
    FeedFixture f;
    f.server.setHandler(
        [](const FakeRequest &) { return FakeResponse::json(R"({"schoolList":["新"]})"); });
    f.fetch(true);
    f.feed.loadSchoolListFromAsset();
    QCOMPARE(f.feed.schoolList(), QStringList { "新" });
    QCOMPARE(f.feed.schoolName(0), QString("新"));
    QCOMPARE(f.feed.schoolName(1), QString());
    QCOMPARE(f.feed.schoolName(-1), QString());
}

// An invalid QVariant means the setting was not chosen. Each unset choice costs one draw, first
// the student out of 2 and then the line out of 3, so bounds of { 2, 3 } also fix the order.
void HomeTest::greetingChoice_data()
{
    QTest::addColumn<QVariant>("student");
    QTest::addColumn<QVariant>("text");
    QTest::addColumn<QList<int>>("draws");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QList<int>>("bounds"); ///< the random draws made

    QTest::newRow("nothing chosen: first default student and line")
        << QVariant() << QVariant() << QList<int> { 0, 0 } << "From 响瑠"
        << "老师，今天也辛苦了~" << QList<int> { 2, 3 };
    QTest::newRow("nothing chosen: other student, third line")
        << QVariant() << QVariant() << QList<int> { 1, 2 } << "From 叶响"
        << "等你很久了，老师。" << QList<int> { 2, 3 };
    QTest::newRow("chosen student and text")
        << QVariant(qint64(278)) << QVariant("早上好") << QList<int>() << "From 叶响"
        << "早上好" << QList<int>();
    // An empty text counts as a choice: no default line is drawn in its place, unlike for an unset
    // one.
    QTest::newRow("empty text shows an empty line")
        << QVariant(qint64(280)) << QVariant("") << QList<int>() << "From 响瑠"
        << "" << QList<int>();
    // The stored id is used even though the catalogue no longer holds it, so no default student is
    // drawn.
    QTest::newRow("student no longer there greets as the lost student")
        << QVariant(qint64(424242)) << QVariant("嗨") << QList<int>() << "From 学生丢失"
        << "嗨" << QList<int>();
}

void HomeTest::greetingChoice()
{
    QFETCH(QVariant, student);
    QFETCH(QVariant, text);
    QFETCH(QList<int>, draws);
    QFETCH(QString, title);
    QFETCH(QString, line);
    QFETCH(QList<int>, bounds);
    GreetingFixture f;
    f.settings.setValue("customGreetStudent", student);
    f.settings.setValue("customGreetContent", text);
    f.draws = draws;
    const QVariantMap greeting = f.greeting.greeting();
    QCOMPARE(greeting.value("title").toString(), title);
    QCOMPARE(greeting.value("text").toString(), line);
    QCOMPARE(f.bounds, bounds);
}

// The answer column follows the same split: an invalid value is a dismissed dialog, while an empty
// string is a real answer that replaces the old text.
void HomeTest::greetingText_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QVariant>("answer");
    QTest::addColumn<QString>("prefill");
    QTest::addColumn<QVariant>("after");
    QTest::newRow("unset: empty field; the text is stored")
        << QVariant() << QVariant("欢迎回来") << "" << QVariant("欢迎回来");
    QTest::newRow("an empty text is stored too")
        << QVariant("旧的") << QVariant("") << "旧的" << QVariant("");
    QTest::newRow("dismissed: nothing changes")
        << QVariant("旧的") << QVariant() << "旧的" << QVariant("旧的");
}

void HomeTest::greetingText()
{
    QFETCH(QVariant, stored);
    QFETCH(QVariant, answer);
    QFETCH(QString, prefill);
    QFETCH(QVariant, after);
    GreetingFixture f;
    // An unset row leaves the key absent. Writing an invalid value would test a different starting
    // state.
    if (stored.isValid())
        QVERIFY(QCoro::waitFor(f.settings.setAndStore("customGreetContent", stored)));
    f.answer = [&](const QString &, const QVariantMap &) { return answer; };
    // The result reports whether a text was stored, so it is true for an empty answer and false
    // for a dismissed dialog.
    QCOMPARE(QCoro::waitFor(f.greeting.setGreetingText()), answer.isValid());
    QCOMPARE(f.requests.size(), 1);
    QCOMPARE(f.requests.first().first, QString("input"));
    QCOMPARE(f.requests.first().second.value("title").toString(), QString("请输入自定义问候语"));
    QCOMPARE(f.requests.first().second.value("text").toString(), prefill);
    QCOMPARE(f.requests.first().second.value("button").toString(), QString("保存"));
    QCOMPARE(f.toasts, answer.isValid() ? QStringList { "已成功自定义问候语" } : QStringList());
    QCOMPARE(f.settings.customGreetContent(), after);
    // Reads the store itself, so a text kept just in memory fails here. "<unset>" can't equal an
    // expected value, which keeps a missing key apart from a stored empty string.
    QCOMPARE(f.store.getString("customGreetContent").value_or("<unset>"), after.toString());
    QCOMPARE(f.greeting.choose().text, after.toString());
}

void HomeTest::greetingStudent()
{
    GreetingFixture f;
    // The toast includes the student's name, so the name language is fixed first.
    f.settings.setValue("studentNameLanguage", "cn");
    QVERIFY(QCoro::waitFor(f.greeting.setGreetingStudent(278)));
    QCOMPARE(f.toasts, QStringList { "已成功将问候学生设置为叶响" });
    QCOMPARE(f.store.getInt("customGreetStudent").value_or(0), 278);
    QCOMPARE(f.greeting.choose().studentId, 278);
    QVERIFY(f.bounds.size() == 1); // only the line is drawn now
}

// One action both sets and removes: with a picture present it asks about deletion, otherwise it
// opens the file picker. The last two rows offer a picture anyway, to show that it isn't used.
void HomeTest::teacherAvatar_data()
{
    QTest::addColumn<bool>("existing");
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<bool>("picked");
    QTest::addColumn<bool>("fileAfter");
    QTest::addColumn<QString>("toast");
    QTest::addColumn<QString>("asked");

    QTest::newRow("no picture yet: the picked one is written")
        << false << false << true << true << "设置头像成功"
        << "pickFiles";
    QTest::newRow("no picture yet, none picked")
        << false << false << false << false << "设置头像失败"
        << "pickFiles";
    QTest::newRow("existing picture: deletion offered and confirmed")
        << true << true << true << false << "删除成功"
        << "confirm";
    QTest::newRow("existing picture: deletion declined, never replaced")
        << true << false << true << true << ""
        << "confirm";
}

void HomeTest::teacherAvatar()
{
    QFETCH(bool, existing);
    QFETCH(bool, confirm);
    QFETCH(bool, picked);
    QFETCH(bool, fileAfter);
    QFETCH(QString, toast);
    QFETCH(QString, asked);
    GreetingFixture f;
    const QString sensei = f.paths.senseiAvatarFile();
    const QString picture = f.home.path() + "/Pictures/me.png";
    TestHome::writeFile(picture, "new picture");
    if (existing)
        TestHome::writeFile(sensei, "old picture");
    // Confirms only if the dialog has the exact title and text. Changed wording counts as a
    // refusal and fails the confirmed row.
    f.answer = [&](const QString &kind, const QVariantMap &params) -> QVariant {
        if (kind == "confirm")
            return params.value("title") == "文件已存在"
                && params.value("text") == "自定义老师头像已存在，是否删除？" && confirm;
        return picked ? QStringList { picture } : QStringList();
    };
    QSignalSpy changedStudents(&f.catalogue, &StudentCatalogue::studentsChanged);
    QSignalSpy changed(&f.greeting, &HomeGreeting::teacherAvatarChanged);

    QCoro::waitFor(f.greeting.setOrRemoveTeacherAvatar());
    QCOMPARE(f.requests.size(), 1);
    QCOMPARE(f.requests.first().first, asked);
    QCOMPARE(QFile::exists(sensei), fileAfter);
    // Old and new pictures have different contents, so a declined deletion that still replaced the
    // file would show up here.
    if (fileAfter)
        QCOMPARE(TestHome::readFile(sensei),
            existing ? QByteArray("old picture") : QByteArray("new picture"));
    QCOMPARE(f.toasts, toast.isEmpty() ? QStringList() : QStringList { toast });
    // Just the two success toasts mean a change. A cancelled picker and a declined deletion must
    // send no signals.
    const bool didChange = toast == "设置头像成功" || toast == "删除成功";
    QCOMPARE(changedStudents.size(), didChange ? 1 : 0);
    if (didChange) // the teacher's avatar, nobody else's
        QCOMPARE(changedStudents.first().first().value<QList<qint64>>(),
            QList<qint64> { StudentIds::Teacher });
    QCOMPARE(changed.size(), didChange ? 1 : 0);
    // The catalogue has to notice the change at once: a file gives the local picture, and without
    // one the teacher goes back to the network picture.
    QCOMPARE(f.catalogue.avatarSource(StudentIds::Teacher).kind,
        fileAfter ? AvatarSource::File : AvatarSource::Network);
}

QTEST_MAIN(HomeTest)
