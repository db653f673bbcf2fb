/*
 * Feeds JSON text to EStudent::fromJson and checks what comes out: the fields of an accepted
 * record, or the error of a rejected one. One table-driven pair covers the defaults, the tolerated
 * oddities and the rejections. The remaining slots parse or build a single record and compare its
 * written JSON or debug text, often byte for byte, so a changed key order, default or number
 * format shows up as a failure. The slots share no state and can run in any order.
 */
#include "tst_studentrecord.h"

#include "base/json.h"
#include "students/estudent.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

// Fills the table for reading(). A field the JSON leaves out is expected at its default: month 1,
// day 1, school -1, release 4, and empty lists. Each accepted row therefore differs from those
// values only where its JSON sets something.
void RecordTest::reading_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("month");
    QTest::addColumn<QString>("day");
    QTest::addColumn<qint64>("school");
    QTest::addColumn<qint64>("release");
    QTest::addColumn<int>("skins");
    QTest::addColumn<QStringList>("groupImages"); ///< per group: its images as compact JSON
    QTest::addColumn<QStringList>("mosign");

    const QStringList none;
    QTest::newRow("only an id: every default")
        << QByteArray(R"({"id":5})") << true << "1"
        << "1" << qint64(-1) << qint64(4) << 0 << none << none;
    // Null counts as absent for number, text and object fields alike. A value of the wrong kind is
    // a different matter and rejects the record, as the last rows show.
    QTest::newRow("null values take the defaults")
        << QByteArray(R"({"id":5,"school":null,"release":null,"avatar":null,"familyName":null})")
        << true << "1"
        << "1" << qint64(-1) << qint64(4) << 0 << none << none;
    QTest::newRow("birthday text 4-15") << QByteArray(R"({"birthday":"4-15"})") << true << "4"
                                        << "15" << qint64(-1) << qint64(4) << 0 << none << none;
    // Month and day come from the two sides of the dash. With no dash there is nothing to split,
    // so "415" must not be taken as 4 and 15.
    QTest::newRow("birthday text without a dash keeps 1 and 1")
        << QByteArray(R"({"birthday":"415"})") << true << "1"
        << "1" << qint64(-1) << qint64(4) << 0 << none << none;
    QTest::newRow("birthday number keeps 1 and 1")
        << QByteArray(R"({"birthday":415})") << true << "1"
        << "1" << qint64(-1) << qint64(4) << 0 << none << none;
    // Month and day fall back separately: the null month becomes 1 while the given 9 is kept.
    QTest::newRow("birthday object with null month and day 9")
        << QByteArray(R"({"birthday":{"month":null,"day":9}})") << true << "1"
        << "9" << qint64(-1) << qint64(4) << 0 << none << none;
    // The parts stay as written. Turning them into numbers would lose the zeros and give 3 and 7.
    QTest::newRow("birthday object keeps leading zeros")
        << QByteArray(R"({"birthday":{"month":"03","day":"07"}})") << true << "03"
        << "07" << qint64(-1) << qint64(4) << 0 << none << none;
    // Zero is a real value here and must not be mistaken for a missing one: school stays 0, not
    // -1.
    QTest::newRow("custom birthday 0-0")
        << QByteArray(R"({"birthday":"0-0","school":0,"release":2})") << true << "0"
        << "0" << qint64(0) << qint64(2) << 0 << none << none;
    QTest::newRow("skin entry that is a text is skipped") << QByteArray(
        R"({"skinList":["x",{"kivoId":3,"avatar":"//a/b.png","skin":"泳装","skin_cn":"泳装"}]})")
                                                          << true << "1"
                                                          << "1" << qint64(-1) << qint64(4) << 1
                                                          << none << none;
    // Lists are read more leniently than the other fields: the wrong kind gives an empty list and
    // the record is still accepted.
    QTest::newRow("skin list that is not a list reads empty")
        << QByteArray(R"({"skinList":{"a":1}})") << true << "1"
        << "1" << qint64(-1) << qint64(4) << 0 << none << none;
    // Of the three entries the number 5 is dropped, the object without images gives [] and the
    // last gives its one image, so two groups remain.
    QTest::newRow("gallery group without images reads an empty list")
        << QByteArray(R"({"gallery":[{"title":"t"},5,{"images":["//a"]}]})") << true << "1"
        << "1" << qint64(-1) << qint64(4) << 0 << QStringList { "[]", R"(["//a"])" } << none;
    // The null line stays as an empty text instead of being dropped, so the list keeps its three
    // positions.
    QTest::newRow("signature lines in text form")
        << QByteArray(R"({"mosign":["a",3,null]})") << true << "1"
        << "1" << qint64(-1) << qint64(4) << 0 << none << QStringList { "a", "3", "" };

    // Adds a row that must fail. The values after the false are only fillers, since reading()
    // returns before it fetches those columns.
    const auto rejected = [&](const char *name, const char *json) {
        QTest::newRow(name) << QByteArray(json) << false << ""
                            << "" << qint64(0) << qint64(0) << 0 << none << none;
    };
    rejected("id as text rejects the record", R"({"id":"5"})");
    // Ids are neither rounded nor clamped: 1.5 is not cut to 1, and 1e30, far above the 64-bit
    // limit of about 9.2e18, is refused as well.
    rejected("fractional id rejects the record", R"({"id":1.5})");
    rejected("id beyond 64 bits rejects the record", R"({"id":1e30})");
    rejected("name that is not an object rejects the record", R"({"id":1,"familyName":"白鸟"})");
    rejected("avatar that is not text rejects the record", R"({"avatar":3})");
    rejected("school as text rejects the record", R"({"school":"2"})");
    rejected("release as a boolean rejects the record", R"({"release":true})");
    rejected("character data as a list rejects the record", R"({"characterData":[]})");
}

// Row texts must be well-formed JSON. For broken text QJsonDocument gives a null document whose
// object() is empty, so the row would test the defaults instead.
void RecordTest::reading()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, ok);
    const Result<EStudent> read = EStudent::fromJson(QJsonDocument::fromJson(json).object());
    QCOMPARE(read.ok(), ok);
    // A rejected result has no record to look at, so the test has to return before the dereference
    // below. The error must carry some text.
    if (!ok) {
        QVERIFY(!read.error().text.isEmpty());
        return;
    }
    const EStudent &s = *read;
    QFETCH(QString, month);
    QFETCH(QString, day);
    QFETCH(qint64, school);
    QFETCH(qint64, release);
    QFETCH(int, skins);
    QFETCH(QStringList, groupImages);
    QFETCH(QStringList, mosign);
    // Month and day are held as JSON values that may be text or number, so both are compared in
    // their text form.
    QCOMPARE(jsonText(s.birthdayMonth), month);
    QCOMPARE(jsonText(s.birthdayDay), day);
    QCOMPARE(s.school, school);
    QCOMPARE(s.release, release);
    QCOMPARE(s.skinList.size(), skins);
    QStringList images;
    for (const GalleryGroup &g : s.gallery)
        images.append(QString::fromUtf8(Json::compact(g.images)));
    QCOMPARE(images, groupImages);
    QCOMPARE(s.mosign, mosign);
    // These checks run only for the row whose bytes match exactly. Editing that row's JSON without
    // changing this literal would silently skip them.
    if (json == R"({"id":5})") {
        QCOMPARE(s.id, 5);
        QCOMPARE(s.kivoId, 0);
        QVERIFY(s.familyName.isEmpty() && s.givenName.isEmpty());
        QCOMPARE(s.avatar, QString());
    }
}

// A skin entry is written back with avatar, kivoId and skin only, so skin_cn disappears. No key
// order is passed, and the keys come out alphabetically.
void RecordTest::skinEntriesKeepThreeKeys()
{
    const Result<EStudent> read = EStudent::fromJson(QJsonDocument::fromJson(
        R"({"skinList":[{"kivoId":3,"avatar":"//a/b.png","skin_cn":"泳装"}]})")
                                                         .object());
    QVERIFY(read.ok());
    const EStudent &s = *read;
    QCOMPARE(s.skinList.size(), 1);
    QCOMPARE(s.skinList.first().kivoId.toInteger(), 3);
    QVERIFY(s.skinList.first().skin.isNull()); // absent values are kept as null
    QCOMPARE(s.skinList.first().skinText(), QString());
    const QByteArray written = Json::compact(s.toCatalogueJson().value("skinList"));
    QCOMPARE(written, QByteArray(R"([{"avatar":"//a/b.png","kivoId":3,"skin":null}])"));
}

// Pins the record form byte for byte. QJsonObject does not remember insertion order, so the order
// has to be handed to Json::compact separately.
void RecordTest::recordFormOrder()
{
    const EStudent s
        = EStudent::custom(123456, "张", "三", "/home/t/.wrenlet-ai/PictureCache/DIY/a.png");
    const Json::KeyOrder order(EStudent::recordKeyOrder());
    const QByteArray text = Json::compact(s.toRecordJson(), order);
    QCOMPARE(text,
        QByteArray(
            R"({"id":123456,"kivoId":0,"skinList":[],"familyName":{"nm":"张"},"givenName":{"nm":"三"},)"
            R"("avatar":"/home/t/.wrenlet-ai/PictureCache/DIY/a.png","school":0,"weaponType":"",)"
            R"("characterData":{},"introduction":"DIY学生","mosign":[],"gallery":[],"birthday":"0-0",)"
            R"("release":2})"));

    // Reading the record form back and writing it again gives the same text.
    const Result<EStudent> back = EStudent::fromJson(QJsonDocument::fromJson(text).object());
    QVERIFY(back.ok());
    // Holds only if the reader splits "0-0" into the same parts that the writer joins again.
    QCOMPARE(Json::compact(back->toRecordJson(), order), text);

    // A null month is written as the word null in the joined text, giving "null-0" and not "-0".
    EStudent partial = s;
    partial.birthdayMonth = QJsonValue();
    QCOMPARE(partial.toRecordJson().value("birthday").toString(), QString("null-0"));
}

void RecordTest::catalogueFormAndText()
{
    const Result<EStudent> read = EStudent::fromJson(QJsonDocument::fromJson(
        R"({"id":12,"kivoId":10012,"birthday":{"month":"03","day":"7"},"release":0,)"
        R"("familyName":{"nm":"白鸟"},"givenName":{"nm":"阿伊"}})")
                                                         .object());
    QVERIFY(read.ok());
    const EStudent &s = *read;
    const QByteArray text
        = Json::compact(s.toCatalogueJson(), Json::KeyOrder(EStudent::catalogueKeyOrder()));
    // Three partial checks pin the start, middle and end of the key order. In this form the
    // birthday remains an object and release follows it, while the record form joins the birthday
    // into one text and puts release last.
    QVERIFY(
        text.startsWith(R"({"id":12,"kivoId":10012,"skinList":[],"familyName":{"nm":"白鸟"},)"));
    QVERIFY(text.contains(
        R"("mosign":[],"birthday":{"month":"03","day":"7"},"release":0,"school":-1,)"));
    QVERIFY(text.endsWith(R"("characterData":{},"gallery":[]})"));

    // The debug text joins the birthday as 03-7 and prints nothing for an empty text, so "avatar:
    // " is followed directly by the comma.
    QCOMPARE(s.toDebugText(),
        QString(
            R"(EStudent{id: 12, kivoId: 10012, skinList: [], familyName: {"nm":"白鸟"}, )"
            R"(givenName: {"nm":"阿伊"}, avatar: , introduction: , mosign: [], birthday: 03-7, )"
            R"(school: -1, weaponType: , characterData: {}, gallery: [], release: 0})"));
}

// The builder's values differ from the reader's defaults: school is 0 instead of -1 and release 2
// instead of 4. An empty family name is still stored as an object with an empty nm.
void RecordTest::customBuilder()
{
    const EStudent s = EStudent::custom(100001, "", "学生丢失", "//h/NoneAvatar.jpg");
    QCOMPARE(s.kivoId, 0);
    QCOMPARE(s.familyName, QJsonObject({ { "nm", "" } }));
    QCOMPARE(s.givenName, QJsonObject({ { "nm", "学生丢失" } }));
    QCOMPARE(s.introduction, QString("DIY学生"));
    QCOMPARE(s.school, 0);
    QCOMPARE(s.release, 2);
    // Compares JSON values, not their text, so a birthday stored as the text "0" would fail here.
    QCOMPARE(s.birthdayMonth, QJsonValue(0));
    QCOMPARE(s.birthdayDay, QJsonValue(0));
    QVERIFY(s.skinList.isEmpty() && s.gallery.isEmpty() && s.mosign.isEmpty()
        && s.characterData.isEmpty());
}

QTEST_MAIN(RecordTest)
