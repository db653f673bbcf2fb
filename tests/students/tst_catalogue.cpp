/*
 * Checks a student catalogue with tables of cases for display names, birthday counts, avatar
 * choice, lookup order and the sticker set. QtTest runs a test method once for each row its _data
 * partner adds, and the method fetches the columns by name, so names and types must match on both
 * sides. Rows that need a catalogue build a new Fixture, fill it through the loading accessors or
 * insertCustomStudent, set the settings, and then ask for the result. The birthday and address
 * checks call static functions and need no fixture.
 */
#include "tst_catalogue.h"

#include "base/json.h"
#include "fixture.h"
#include "students/stickerstudent.h"

#include <QTest>
#include <QUrl>

namespace {

// Sends the text through the record parser, so test students take the same path as parsed JSON.
// Malformed JSON becomes an empty object here and is left for EStudent::fromJson to refuse. qFatal
// ends the whole run, because QVERIFY can't return from a function that has a return value.
EStudent read(const QByteArray &json)
{
    const Result<EStudent> s = EStudent::fromJson(QJsonDocument::fromJson(json).object());
    if (!s)
        qFatal("bad test record");
    return *s;
}

// The gaps in these three records are deliberate inputs: displayName and avatar both rely on which
// names, skins and pictures are absent. Filling one in changes the expected values of rows in both
// tables.
void addNamedStudents(StudentCatalogue &catalogue)
{
    StudentMap &main = catalogue.mainCatalogueForLoading();
    // The base picture differs from both skin pictures, so an avatar row can tell which was
    // chosen. Rows address skins by list position, 0 or 1, and not by the kivoId values 1 and 2.
    main.insert(read(R"({"id":300,"familyName":{"nm":"白鸟","cn":"白鸟","en":"Shiratori"},)"
                     R"("givenName":{"nm":"阿伊","cn":"阿伊","en":""},"avatar":"//s/300.png",)"
                     R"("skinList":[{"kivoId":1,"avatar":"//s/300-0.png","skin":""},)"
                     R"({"kivoId":2,"avatar":"//s/300-1.png","skin":"泳装"}]})"));
    // Has neither a skinList nor a "cn" name, so its rows reach the neutral "nm" name as well as
    // the empty family name.
    main.insert(read(
        R"({"id":301,"familyName":{"nm":""},"givenName":{"nm":"响瑠"},"avatar":"//s/301.png"})"));
    main.insert(read(
        R"({"id":302,"familyName":{"nm":"星野","jp":"ホシノ"},"givenName":{"nm":"雪乃","jp":"ユキノ"}})"));
}

} // namespace

// Neighbouring rows mostly change one setting for the same student, so a failing row points at the
// rule it names.
void CatalogueTest::displayName_data()
{
    QTest::addColumn<qint64>("id");
    QTest::addColumn<qint64>("skin");
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("withFamily");
    QTest::addColumn<bool>("reversed");
    QTest::addColumn<QByteArray>("nicknames");
    QTest::addColumn<QString>("expected");

    const QByteArray none = "{}";
    QTest::newRow("given name alone by default")
        << qint64(300) << qint64(0) << "cn" << false << false << none << "阿伊";
    QTest::newRow("family name shown")
        << qint64(300) << qint64(0) << "cn" << true << false << none << "白鸟 阿伊";
    QTest::newRow("family name shown after the given name")
        << qint64(300) << qint64(0) << "cn" << true << true << none << "阿伊 白鸟";
    QTest::newRow("reversing without the family name changes nothing")
        << qint64(300) << qint64(0) << "cn" << false << true << none << "阿伊";
    // The English family name is present, yet the result is not "Shiratori 阿伊": one empty part
    // makes both parts come from the neutral names.
    QTest::newRow("empty english given name falls back to both neutral names")
        << qint64(300) << qint64(0) << "en" << true << false << none << "白鸟 阿伊";
    QTest::newRow("language missing from the maps uses the neutral names")
        << qint64(302) << qint64(0) << "cn" << true << false << none << "星野 雪乃";
    QTest::newRow("language present in both maps")
        << qint64(302) << qint64(0) << "jp" << true << false << none << "ホシノ ユキノ";
    QTest::newRow("empty family name gives no leading space")
        << qint64(301) << qint64(0) << "cn" << true << false << none << "响瑠";
    QTest::newRow("empty family name reversed gives no trailing space")
        << qint64(301) << qint64(0) << "cn" << true << true << none << "响瑠";
    QTest::newRow("skin 1 adds its name")
        << qint64(300) << qint64(1) << "cn" << false << false << none << "阿伊 (泳装)";
    // Student 300 has skins 0 and 1, so 2 is the first index past the end.
    QTest::newRow("skin index past the list adds nothing")
        << qint64(300) << qint64(2) << "cn" << false << false << none << "阿伊";
    // The map is keyed by student id and then by skin index, both as text. The family name is
    // switched on and skin 1 has a name of its own, yet neither shows, so the nickname replaces
    // the complete text.
    QTest::newRow("nickname of the skin wins") << qint64(300) << qint64(1) << "cn" << true << false
                                               << QByteArray(R"({"300":{"1":"小阿"}})") << "小阿";
    QTest::newRow("nickname of skin 1 leaves skin 0 alone")
        << qint64(300) << qint64(0) << "cn" << true << false
        << QByteArray(R"({"300":{"1":"小阿"}})") << "白鸟 阿伊";
    QTest::newRow("unheld id is the lost student")
        << qint64(55555) << qint64(0) << "cn" << true << false << none << "学生丢失";
    // Nothing inserts id 7 in this test. The catalogue still answers with the sticker student,
    // whose family and given names are joined like any others.
    QTest::newRow("sticker pseudo-student")
        << qint64(7) << qint64(0) << "cn" << true << false << none << "社团 表情";
}

void CatalogueTest::displayName()
{
    QFETCH(qint64, id);
    QFETCH(qint64, skin);
    QFETCH(QString, language);
    QFETCH(bool, withFamily);
    QFETCH(bool, reversed);
    QFETCH(QByteArray, nicknames);
    QFETCH(QString, expected);
    Fixture f;
    addNamedStudents(f.catalogue);
    // displayName takes just an id and a skin, so language, family name and order have to reach it
    // through the settings before the call.
    f.settings.setValue("studentNameLanguage", language);
    f.settings.setValue("applyStudentFamilyName", withFamily);
    f.settings.setValue("applyNameReverse", reversed);
    f.catalogue.setNicknames(Json::parseOrdered(nicknames).valueOr(QCborValue()).toMap());
    QCOMPARE(f.catalogue.displayName(id, skin), expected);
}

// A birthday later this month or next month gives the days left, and one already passed this month
// gives a negative difference. Other cases give -1. Since -9 is also a valid answer, "does not
// count" has to be read as below zero, not as equal to -1.
void CatalogueTest::daysUntilBirthday_data()
{
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<QDate>("today");
    QTest::addColumn<int>("expected");

    // Builds a released student's entry with month and day as text: on("3", "2") gives month "3"
    // and day "2" with release 0.
    const auto on = [](const char *month, const char *day) {
        return QByteArray(R"({"release":0,"birthday":{"month":")") + month + R"(","day":")" + day
            + R"("}})";
    };
    // Counted through 29 February, 1 March and 2 March, which makes 3. The same dates in 2023 skip
    // the 29th and give 2.
    QTest::newRow("leap year: 28 Feb to 2 Mar") << on("3", "2") << QDate(2024, 2, 28) << 3;
    QTest::newRow("common year: 28 Feb to 2 Mar") << on("3", "2") << QDate(2023, 2, 28) << 2;
    QTest::newRow("leap year: 27 Feb to 2 Mar") << on("3", "2") << QDate(2024, 2, 27) << 4;
    // Divisible by 100 but not by 400, so February has 28 days. The next row, 2000, is divisible
    // by 400 and has 29.
    QTest::newRow("1900 is a common year") << on("3", "2") << QDate(1900, 2, 28) << 2;
    QTest::newRow("2000 is a leap year") << on("3", "2") << QDate(2000, 2, 28) << 3;
    // Next month has to wrap from 12 to 1: 31 December, 1 January and 2 January make 3.
    QTest::newRow("30 Dec to 2 Jan") << on("1", "2") << QDate(2023, 12, 30) << 3;
    QTest::newRow("today") << on("6", "1") << QDate(2024, 6, 1) << 0;
    QTest::newRow("passed this month is negative") << on("6", "1") << QDate(2024, 6, 10) << -9;
    // The real distance is 32 days, but August is neither the current month nor the next.
    QTest::newRow("two months ahead does not count") << on("8", "1") << QDate(2024, 6, 30) << -1;
    QTest::newRow("leading zeros parse") << on("03", "05") << QDate(2024, 3, 1) << 4;
    // The date is in December on purpose: comparing the month with 12 + 1, without a range check,
    // would accept 13 as next month.
    QTest::newRow("month 13 does not count") << on("13", "1") << QDate(2024, 12, 31) << -1;
    QTest::newRow("day 0 does not count") << on("6", "0") << QDate(2024, 6, 1) << -1;
    QTest::newRow("no birthday (00-00)") << on("00", "00") << QDate(2024, 6, 1) << -1;
    QTest::newRow("unparsable day") << on("6", "x") << QDate(2024, 6, 1) << -1;
    // The birthday may also be a single "month-day" text: 15 - 13 gives 2.
    QTest::newRow("record-form text")
        << QByteArray(R"({"release":0,"birthday":"4-15"})") << QDate(2024, 4, 13) << 2;
    QTest::newRow("unreleased never counts")
        << QByteArray(R"({"release":4,"birthday":{"month":"6","day":"1"}})") << QDate(2024, 6, 1)
        << -1;
    // A missing number reads as 0 by default in Qt's JSON classes, which would pass for released,
    // so absence has to be told apart from a real 0.
    QTest::newRow("missing release never counts")
        << QByteArray(R"({"birthday":{"month":"6","day":"1"}})") << QDate(2024, 6, 1) << -1;
    QTest::newRow("release as text never counts")
        << QByteArray(R"({"release":"0","birthday":{"month":"6","day":"1"}})") << QDate(2024, 6, 1)
        << -1;
}

void CatalogueTest::daysUntilBirthday()
{
    QFETCH(QByteArray, entry);
    QFETCH(QDate, today);
    QFETCH(int, expected);
    QCOMPARE(StudentCatalogue::daysUntilBirthday(QJsonDocument::fromJson(entry).object(), today),
        expected);
}

void CatalogueTest::avatar_data()
{
    QTest::addColumn<qint64>("id");
    QTest::addColumn<qint64>("skin"); ///< -1: none given
    QTest::addColumn<QString>(
        "customAvatar"); ///< avatar of custom student 100001 ("<root>" is replaced)
    QTest::addColumn<QString>("existingFile"); ///< created under the data folder first
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("expected"); ///< network address, local file under the root, or ""

    // The column is declared as int, and the fetched type has to match it, so the enum values are
    // converted once here.
    const int network = AvatarSource::Network;
    const int file = AvatarSource::File;
    const int lost = AvatarSource::Lost;
    QTest::newRow("teacher without a picture of their own")
        << qint64(1) << qint64(-1) << ""
        << "" << network << "https://api.wrenlet.app/wlt/assets/images/icon/sensei.jpg";
    QTest::newRow("teacher with Sensei.png") << qint64(1) << qint64(-1) << ""
                                             << "Users/Sensei.png" << file << "Users/Sensei.png";
    // The stored address starts with two slashes and comes back with the https scheme in front.
    QTest::newRow("student with skins shows skin 0 by default")
        << qint64(300) << qint64(-1) << ""
        << "" << network << "https://s/300-0.png";
    QTest::newRow("skin 1") << qint64(300) << qint64(1) << ""
                            << "" << network << "https://s/300-1.png";
    // An index past the list falls back to the student's own avatar, not to skin 0 and not to the
    // lost picture.
    QTest::newRow("skin index past the list shows the base avatar")
        << qint64(300) << qint64(5) << ""
        << "" << network << "https://s/300.png";
    QTest::newRow("student without skins") << qint64(301) << qint64(0) << ""
                                           << "" << network << "https://s/301.png";
    QTest::newRow("unheld id shows the placeholder's picture")
        << qint64(4321) << qint64(-1) << ""
        << "" << network << "https://api.wrenlet.app/wlt/assets/NoneAvatar.jpg";
    QTest::newRow("sticker student has no avatar") << qint64(7) << qint64(-1) << ""
                                                   << "" << lost << "";
    QTest::newRow("custom NIY:// form")
        << qint64(100001) << qint64(-1) << "NIY://a.png"
        << "PictureCache/DIY/a.png" << file << "PictureCache/DIY/a.png";
    QTest::newRow("custom NIY::// form")
        << qint64(100001) << qint64(-1) << "NIY:://a.png"
        << "PictureCache/DIY/a.png" << file << "PictureCache/DIY/a.png";
    // Same avatar text as the first NIY row but with no file on disk, so the choice depends on the
    // file being there and not just on the text.
    QTest::newRow("custom NIY:// picture gone") << qint64(100001) << qint64(-1) << "NIY://a.png"
                                                << "" << lost << "";
    QTest::newRow("custom absolute path")
        << qint64(100001) << qint64(-1) << "<root>/elsewhere/b.jpg"
        << "elsewhere/b.jpg" << file << "elsewhere/b.jpg";
    QTest::newRow("custom without avatar") << qint64(100001) << qint64(-1) << ""
                                           << "" << lost << "";
}

void CatalogueTest::avatar()
{
    QFETCH(qint64, id);
    QFETCH(qint64, skin);
    QFETCH(QString, customAvatar);
    QFETCH(QString, existingFile);
    QFETCH(int, kind);
    QFETCH(QString, expected);
    Fixture f;
    addNamedStudents(f.catalogue);
    const QString root = f.paths.root();
    // The data folder is known only once the fixture exists, so the table carries "<root>" and it
    // is filled in here. The QString copy is needed because replace changes its string in place.
    f.catalogue.insertCustomStudent(
        EStudent::custom(100001, "", "自定义", QString(customAvatar).replace("<root>", root)));
    // Has to be written before the avatar is asked for, because the teacher and custom rows depend
    // on whether the file exists.
    if (!existingFile.isEmpty())
        QVERIFY(TestHome::writeFile(root + "/" + existingFile, "png"));

    const AvatarSource source
        = f.catalogue.avatarSource(id, skin < 0 ? std::nullopt : std::optional<qint64>(skin));
    QCOMPARE(int(source.kind), kind);
    // Network addresses are compared as they stand. A file comes back as a URL, so it is turned
    // into a local path first. For a lost picture the address must be the shared placeholder,
    // whatever the row's expected text.
    if (kind == AvatarSource::Network)
        QCOMPARE(source.url, expected);
    else if (kind == AvatarSource::File)
        QCOMPARE(QUrl(source.url).toLocalFile(), root + "/" + expected);
    else
        QCOMPARE(source.url, StudentCatalogue::lostImageUrl());
    // The map form must agree with avatarSource. It receives the raw -1 where the call above got
    // no value, so it has to treat -1 as "no skin given".
    QCOMPARE(f.catalogue.avatar(id, skin).value("url").toString(), source.url);
}

// The order is main, functional, custom, then the sticker set for id 7, then the lost student.
// Each store holds the same id under a different name, so the name found shows which store
// answered.
void CatalogueTest::lookupOrder_data()
{
    QTest::addColumn<bool>("inMain");
    QTest::addColumn<bool>("inFunctional");
    QTest::addColumn<bool>("inCustom");
    QTest::addColumn<qint64>("id");
    QTest::addColumn<QString>("found");

    QTest::newRow("main catalogue wins over a custom student")
        << true << false << true << qint64(123456) << "主";
    QTest::newRow("main catalogue wins over functional")
        << true << true << false << qint64(2) << "主";
    QTest::newRow("functional shadows a custom student")
        << false << true << true << qint64(123456) << "功能";
    QTest::newRow("custom student alone") << false << false << true << qint64(123456) << "自定义";
    QTest::newRow("id 7 held by nobody is the sticker set")
        << false << false << false << qint64(7) << "表情";
    QTest::newRow("custom student 7 hides the sticker set")
        << false << false << true << qint64(7) << "自定义";
    QTest::newRow("unheld id is the lost student")
        << false << false << false << qint64(123456) << "学生丢失";
}

void CatalogueTest::lookupOrder()
{
    QFETCH(bool, inMain);
    QFETCH(bool, inFunctional);
    QFETCH(bool, inCustom);
    QFETCH(qint64, id);
    QFETCH(QString, found);
    Fixture f;
    if (inMain)
        f.catalogue.mainCatalogueForLoading().insert(EStudent::custom(id, "", "主", ""));
    if (inFunctional)
        f.catalogue.functionalStudentsForLoading().insert(EStudent::custom(id, "", "功能", ""));
    if (inCustom)
        f.catalogue.insertCustomStudent(EStudent::custom(id, "", "自定义", ""));
    const EStudent s = f.catalogue.studentById(id);
    QCOMPARE(EStudent::nameText(s.givenName, "nm"), found);
    // The lost student comes back with its own id, not the one asked for, so a caller can
    // recognise a failed lookup by the id.
    if (found == "学生丢失")
        QCOMPARE(s.id, StudentIds::Lost);
}

// Positions follow the file names across both folders. A change to the set shifts the positions
// after it and the total of 367.
void CatalogueTest::stickers_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("address");

    const QString jp = "//static.kivo.wiki/images/gallery/16/";
    const QString cn = "//static.kivo.wiki/images/gallery/3.游戏内-表情包/";
    QTest::newRow("1st") << 0 << jp + "ClanChat_Emoji_01_Jp.png";
    // A space sorts before a full stop, so "Kr (1).png" comes ahead of "Kr.png".
    QTest::newRow("2nd: the (1) variant before the plain one")
        << 1 << jp + "ClanChat_Emoji_01_Kr (1).png";
    QTest::newRow("3rd") << 2 << jp + "ClanChat_Emoji_01_Kr.png";
    // Nine numbers with three files each fill positions 0 to 26.
    QTest::newRow("27th: last of number 09") << 26 << jp + "ClanChat_Emoji_09_Kr.png";
    // Names sort as text, not as numbers: "100" follows "09" and comes before "10_", since a digit
    // sorts before an underscore.
    QTest::newRow("28th: number 100 in the CN folder") << 27 << cn + "ClanChat_Emoji_100_CN.png";
    QTest::newRow("31st: 100 before 101") << 30 << cn + "ClanChat_Emoji_101_CN.png";
    QTest::newRow("last: tab icon 7") << 366 << jp + "ClanChat_Emoji_Tab_7.png";
}

void CatalogueTest::stickers()
{
    QFETCH(int, index);
    QFETCH(QString, address);
    const QStringList all = StickerStudent::addresses("static.kivo.wiki");
    QCOMPARE(all.size(), 367);
    QCOMPARE(all.at(index), address);
}

void CatalogueTest::stickerStudent()
{
    const EStudent s = buildStickerStudent("img.example.org");
    QCOMPARE(s.id, StudentIds::Stickers);
    QCOMPARE(s.gallery.size(), 1);
    QCOMPARE(s.gallery.first().titleText(), QString("社团表情"));
    const QJsonArray images = s.gallery.first().images.toArray();
    QCOMPARE(images.size(), 367);
    // Ordered by the file names' code points, every address on the configured host.
    QStringList names;
    for (const QJsonValue &image : images) {
        QVERIFY(image.toString().startsWith("//img.example.org/images/gallery/"));
        // Only the part after the last slash counts for the order. Whole addresses would group the
        // pictures by folder instead.
        names.append(image.toString().section('/', -1));
    }
    QStringList sorted = names;
    std::sort(sorted.begin(), sorted.end());
    QCOMPARE(names, sorted);
    // Checked before the positions, because indexOf gives -1 for a missing name and -1 + 1 would
    // match a plain name at position 0.
    QCOMPARE(names.count("ClanChat_Emoji_Dummy01 (1).png"), 1);
    QCOMPARE(names.indexOf("ClanChat_Emoji_Dummy01 (1).png") + 1,
        names.indexOf("ClanChat_Emoji_Dummy01.png"));
    // The four groups of CN pictures add up to 84 of the 367.
    QCOMPARE(names.filter("_CN.png").size(), 20 + 32 + 26 + 6);

    Fixture f;
    f.services.kivoStaticHost = "img.example.org";
    f.loader.installStickerStudent();
    QCOMPARE(f.catalogue.studentById(7).gallery.first().images.toArray().size(), 367);
    QCOMPARE(f.catalogue.lostStudent().release, 0);
}

QTEST_MAIN(CatalogueTest)
