/*
 * Checks how the loader fills the catalogue: from the cache on disk when it can be used, otherwise
 * from the asset, followed by the functional students. The tests place files in a Fixture's
 * temporary folder, run a loading step and compare the student maps, the files left on disk and
 * the captured log lines. Others cover writing the cache back, reading elements without any files,
 * and the data shipped with the application. Files and asset paths have to be in place before the
 * loading call.
 */
#include "tst_catalogueload.h"

#include "fixture.h"
#include "support/logcapture.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

namespace {

/// A small catalogue asset without the anonymous student, and three functional students.
void useTestAssets(Fixture &f)
{
    const QString assets = f.home.path() + "/assets";
    TestHome::writeFile(assets + "/students.json", compactJson(studentArray(3, 9001)));
    QJsonArray tools;
    for (int id : { 2, 3, 4 })
        tools.append(studentJson(id, QStringLiteral("功能%1").arg(id), 4));
    TestHome::writeFile(assets + "/chatTools.json", compactJson(tools));
    f.loader.setAssetPaths(assets + "/students.json", assets + "/chatTools.json");
}

} // namespace

// A cache is used only with version 3, and it is kept only if enough records are good and none was
// skipped. Deleting it does not discard what was read: the good records still serve this session,
// and the asset stays unloaded. Text that cannot be decoded is left on disk, and the asset is
// loaded instead.
void LoadTest::cacheTrust_data()
{
    QTest::addColumn<QByteArray>("version"); ///< "-" for no version file
    QTest::addColumn<QByteArray>("cache"); ///< "-" for no cache file
    QTest::addColumn<int>("mainSize"); ///< after the whole start-up load
    QTest::addColumn<bool>("cacheKept");
    QTest::addColumn<bool>("assetLoaded");
    QTest::addColumn<QStringList>("logs"); ///< lines (or, ending in "…", prefixes) that must appear

    const QByteArray good250 = compactJson(studentArray(250));
    // The size in the log line counts the QString units of the decoded text and not its bytes: 学
    // is one unit but three bytes.
    const QString read250 = QStringLiteral("缓存加载完成: 成功 250, 跳过 0 (文件 %1B, 250条)")
                                .arg(QString::fromUtf8(good250).size());
    // The version text may end in a line break. The expected 251 is the 250 cached students plus
    // the anonymous one.
    QTest::newRow("250 good with version \"3\\n\" is trusted")
        << QByteArray("3\n") << good250 << 251 << true << false << QStringList { read250 };

    QTest::newRow("199 good: deleted, but used and the asset is not loaded")
        << QByteArray("3") << compactJson(studentArray(199)) << 200 << false << false
        << QStringList { "缓存加载: 数据异常(199条)，删除缓存等待重新同步" };

    // JSON values are copied out of the array, so the changed object has to be put back with
    // replace. With 299 good records this cache is well above the 199 of the row before, so it is
    // the one skipped record that gets it deleted.
    QJsonArray withTextId = studentArray(300);
    QJsonObject broken = withTextId.at(17).toObject();
    broken.insert("id", "abc");
    withTextId.replace(17, broken);
    QTest::newRow("one text id among 300: deleted, 299 used")
        << QByteArray("3") << compactJson(withTextId) << 300 << false << false
        << QStringList { "缓存加载: 跳过异常条目 id=abc e=id 不是整数",
               "缓存加载: 数据异常(299条)，删除缓存等待重新同步" };

    // The scalar comes on top of 250 good students, so all of them are still used: 250 and the
    // anonymous student make 251.
    QJsonArray withScalar = studentArray(250);
    withScalar.append(5);
    QTest::newRow("element that is no object is skipped as id=null")
        << QByteArray("3") << compactJson(withScalar) << 251 << false << false
        << QStringList { "缓存加载: 跳过异常条目 id=null e=条目不是对象" };

    // Index 3 holds id 203, because the array starts at 200. The id itself is readable here, so
    // the log can name the record. 249 students remain, and the anonymous one makes 250.
    QJsonArray wrongName = studentArray(250);
    QJsonObject named = wrongName.at(3).toObject();
    named.insert("givenName", "阿伊");
    wrongName.replace(3, named);
    QTest::newRow("record of a wrong type is skipped with its id")
        << QByteArray("3") << compactJson(wrongName) << 250 << false << false
        << QStringList { "缓存加载: 跳过异常条目 id=203 e=…" };

    // The content is perfectly good, but the version alone decides: the catalogue holds the 4
    // asset entries and none of the 250.
    QTest::newRow("version 2: deleted unread, asset loaded")
        << QByteArray("2") << good250 << 4 << false << true
        << QStringList { "缓存加载: 版本不符或缺失，忽略旧缓存" };
    QTest::newRow("no version file: deleted unread, asset loaded")
        << QByteArray("-") << good250 << 4 << false << true
        << QStringList { "缓存加载: 版本不符或缺失，忽略旧缓存" };
    QTest::newRow("undecodable cache stays on disk, asset loaded") << QByteArray(
        "3") << QByteArray("[{\"id\":") << 4 << true << true << QStringList { "缓存加载异常: …" };
    QTest::newRow("empty cache is no array and stays on disk") << QByteArray(
        "3") << QByteArray("") << 4 << true << true << QStringList { "缓存加载异常: 缓存不是数组" };
    // cacheKept is false here because no cache file existed in the first place, not because one
    // was deleted.
    QTest::newRow("no cache yet: asset loaded")
        << QByteArray("3") << QByteArray("-") << 4 << false << true << QStringList();
}

void LoadTest::cacheTrust()
{
    QFETCH(QByteArray, version);
    QFETCH(QByteArray, cache);
    QFETCH(int, mainSize);
    QFETCH(bool, cacheKept);
    QFETCH(bool, assetLoaded);
    QFETCH(QStringList, logs);

    // Read at the step, or read on a worker before it (as start-up does): the same outcome.
    QStringList logLines[2];
    // Each pass needs a new Fixture, because loading may delete the cache and fills the maps, and
    // the second pass must start from the same files as the first.
    for (const bool preloaded : { false, true }) {
        Fixture f;
        useTestAssets(f);
        if (version != "-")
            QVERIFY(TestHome::writeFile(f.paths.catalogueCacheVersionFile(), version));
        if (cache != "-")
            QVERIFY(TestHome::writeFile(f.paths.catalogueCacheFile(), cache));

        // Capturing starts after the files are written and before the first loader call, so the
        // lines compared below come from loading.
        LogCapture log;
        if (preloaded) {
            f.loader.preloadCache();
            // Reading ahead changes nothing on disk and says nothing.
            QTest::qWait(50);
            QCOMPARE(QFile::exists(f.paths.catalogueCacheFile()), cache != "-");
            QVERIFY(log.lines().isEmpty());
        }
        // Loading is a coroutine; waitFor runs the event loop until it has finished, so the checks
        // below see the final state.
        QCoro::waitFor(f.loader.loadCatalogue());

        const StudentMap &main = f.catalogue.mainCatalogue();
        QCOMPARE(main.size(), mainSize);
        QCOMPARE(QFile::exists(f.paths.catalogueCacheFile()), cacheKept);
        QCOMPARE(main.contains(9001), assetLoaded);
        QCOMPARE(main.ids().last(), StudentIds::Anonymous); // added last when missing
        // An expected line ending in "…" is compared as a prefix, because the reason that follows
        // it is not fixed by this table.
        for (const QString &line : logs) {
            if (line.endsWith(u'…'))
                QVERIFY2(log.hasPrefix(line.chopped(1)), qPrintable(line));
            else
                QVERIFY2(log.contains(line), qPrintable(log.lines().join('\n')));
        }
        QVERIFY(f.toasts.isEmpty());
        QCOMPARE(f.catalogue.functionalStudents().size(), 3);
        logLines[preloaded] = log.lines();
    }
    // Whole logs are compared, so an additional, missing or reordered line in the preloaded pass
    // fails too.
    QCOMPARE(logLines[true], logLines[false]);
}

// Each row is a complete cache text. A bad element inside well-formed JSON costs only that
// element, whereas a syntax error anywhere rejects the whole text, including the elements before
// it.
void LoadTest::cacheText_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("log"); ///< the summary line, or the start of the failure line
    QTest::addColumn<QList<qint64>>("ids"); ///< read into the catalogue

    const QList<qint64> none;
    QTest::newRow("empty array") << QByteArray("[]")
                                 << "缓存加载完成: 成功 0, 跳过 0 (文件 %1B, 0条)" << none;
    QTest::newRow("white space around")
        << QByteArray(" \n[ {\"id\":1} ,\t{\"id\":2}\r\n] \n")
        << "缓存加载完成: 成功 2, 跳过 0 (文件 %1B, 2条)" << QList<qint64> { 1, 2 };
    // Brackets, commas and escaped quotes inside a text must not end an element. The double
    // backslash before a closing quote is one escaped backslash, so that quote does end the text.
    QTest::newRow("brackets, commas, quotes and backslashes inside texts") << QByteArray(
        R"([{"id":1,"introduction":"a],[\"}{b\\","avatar":"\\"},{"id":2,"weaponType":"\\\""}])")
                                                                           << "缓存加载完成: 成功 "
                                                                              "2, 跳过 0 (文件 "
                                                                              "%1B, 2条)"
                                                                           << QList<qint64> { 1,
                                                                                  2 };
    // The nested array counts as one skipped element and the student 9 inside it is not read: 5
    // elements, 4 skipped, 1 good.
    QTest::newRow("scalars and arrays are skipped elements")
        << QByteArray(R"([5,"x",null,[1,{"id":9}],{"id":3}])")
        << "缓存加载完成: 成功 1, 跳过 4 (文件 %1B, 5条)" << QList<qint64> { 3 };
    // The first element would be skipped with a log line of its own and the second is good, but
    // the stray comma in the third makes the text invalid. Neither the student nor the skip line
    // may then appear.
    QTest::newRow("syntax error in the last element keeps nothing")
        << QByteArray(R"([{"id":"x"},{"id":1},{"id":2,}])") << "缓存加载异常: " << none;
    QTest::newRow("second closing bracket")
        << QByteArray("[{\"id\":1}]]") << "缓存加载异常: " << none;
    QTest::newRow("trailing comma") << QByteArray("[{\"id\":1},]") << "缓存加载异常: " << none;
    QTest::newRow("missing element")
        << QByteArray("[{\"id\":1},,{\"id\":2}]") << "缓存加载异常: " << none;
    QTest::newRow("unterminated text")
        << QByteArray(R"([{"id":1,"avatar":"x}])") << "缓存加载异常: " << none;
    QTest::newRow("unterminated array") << QByteArray(R"([{"id":1})") << "缓存加载异常: " << none;
    QTest::newRow("mismatched brackets")
        << QByteArray(R"([{"id":1]},{"id":2}])") << "缓存加载异常: " << none;
    // The byte 0xFF occurs nowhere in valid UTF-8, so the text is rejected although its brackets
    // and quotes match.
    QTest::newRow("invalid UTF-8 in a text")
        << QByteArray("[{\"id\":1,\"avatar\":\"\xff\"}]") << "缓存加载异常: " << none;
    QTest::newRow("object instead of array")
        << QByteArray(R"({"id":1})") << "缓存加载异常: 缓存不是数组" << none;
    QTest::newRow("not JSON at all") << QByteArray("students") << "缓存加载异常: " << none;
}

void LoadTest::cacheText()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, log);
    QFETCH(QList<qint64>, ids);
    Fixture f;
    // Without version 3 the cache would be dropped unread, and each row would end in the same way.
    TestHome::writeFile(f.paths.catalogueCacheVersionFile(), "3");
    TestHome::writeFile(f.paths.catalogueCacheFile(), text);
    LogCapture logs;
    // Only the cache step runs here. The anonymous student is added by the full load, so the ids
    // can be compared exactly, and an empty list means that nothing was read.
    f.loader.loadCache();
    QCOMPARE(f.catalogue.mainCatalogue().ids(), ids);
    if (log.startsWith("缓存加载完成")) {
        QVERIFY2(logs.contains(log.arg(QString::fromUtf8(text).size())),
            qPrintable(logs.lines().join('\n')));
    } else {
        // One line with the reason, and nothing about elements read before the error.
        QCOMPARE(logs.lines().size(), 1);
        // An expectation ending in ": " leaves the reason open but demands that one follows. Any
        // other is the full line and must match exactly.
        QVERIFY2(log.endsWith(": ")
                ? logs.lines().first().startsWith(log) && logs.lines().first().size() > log.size()
                : logs.lines().first() == log,
            qPrintable(logs.lines().first()));
    }
    // Applies to the row with brackets and quotes in its texts, and checks that the escapes were
    // decoded: the introduction ends in one backslash, and the weapon type is a backslash and a
    // quote.
    if (ids.size() == 2 && text.contains("introduction")) {
        QCOMPARE(f.catalogue.studentById(1).introduction, QString("a],[\"}{b\\"));
        QCOMPARE(f.catalogue.studentById(2).weaponType, QString("\\\""));
    }
}

// A later record with a known id replaces the earlier one but keeps its place in the order. `good`
// counts elements and not distinct ids, so three students and one repeat give 4.
void LoadTest::duplicateIdsKeepFirstPosition()
{
    QJsonArray elements = studentArray(3, 10);
    elements.append(studentJson(10, "后来者"));
    const CatalogueRead read = CatalogueLoader::readElements(elements, QDate(2024, 1, 1), false);
    QCOMPARE(read.good, 4);
    QCOMPARE(read.students.ids(), QList<qint64>({ 10, 11, 12 }));
    QCOMPARE(EStudent::nameText(read.students.find(10)->givenName, "nm"), QString("后来者"));
}

void LoadTest::birthdayCounts()
{
    // Seen from 1 June, student 11 is five days away and just outside the range, while 15 with
    // four days is the last one inside. 13 had its birthday the day before, and 14 is not
    // released. Student 12 shows that leading zeros are accepted and that today counts as 0.
    QJsonArray elements {
        studentJson(10, "明天", 0, "6", "2"),
        studentJson(11, "五天后", 0, "6", "6"),
        studentJson(12, "今天", 0, "06", "01"),
        studentJson(13, "上月", 0, "5", "31"),
        studentJson(14, "未实装", 4, "6", "1"),
        studentJson(15, "四天后", 0, "6", "5"),
    };
    const CatalogueRead read = CatalogueLoader::readElements(elements, QDate(2024, 6, 1), false);
    const BirthdayCounts expected { { 10, 1 }, { 12, 0 }, { 15, 4 } };
    QCOMPARE(read.birthdays, expected);
}

// Unlike the catalogue, which skips a bad record and goes on, this list ends at the first failure.
// Students read before it stay, and id 6 is missing although its record is good.
void LoadTest::functionalStudentsStopAtFirstFailure()
{
    Fixture f;
    useTestAssets(f);
    QJsonArray tools { studentJson(2, "系统提示", 4), studentJson(3, "旁白", 4) };
    QJsonObject bad = studentJson(4, "回复选项", 4);
    // The id becomes text, which is not accepted as an integer even though it reads as a number.
    bad.insert("id", "4");
    tools.append(bad);
    tools.append(studentJson(6, "图片卡片", 4));
    const QString path = f.home.path() + "/tools.json";
    TestHome::writeFile(path, compactJson(tools));
    // Both paths are set together, so the current catalogue path is passed back to leave it
    // unchanged.
    f.loader.setAssetPaths(f.loader.catalogueAssetPath(), path);
    LogCapture log;
    f.loader.loadFunctionalStudents();
    QCOMPARE(f.catalogue.functionalStudents().ids(), QList<qint64>({ 2, 3 }));
    QVERIFY(log.contains("功能性学生加载失败: id 不是整数"));
}

void LoadTest::unreadableAssetShowsToast()
{
    Fixture f;
    // Both assets are missing, yet a single toast is expected: the functional students' failure
    // must not raise a second one.
    f.loader.setAssetPaths(f.home.path() + "/missing.json", f.home.path() + "/missing-tools.json");
    QCoro::waitFor(f.loader.loadCatalogue());
    QCOMPARE(f.toasts.size(), 1);
    // The prefix is 9 characters long, so a longer toast means that a reason follows the colon.
    QVERIFY2(f.toasts.first().startsWith("学生数据加载失败:") && f.toasts.first().size() > 9,
        qPrintable(f.toasts.first()));
    // The anonymous student is added even when no data could be read, so the main catalogue is not
    // empty after a load.
    QCOMPARE(f.catalogue.mainCatalogue().ids(), QList<qint64>({ StudentIds::Anonymous }));
}

void LoadTest::writeCache()
{
    Fixture f;
    const QString path = f.paths.catalogueCacheFile();
    QVERIFY(QDir(f.paths.folder(DataNames::Resources)).removeRecursively());

    // An empty list must not produce a cache or a version file, since the next start would
    // otherwise find an empty catalogue marked as current.
    QCOMPARE(CatalogueLoader::writeCache(QJsonArray(), path).valueOr(false), false);
    QVERIFY(!QFile::exists(path));
    QVERIFY(!QFile::exists(f.paths.catalogueCacheVersionFile()));

    QJsonArray elements { f.catalogue.anonymousStudentJson() };
    for (const QJsonValue &v : studentArray(2))
        elements.append(v);
    // A temporary file from an interrupted write must neither block the next write nor remain
    // after it.
    TestHome::writeFile(path + ".tmp", "left over from a crash");
    const Result<bool> written = CatalogueLoader::writeCache(elements, path);
    QVERIFY(written.valueOr(false));
    QCOMPARE(TestHome::readFile(f.paths.catalogueCacheVersionFile()), QByteArray("3"));
    QVERIFY(!QFile::exists(path + ".tmp"));
    const QByteArray text = TestHome::readFile(path);
    // Objects compare equal whatever the order of their keys, so this proves the content only. The
    // order has to be checked on the raw text below.
    QCOMPARE(QJsonDocument::fromJson(text).array(), elements);
    // Catalogue-form order; the anonymous student has its gallery right after mosign.
    QVERIFY(text.startsWith(R"([{"id":99,"kivoId":0,"skinList":[],"familyName":)"));
    QVERIFY(text.contains(
        R"("introduction":"","mosign":[],"gallery":[],"birthday":{"month":"00","day":"00"},)"
        R"("release":4,"school":-1,"weaponType":"","characterData":{}},{"id":200,)"));
    // For other students the gallery comes last, after characterData, in contrast to the anonymous
    // student above.
    QVERIFY(text.contains(
        R"("birthday":{"month":"1","day":"1"},"release":0,"school":1,"weaponType":"AR",)"
        R"("characterData":{},"gallery":[{"title":)"));
}

void LoadTest::writeCacheFailureIsReported()
{
    Fixture f;
    const QString path = f.paths.catalogueCacheFile();
    // A folder with content in the cache's place cannot be replaced.
    QVERIFY(TestHome::writeFile(path + "/inside", "x"));
    // The version file must not appear when the cache could not be written, because version 3 is
    // what makes the next start use the cache it finds.
    const Result<bool> written = CatalogueLoader::writeCache(studentArray(1), path);
    QVERIFY(!written.valueOr(false));
    QVERIFY(!written.error().text.isEmpty());
    QVERIFY(!QFile::exists(f.paths.catalogueCacheVersionFile()));
}

// The asset paths are left at their defaults and the new data folder has no cache, so this loads
// the data that ships with the application.
void LoadTest::shippedAssets()
{
    Fixture f;
    QCoro::waitFor(f.loader.loadCatalogue());
    const StudentMap &main = f.catalogue.mainCatalogue();
    QVERIFY(main.size() >= 31);
    QCOMPARE(main.ids().last(), StudentIds::Anonymous);
    QVERIFY(f.toasts.isEmpty());

    QFile feed(":/assets/datas/appDatas.json");
    QVERIFY(feed.open(QIODevice::ReadOnly));
    const qsizetype schools
        = QJsonDocument::fromJson(feed.readAll()).object().value("schoolList").toArray().size();
    QVERIFY(schools >= 5);

    // Names in several languages, skins, galleries the expression rules recognise,
    // released and unreleased students, and several schools.
    const QRegularExpression recognised(R"(idle|spr[-_]?\d{2}|[_-]\d{2}(?=\.))");
    QSet<qint64> schoolsUsed;
    int withSkins = 0;
    int unreleased = 0;
    QSet<QString> languages;
    for (qint64 id : main.ids()) {
        // The anonymous student has school -1 and an empty gallery, so the checks below do not
        // apply to it.
        if (id == StudentIds::Anonymous)
            continue;
        const EStudent &s = *main.find(id);
        // `school` is compared with the length of the feed's school list: with 5 schools the
        // highest value allowed is 4.
        QVERIFY(s.school < schools);
        schoolsUsed.insert(s.school);
        // The comparison adds 1 or 0. A list with a single skin does not count, as it offers no
        // alternative.
        withSkins += s.skinList.size() > 1;
        unreleased += s.release != 0;
        // A language counts only if some student has a non-empty given name in it; a key with an
        // empty text is not enough.
        for (const QString &lang : s.givenName.keys())
            if (!EStudent::nameText(s.givenName, lang).isEmpty())
                languages.insert(lang);
        QVERIFY(s.avatar.startsWith("//static.kivo.wiki/"));
        QVERIFY(!s.gallery.isEmpty());
        const QJsonArray first = s.gallery.first().images.toArray();
        for (const QJsonValue &image : first)
            QVERIFY2(recognised.match(image.toString().section('/', -1).toLower()).hasMatch(),
                qPrintable(image.toString()));
    }
    QVERIFY(schoolsUsed.size() >= 5);
    QVERIFY(withSkins >= 10);
    QVERIFY(unreleased >= 3);
    QCOMPARE(languages, QSet<QString>({ "nm", "cn", "en", "kr", "jp", "tw" }));
    QVERIFY(main.contains(278) && main.contains(280)); // the default greeting students

    // Birthdays are spread so that every date of a year has one within four days.
    QFile asset(":/assets/students.json");
    QVERIFY(asset.open(QIODevice::ReadOnly));
    const QJsonArray elements = QJsonDocument::fromJson(asset.readAll()).array();
    // The asset is parsed once and evaluated for each of the 365 days of 2023. If a day has no
    // entry, the failure names that date.
    for (QDate day(2023, 1, 1); day.year() == 2023; day = day.addDays(1))
        QVERIFY2(!CatalogueLoader::readElements(elements, day, false).birthdays.isEmpty(),
            qPrintable(day.toString()));

    const QStringList toolNames { "系统提示", "旁白", "回复选项", "图片卡片" };
    QCOMPARE(f.catalogue.functionalStudents().ids(), QList<qint64>({ 2, 3, 4, 6 }));
    for (int i = 0; i < 4; ++i)
        QCOMPARE(
            f.catalogue.displayName(f.catalogue.functionalStudents().ids().at(i)), toolNames.at(i));

    const QHash<qint64, qint64> pairs = f.loader.assetIdPairs();
    // The pairs lead from kivoId to id and leave out the anonymous student. A hash holds a key
    // once, so two students sharing a kivoId would make the count too small.
    QCOMPARE(pairs.size(), main.size() - 1);
    QCOMPARE(pairs.value(main.find(278)->kivoId), 278);
}

QTEST_MAIN(LoadTest)
