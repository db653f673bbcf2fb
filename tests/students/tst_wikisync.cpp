/*
 * Exercises the wiki sync against a fake HTTP wiki and checks what reaches the catalogue, the
 * cache file, the log and the toasts. A run fetches the paged list, then one detail per student
 * and skin, maps them to catalogue JSON, and replaces the catalogue and its cache only if enough
 * students arrived. `mapping` and `listPages` test the mapping and the client on their own, while
 * the other tests build a SyncFixture, so no state passes from one data row to the next. Within a
 * test, the fake wiki has to be set up before `run()` is started. `QCoro::waitFor` runs an event
 * loop until the coroutine ends, which lets requests and timers proceed.
 */
#include "tst_wikisync.h"

#include "base/json.h"
#include "fakewiki.h"
#include "fixture.h"
#include "students/wikiclient.h"
#include "students/wikimapping.h"
#include "students/wikisync.h"
#include "support/logcapture.h"

#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTest>

using ProgressSteps = QList<QPair<int, int>>;

namespace {

/// A fixture with the fake wiki, the sync and a small catalogue asset whose pairs map wiki
/// id 5001 to local id 12 and 5003 to 101 (the anonymous student's pair is ignored).
struct SyncFixture : Fixture {
    FakeWiki wiki;
    QNetworkAccessManager network;
    // Declared after `network` because members are initialised in declaration order and the sync
    // is handed a reference to it. It is also destroyed first, while the network manager still
    // exists.
    WikiSync sync { network, services, catalogue, loader, paths, ui };

    SyncFixture()
    {
        wiki.listen();
        // The addresses are set after `sync` has been constructed, so the tests rely on the sync
        // seeing later changes to `services`. The extra slash makes the base address end in one,
        // yet `fullSync` still looks requests up under paths with a single leading slash.
        services.kivoApiBaseUrl = wiki.baseUrl() + "/";
        services.mirrorSiteFragment = "mirror.example.net";
        services.mirrorContentFragment = "raw.mirror.example.net";
        QJsonArray asset;
        QJsonObject a = studentJson(12);
        a.insert("kivoId", 5001);
        QJsonObject b = studentJson(101);
        b.insert("kivoId", 5003);
        QJsonObject anonymous = studentJson(99);
        anonymous.insert("kivoId", 5002);
        // A pair whose local id is text is ignored too: `fullSync` expects wiki id 5004 to get the
        // free id 102, not 13.
        QJsonObject textId = studentJson(13);
        textId.insert("id", "13");
        textId.insert("kivoId", 5004);
        asset << a << b << anonymous << textId;
        const QString path = home.path() + "/students-asset.json";
        TestHome::writeFile(path, compactJson(asset));
        loader.setAssetPaths(path, loader.catalogueAssetPath());
    }

    /// Local ids of the synced catalogue by wiki id.
    QHash<qint64, qint64> localIds() const
    {
        // Should two students share a wiki id, the later one replaces the earlier. Looking up a
        // wiki id that is absent gives 0, so a comparison with an expected id fails cleanly.
        QHash<qint64, qint64> ids;
        for (qint64 id : catalogue.mainCatalogue().ids())
            ids.insert(catalogue.mainCatalogue().find(id)->kivoId, id);
        return ids;
    }
};

} // namespace

// Each row names one member of the mapped object and gives its exact compact JSON. Members must be
// written in alphabetical order, because QJsonObject keeps its keys sorted and the comparison is
// byte for byte.
void SyncTest::mapping_data()
{
    QTest::addColumn<QByteArray>("detail");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("expected"); ///< compact JSON, members by name

    const QByteArray anonymous = R"("//api.wrenlet.app/wlt/assets/images/icon/unkown.webp")";
    QTest::newRow("birthday without a dash is the month") << QByteArray(
        R"({"birthday":"7"})") << "birthday" << QByteArray(R"({"day":"00","month":"7"})");
    QTest::newRow("absent birthday is 00-00")
        << QByteArray("{}") << "birthday" << QByteArray(R"({"day":"00","month":"00"})");
    QTest::newRow("birthday month-day") << QByteArray(R"({"birthday":"11-3"})") << "birthday"
                                        << QByteArray(R"({"day":"3","month":"11"})");
    QTest::newRow("installed") << QByteArray(R"({"is_install":true})") << "release"
                               << QByteArray("0");
    // Only a JSON boolean counts as the flag; the text "true" gives 4, the same as an absent flag.
    QTest::newRow("installed as text is not released")
        << QByteArray(R"({"is_install":"true"})") << "release" << QByteArray("4");
    QTest::newRow("install flag absent") << QByteArray("{}") << "release" << QByteArray("4");
    QTest::newRow("avatar on a mirror falls back to the anonymous avatar")
        << QByteArray(R"({"avatar":"//raw.mirror.example.net/a.png"})") << "avatar" << anonymous;
    QTest::newRow("empty avatar falls back")
        << QByteArray(R"({"avatar":""})") << "avatar" << anonymous;
    QTest::newRow("avatar kept") << QByteArray(R"({"avatar":"//s/a.png"})") << "avatar"
                                 << QByteArray(R"("//s/a.png")");
    // Of the four entries only id 2 survives: id 1 has its avatar on a mirror, "text" is not an
    // object and id 3 has an empty avatar. The wiki's `id` becomes `kivoId`, and a null `skin`
    // becomes an empty string.
    QTest::newRow("skin on a mirror is dropped; text fields as text")
        << QByteArray(
               R"({"skin_list":[{"id":1,"avatar":"//mirror.example.net/1.png","skin":"x"},)"
               R"({"id":2,"avatar":"//s/2.png","skin":null,"skin_cn":"泳装"},"text",{"id":3,"avatar":""}]})")
        << "skinList"
        << QByteArray(R"([{"avatar":"//s/2.png","kivoId":2,"skin":"","skin_cn":"泳装"}])");
    // The plain and the cn name are both empty, so `nm` takes the Japanese name, which comes
    // before the English one. `cn` stays empty because the plain name it would fall back to is
    // empty as well.
    QTest::newRow("neutral name is the first non-empty")
        << QByteArray(
               R"({"family_name":"","family_name_cn":"","family_name_jp":"ホシノ","family_name_en":"Hoshino"})")
        << "familyName"
        << QByteArray(R"({"cn":"","en":"Hoshino","jp":"ホシノ","kr":"","nm":"ホシノ","tw":""})");
    // Only `cn` borrows the plain name here; `en`, `jp` and `kr` stay empty when the wiki has no
    // value for them.
    QTest::newRow("chinese name falls back to the plain one")
        << QByteArray(R"({"given_name":"雪乃","given_name_zh_tw":"雪乃"})") << "givenName"
        << QByteArray(R"({"cn":"雪乃","en":"","jp":"","kr":"","nm":"雪乃","tw":"雪乃"})");
    QTest::newRow("chinese introduction preferred")
        << QByteArray(R"({"introduction":"intro","introduction_cn":"介绍"})") << "introduction"
        << QByteArray(R"("介绍")");
    QTest::newRow("introduction fallback")
        << QByteArray(R"({"introduction":"intro","introduction_cn":""})") << "introduction"
        << QByteArray(R"("intro")");
    QTest::newRow("signature becomes one line")
        << QByteArray(R"({"wrenlet_signature":"你好"})") << "mosign" << QByteArray(R"(["你好"])");
    QTest::newRow("empty signature gives none")
        << QByteArray(R"({"wrenlet_signature":""})") << "mosign" << QByteArray("[]");
    QTest::newRow("school absent") << QByteArray("{}") << "school" << QByteArray("-1");
    QTest::newRow("school unchanged")
        << QByteArray(R"({"school":3})") << "school" << QByteArray("3");
    // "Mystic" is recognised and gives 2, but the lower-case "elastic" matches nothing and gives
    // 4, the value used when there is no data at all. The values come from the first element; the
    // empty second one does not overwrite them.
    QTest::newRow("combat attributes compared exactly")
        << QByteArray(
               R"({"character_datas":[{"attack_attribute":"Mystic","defensive_attributes":"elastic",)"
               R"("rarity":3,"type":"Special","battlefield_position":"Back","team_position":"Healer"},{}]})")
        << "characterData"
        << QByteArray(
               R"({"bullet":2,"defence":4,"jobtitle":"Healer","position":"Back","rarity":3,"type":"Special"})");
    QTest::newRow("no combat data")
        << QByteArray(R"({"character_datas":[]})") << "characterData"
        << QByteArray(
               R"({"bullet":4,"defence":4,"jobtitle":"","position":"","rarity":0,"type":""})");
    // The first group keeps one of its three images. The second loses its only image and goes with
    // it, and "x" is skipped because it is not an object. The last group has no title but does
    // have an image, so it stays with an empty title.
    QTest::newRow("gallery drops empty and mirrored images and empty groups")
        << QByteArray(
               R"({"gallery":[{"title":"初始立绘差分","images":["//s/a_spr_00.png","","//mirror.example.net/b.png"]},)"
               R"({"title":"空","images":["//raw.mirror.example.net/c.png"]},"x",{"images":["//s/d_idle.png"]}]})")
        << "gallery"
        << QByteArray(
               R"([{"images":["//s/a_spr_00.png"],"title":"初始立绘差分"},{"images":["//s/d_idle.png"],"title":""}])");
    QTest::newRow("wiki id unchanged")
        << QByteArray(R"({"id":5001})") << "kivoId" << QByteArray("5001");
}

// The local id is passed in separately and must come out as `id`, whatever id the detail itself
// carries; the wiki's own id goes to `kivoId`. The size check holds for every row, even for an
// empty detail, so absent input yields default members, not missing ones.
void SyncTest::mapping()
{
    QFETCH(QByteArray, detail);
    QFETCH(QString, key);
    QFETCH(QByteArray, expected);
    ServiceAddresses services = ServiceAddresses::defaults();
    services.mirrorSiteFragment = "mirror.example.net";
    services.mirrorContentFragment = "raw.mirror.example.net";
    // Must be the same address as `anonymous` in the data function, which holds it with JSON
    // quotes around it.
    const QString fallback = "//api.wrenlet.app/wlt/assets/images/icon/unkown.webp";
    const QJsonObject mapped
        = WikiMapping::mapDetail(QJsonDocument::fromJson(detail).object(), 123, services, fallback);
    QCOMPARE(Json::compact(mapped.value(key)), expected);
    QCOMPARE(mapped.value("id").toInteger(), 123);
    QCOMPARE(mapped.size(), 14);
}

// Skins are list entries like students, so 200 students and 40 skins make 240 entries, which at
// 100 per page need three requests.
void SyncTest::listPages_data()
{
    QTest::addColumn<int>("students");
    QTest::addColumn<int>("skins");
    QTest::addColumn<int>("failingPage"); ///< 0: none
    QTest::addColumn<int>("requests");
    QTest::addColumn<int>("entries"); ///< -1: the list fails
    QTest::addColumn<int>("claimedPages"); ///< 0: what the students fill
    QTest::newRow("max_page 1: one request") << 20 << 5 << 0 << 1 << 25 << 0;
    QTest::newRow("max_page 3: three requests") << 200 << 40 << 0 << 3 << 240 << 0;
    // Page 2 fails, so page 3 is never requested and the entries of page 1 are not handed out as a
    // partial list.
    QTest::newRow("a failing page fails the list") << 200 << 40 << 2 << 2 << -1 << 0;
    // The claimed page count is rejected after the first answer, before any further page is
    // requested.
    QTest::newRow("a list claiming a million pages fails at once")
        << 20 << 0 << 0 << 1 << -1 << 1000000;
}

// Uses the client without the sync, so list requests are the only traffic. That is why index n of
// `listRequests()` and of `arrivalTimes()` refers to the same request.
void SyncTest::listPages()
{
    QFETCH(int, students);
    QFETCH(int, skins);
    QFETCH(int, failingPage);
    QFETCH(int, requests);
    QFETCH(int, entries);
    QFETCH(int, claimedPages);
    FakeWiki wiki;
    QVERIFY(wiki.listen());
    wiki.generate(students, skins);
    wiki.claimPages(claimedPages);
    if (failingPage)
        wiki.failListPage(failingPage);
    QNetworkAccessManager network;
    WikiClient client(network, wiki.baseUrl());
    const Result<QJsonArray> list = QCoro::waitFor(client.fetchList());
    QCOMPARE(list.ok(), entries >= 0);
    if (entries >= 0)
        QCOMPARE(list->size(), entries);
    const QList<FakeRequest> sent = wiki.listRequests();
    QCOMPARE(sent.size(), requests);
    QCOMPARE(sent.first().target, QString("/api/v1/data/students/?page=1&page_size=100"));
    for (int n = 1; n < requests; ++n) {
        QCOMPARE(
            sent.at(n).target, QString("/api/v1/data/students/?page=%1&page_size=100").arg(n + 1));
        QVERIFY(sent.at(n).method == "GET");
        // Each page after the first waits 60 ms after the previous answer.
        QVERIFY(wiki.arrivalTimes().at(n) - wiki.arrivalTimes().at(n - 1) >= WikiClient::PauseMs);
    }
}

void SyncTest::progress_data()
{
    // The alias is needed by `QFETCH` in the test: it is a macro, and the comma in `QPair<int,
    // int>` would split the type into two arguments.
    QTest::addColumn<ProgressSteps>("steps");
    QTest::addColumn<QList<int>>("progress");
    QTest::addColumn<QStringList>("logs");
    using Steps = ProgressSteps;
    QTest::newRow("below one percent stays at 0")
        << Steps { { 1, 200 } } << QList<int> { 0 } << QStringList();
    QTest::newRow("first percent") << Steps { { 3, 200 } } << QList<int> { 1 } << QStringList();
    // The steps give 10, 10, 5 and 100 percent, and the 5 is held at 10. Step 20 is logged as a
    // 20th and step 200 as the last, while 10 of 100 and 21 of 400 are neither.
    QTest::newRow("never goes down; every 20th and the last are logged")
        << Steps { { 20, 200 }, { 10, 100 }, { 21, 400 }, { 200, 200 } }
        << QList<int> { 10, 10, 10, 100 }
        << QStringList { "Kivo同步: 20/200 甲 (10%)", "Kivo同步: 200/200 甲 (100%)" };
    // 51 of 150 is 34 percent, below the 50 already reported, so the progress stays at 50. Neither
    // 50 nor 51 is a multiple of 20, hence no log line.
    QTest::newRow("growing total lowers the percentage but not the progress")
        << Steps { { 50, 100 }, { 51, 150 } } << QList<int> { 50, 50 } << QStringList();
    // A total of zero must not lead to a division by zero. The step still counts as one to be
    // logged.
    QTest::newRow("no total: 0 percent")
        << Steps { { 0, 0 } } << QList<int> { 0 } << QStringList { "Kivo同步: 0/0 甲 (0%)" };
}

void SyncTest::progress()
{
    QFETCH(ProgressSteps, steps);
    QFETCH(QList<int>, progress);
    QFETCH(QStringList, logs);
    SyncFixture f;
    LogCapture log;
    QList<int> seen;
    // All steps of a row go to the same sync, because the rule that progress never goes down
    // depends on the values reported before.
    for (const auto &step : steps) {
        f.sync.reportProgress(step.first, step.second, "甲");
        seen.append(f.sync.progress());
    }
    QCOMPARE(seen, progress);
    QCOMPARE(log.lines(), logs);
}

// Follows one successful run from the requests to the cache file. With 12 students and 4 skins
// there are 16 details to fetch, but 13 catalogue entries: the students plus the anonymous one.
void SyncTest::fullSync()
{
    SyncFixture f;
    f.wiki.generate(12, 4);
    f.wiki.setMirrorImages("raw.mirror.example.net");
    QSignalSpy changedStudents(&f.catalogue, &StudentCatalogue::studentsChanged);
    QSignalSpy syncing(&f.sync, &WikiSync::syncingChanged);
    QList<int> progress;
    QObject::connect(
        &f.sync, &WikiSync::progressChanged, [&] { progress.append(f.sync.progress()); });
    LogCapture log;

    // The coroutine runs up to its first suspension inside this call, so `syncing()` is already
    // true on the next line. The second `run()` must return false without disturbing the first,
    // which is only awaited afterwards.
    auto running = f.sync.run();
    QVERIFY(f.sync.syncing());
    QVERIFY(!QCoro::waitFor(f.sync.run())); // one sync at a time
    QVERIFY(QCoro::waitFor(running));

    // Skins listed as students are fetched once, as skins, never as students.
    const QList<qint64> requested = f.wiki.detailRequestIds();
    QCOMPARE(requested.size(), 12 + 4);
    for (qint64 id : f.wiki.studentIds())
        QCOMPARE(requested.count(id), 1);
    for (qint64 skin : f.wiki.skinIds())
        QCOMPARE(requested.count(skin), 1);
    // Six details per chunk, started 60 ms apart: twelve starts span at least eleven pauses.
    const auto arrival = [&f](qint64 wikiId) {
        // Looks the request up by path and uses its index for the arrival time, which needs both
        // lists to hold one entry per request in the same order. A wiki id that was not requested
        // gives -1; the counts above have already ruled that out for students.
        const QList<FakeRequest> &all = f.wiki.server().requests();
        for (qsizetype i = 0; i < all.size(); ++i)
            if (all.at(i).path == QStringLiteral("/api/v1/data/students/%1/").arg(wikiId))
                return f.wiki.arrivalTimes().at(i);
        return qint64(-1);
    };
    QVERIFY(arrival(5012) - arrival(5001) >= 11 * WikiClient::PauseMs);

    // Asset pairs keep their ids; new wiki ids take free ids from 100, skipping used ones.
    const QHash<qint64, qint64> ids = f.localIds();
    QCOMPARE(ids.value(5001), 12);
    // The anonymous pair of 5002 is ignored, so it gets 100, the first free id. 101 belongs to
    // 5003 through the asset, so 5004 gets 102 and the rest follow in order up to 110 for 5012.
    QCOMPARE(ids.value(5002), 100);
    QCOMPARE(ids.value(5003), 101);
    QCOMPARE(ids.value(5004), 102);
    QCOMPARE(ids.value(5012), 110);
    QCOMPARE(f.catalogue.mainCatalogue().ids().first(), StudentIds::Anonymous);
    QCOMPARE(f.catalogue.mainCatalogue().size(), 13);

    // Skin groups follow the student's own, titled with the skin's name; mirrors dropped.
    const EStudent withSkin = f.catalogue.studentById(12);
    QStringList titles;
    for (const GalleryGroup &g : withSkin.gallery)
        titles.append(g.titleText());
    QCOMPARE(titles, QStringList({ "初始立绘差分", "战损差分", "泳装·初始立绘差分" }));
    QCOMPARE(withSkin.gallery.first().images.toArray().size(), 9);
    QCOMPARE(withSkin.gallery.at(2).images.toArray().size(), 3);
    QCOMPARE(withSkin.skinList.size(), 2);
    QCOMPARE(f.catalogue.studentById(105).gallery.size(), 2); // no skin

    QCOMPARE(f.toasts, QStringList { "学生数据已从基沃托斯古书馆同步（13人）" });
    QCOMPARE(changedStudents.size(), 1);
    QVERIFY(changedStudents.first().first().value<QList<qint64>>().isEmpty()); // every student
    // One change to syncing and one back; the refused second run must not emit the signal.
    QCOMPARE(syncing.size(), 2);
    QVERIFY(!f.sync.syncing());
    QCOMPARE(f.sync.progress(), 100);
    QVERIFY(!progress.isEmpty());
    QVERIFY(std::is_sorted(progress.begin(), progress.end()));
    QVERIFY(log.contains("Kivo同步: 16/16  (100%)"));

    // The cache holds exactly the result, with its version.
    QCOMPARE(TestHome::readFile(f.paths.catalogueCacheVersionFile()), QByteArray("3"));
    const QJsonArray cache
        = QJsonDocument::fromJson(TestHome::readFile(f.paths.catalogueCacheFile())).array();
    QCOMPARE(cache.size(), 13);
    QCOMPARE(cache.first().toObject(), f.catalogue.anonymousStudentJson());
    QCOMPARE(cache.at(1)
                 .toObject()
                 .value("skinList")
                 .toArray()
                 .at(1)
                 .toObject()
                 .value("skin_cn")
                 .toString(),
        QString("泳装"));
}

// The two rows sit on either side of the limit: 90 percent of the students is enough, 89 percent
// is not.
void SyncTest::completeness_data()
{
    QTest::addColumn<int>("failing");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("89 of 100 arrive: abandoned") << 11 << false;
    QTest::newRow("90 of 100 arrive: accepted") << 10 << true;
}

void SyncTest::completeness()
{
    QFETCH(int, failing);
    QFETCH(bool, accepted);
    SyncFixture f;
    f.wiki.generate(100, 0);
    // The step of 7 spreads the failures over the list. The highest index is 10 * 7 = 70, so all
    // of them are distinct and within the 100 students.
    for (int i = 0; i < failing; ++i)
        f.wiki.failDetail(f.wiki.studentIds().at(i * 7));
    // A marker for the old catalogue: it must be the only student left after an abandoned run and
    // be gone after an accepted one, where 90 students and the anonymous one make 91.
    f.catalogue.mainCatalogueForLoading().insert(EStudent::custom(201, "", "旧", ""));
    LogCapture log;
    QCOMPARE(QCoro::waitFor(f.sync.run()), accepted);
    if (accepted) {
        QCOMPARE(f.toasts, QStringList { "学生数据已从基沃托斯古书馆同步（91人）" });
        QCOMPARE(f.catalogue.mainCatalogue().size(), 91);
        QVERIFY(QFile::exists(f.paths.catalogueCacheFile()));
    } else {
        QCOMPARE(f.toasts, QStringList { "学生数据同步失败，已使用本地数据" });
        QVERIFY(log.contains("Kivo同步: 完整性校验失败（获取 89/100），本次同步作废"));
        QCOMPARE(f.catalogue.mainCatalogue().ids(), QList<qint64>({ 201 }));
        QVERIFY(!QFile::exists(f.paths.catalogueCacheFile()));
    }
    QCOMPARE(f.sync.progress(), 100);
    QVERIFY(!f.sync.syncing());
}

// A record that arrives but cannot be read counts as missing, just like a failed request. List
// entries with an unreadable id still count in the total, which is why two of them give 8/10 and
// not 8/8.
void SyncTest::unreadableRecordsNeverShrinkTheCatalogue_data()
{
    QTest::addColumn<int>("schoolAsText"); ///< details whose "school" is text
    QTest::addColumn<int>("idsAsText"); ///< list entries whose id is text
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("log");
    QTest::newRow("every detail sends school as text")
        << 10 << 0 << false << "Kivo同步: 完整性校验失败（获取 0/10），本次同步作废";
    QTest::newRow("one in ten: written and swapped without it") << 1 << 0 << true << "";
    QTest::newRow("two in ten: abandoned")
        << 2 << 0 << false << "Kivo同步: 完整性校验失败（获取 8/10），本次同步作废";
    QTest::newRow("two list ids that are not integers count as missing")
        << 0 << 2 << false << "Kivo同步: 完整性校验失败（获取 8/10），本次同步作废";
    QTest::newRow("one list id that is not an integer") << 0 << 1 << true << "";
}

void SyncTest::unreadableRecordsNeverShrinkTheCatalogue()
{
    QFETCH(int, schoolAsText);
    QFETCH(int, idsAsText);
    QFETCH(bool, accepted);
    QFETCH(QString, log);
    SyncFixture f;
    f.wiki.generate(10, 0);
    for (int i = 0; i < schoolAsText; ++i) {
        const qint64 id = f.wiki.studentIds().at(i);
        QJsonObject detail = f.wiki.studentDetail(id);
        detail.insert("school", "格黑娜");
        f.wiki.setDetail(id, detail);
    }
    // Takes ids from the end of the list, here indexes 9 and 8, so it needs the ten students
    // generated above.
    for (int i = 0; i < idsAsText; ++i)
        f.wiki.listIdAsText(f.wiki.studentIds().at(9 - i));
    const QByteArray cache = compactJson(studentArray(3));
    TestHome::writeFile(f.paths.catalogueCacheFile(), cache);
    f.catalogue.mainCatalogueForLoading().insert(EStudent::custom(201, "", "旧", ""));
    LogCapture logs;

    QCOMPARE(QCoro::waitFor(f.sync.run()), accepted);
    // The expected log line is only checked for abandoned runs; accepted rows leave it empty. The
    // old cache must then be unchanged byte for byte.
    if (!accepted) {
        QVERIFY2(logs.contains(log), qPrintable(logs.lines().join('\n')));
        QCOMPARE(f.toasts, QStringList { "学生数据同步失败，已使用本地数据" });
        QCOMPARE(TestHome::readFile(f.paths.catalogueCacheFile()), cache);
        QCOMPARE(f.catalogue.mainCatalogue().ids(), QList<qint64>({ 201 }));
        return;
    }
    // Nine students and the anonymous one; the cache holds exactly what reads back.
    QCOMPARE(f.catalogue.mainCatalogue().size(), 10);
    const QJsonArray written
        = QJsonDocument::fromJson(TestHome::readFile(f.paths.catalogueCacheFile())).array();
    QCOMPARE(written.size(), 10);
    // Reads the written cache back with the loader's own reader, so a record that the next start
    // would skip shows up here.
    const CatalogueRead read = CatalogueLoader::readElements(written, QDate(2024, 6, 1), false);
    QCOMPARE(read.good, 10);
    QCOMPARE(read.skipped, 0);
}

void SyncTest::failedListKeepsEverything_data()
{
    QTest::addColumn<QString>("failure");
    QTest::newRow("a list without students") << "empty";
    QTest::newRow("first page answers 500") << "status";
    QTest::newRow("list is not JSON") << "garbled";
    QTest::newRow("wiki unreachable") << "unreachable";
}

// Whatever makes the list fail, the run must end before any detail is requested. Cache, catalogue
// and signals stay untouched, but progress still reaches 100 and `syncing()` returns to false, so
// the sync does not look stuck.
void SyncTest::failedListKeepsEverything()
{
    QFETCH(QString, failure);
    SyncFixture f;
    f.wiki.generate(failure == "empty" ? 0 : 5, 0);
    if (failure == "status")
        f.wiki.failListPage(1);
    if (failure == "garbled")
        f.wiki.setGarbledList(true);
    if (failure == "unreachable") {
        FakeHttpServer closed;
        QVERIFY(closed.listen());
        f.services.kivoApiBaseUrl = closed.baseUrl();
    } // `closed` stops listening here, so its port refuses connections
    const QByteArray cache = compactJson(studentArray(3));
    TestHome::writeFile(f.paths.catalogueCacheFile(), cache);
    f.catalogue.mainCatalogueForLoading().insert(EStudent::custom(201, "", "旧", ""));
    QSignalSpy changedStudents(&f.catalogue, &StudentCatalogue::studentsChanged);

    QVERIFY(!QCoro::waitFor(f.sync.run()));
    QCOMPARE(f.toasts, QStringList { "学生数据同步失败，已使用本地数据" });
    QCOMPARE(TestHome::readFile(f.paths.catalogueCacheFile()), cache);
    QCOMPARE(f.catalogue.mainCatalogue().ids(), QList<qint64>({ 201 }));
    QCOMPARE(changedStudents.size(), 0);
    QCOMPARE(f.sync.progress(), 100);
    QVERIFY(!f.sync.syncing());
    QVERIFY(f.wiki.detailRequestIds().isEmpty());
}

// Seven of the eight details arrive, which is 87.5 percent and below the 90 percent limit. The run
// is accepted all the same, because a missing skin does not count against the completeness of the
// students.
void SyncTest::failedSkinKeepsGoing()
{
    SyncFixture f;
    f.wiki.generate(6, 2);
    f.wiki.failSkin(f.wiki.skinOf(5001));
    QVERIFY(QCoro::waitFor(f.sync.run()));
    QCOMPARE(f.catalogue.studentById(12).gallery.size(), 2); // its skin's groups are missing
    QCOMPARE(f.catalogue.studentById(12).skinList.size(), 2); // the skin itself is known
    QCOMPARE(f.catalogue.studentById(100).gallery.size(), 3);
}

// Runs a sync, then loads its cache into a second catalogue with a second loader, as a restart
// would. The result must have the same ids in the same order, 205 students and the anonymous one,
// without the cache being judged abnormal or deleted.
void SyncTest::syncedCacheIsTrustedAtNextStart()
{
    SyncFixture f;
    f.wiki.generate(205, 0);
    QVERIFY(QCoro::waitFor(f.sync.run()));
    const QList<qint64> synced = f.catalogue.mainCatalogue().ids();
    QCOMPARE(synced.size(), 206);

    // The next start, on the same data folder.
    StudentCatalogue next(f.paths, &f.settings, &f.services);
    CatalogueLoader loader(next, f.paths, f.ui, f.services);
    // Neither asset file exists, so the students loaded below can only come from the cache.
    loader.setAssetPaths(f.home.path() + "/no-asset.json", f.home.path() + "/no-tools.json");
    LogCapture log;
    QCoro::waitFor(loader.loadCatalogue());
    QVERIFY(log.hasPrefix("缓存加载完成: 成功 206, 跳过 0 (文件 "));
    QVERIFY(!log.hasPrefix("缓存加载: 数据异常"));
    QVERIFY(QFile::exists(f.paths.catalogueCacheFile()));
    QCOMPARE(next.mainCatalogue().ids(), synced);
    QCOMPARE(next.studentById(12).kivoId, 5001);
}

// Supplies `main()` with an application object, which the network classes and the event loops
// inside `QCoro::waitFor` need.
QTEST_MAIN(SyncTest)
