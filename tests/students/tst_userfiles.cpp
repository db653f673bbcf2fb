/*
 * Runs the user-file store and the custom-student controller against real files in a test home,
 * then compares what ended up on disk, in the in-memory catalogue, and in the recorded toasts,
 * dialog requests and signals. Most tests follow one path: write a file, load it through the
 * store, call the controller, check the results. The load has to come first, because a change made
 * before it reaches memory but not the file. Asynchronous calls are run to their end with
 * QCoro::waitFor, and functions ending in _data supply the rows that their namesake fetches by
 * column name.
 */
#include "tst_userfiles.h"

#include "base/json.h"
#include "fixture.h"
#include "students/customstudentcontroller.h"
#include "students/studentuserfiles.h"
#include "support/logcapture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

namespace {

/// The user-file store and the controller on top of a fixture.
struct UserFixture : Fixture {
    // Must stay above the controller: members are constructed in declaration order, and the
    // controller takes this store as an argument.
    StudentUserFiles files { catalogue, paths, writer };
    CustomStudentController controller { catalogue, files, paths, ui };

    QString diyFile() const { return paths.storePath(DataNames::Users, DataNames::DiyJson); }
    QString nickFile() const { return paths.storePath(DataNames::Users, DataNames::NickNameJson); }

    /// Writes DIY.json with the given records and loads it.
    void withCustomStudents(const QList<EStudent> &students)
    {
        QJsonArray records;
        for (const EStudent &s : students)
            records.append(s.toRecordJson());
        // The file is written first so that the load finds it. The load is also what lets later
        // changes be saved, so tests that check the file after an edit depend on this helper.
        TestHome::writeFile(diyFile(), compactJson(records));
        QVERIFY(QCoro::waitFor(files.loadCustomStudents()).ok());
    }
    /// Ids in DIY.json, in order.
    QList<qint64> savedIds() const
    {
        // The order of the array is kept, because several tests check where a record was placed. A
        // file that does not hold a JSON array gives an empty list.
        QList<qint64> ids;
        for (const QJsonValue &v : QJsonDocument::fromJson(TestHome::readFile(diyFile())).array())
            ids.append(v.toObject().value("id").toInteger());
        return ids;
    }
};

} // namespace

void UserFilesTest::idValidation_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("id"); ///< 0: rejected
    // Both ends of the range are valid ids, 100000 and 999999; the next rows fall just outside by
    // their number of digits.
    QTest::newRow("lowest") << "100000" << qint64(100000);
    QTest::newRow("highest") << "999999" << qint64(999999);
    QTest::newRow("five digits") << "12345" << qint64(0);
    QTest::newRow("seven digits") << "1234567" << qint64(0);
    // Six characters long but only 12345 as a number, so counting characters alone would not be
    // enough to reject it.
    QTest::newRow("six digits starting with 0") << "012345" << qint64(0);
    QTest::newRow("letter inside") << "12a456" << qint64(0);
    // These are digits to Unicode, and QChar::isDigit accepts them. The row pins down that only
    // ASCII digits count.
    QTest::newRow("full-width digits") << "１２３４５６" << qint64(0);
    // In a regular expression, $ also matches before a final line break, so a pattern anchored
    // that way would let this text through.
    QTest::newRow("trailing line break") << "123456\n" << qint64(0);
    // QString::toLongLong ignores surrounding whitespace, so a check that relied on the conversion
    // alone would accept this text.
    QTest::newRow("leading space") << " 123456" << qint64(0);
    QTest::newRow("empty") << "" << qint64(0);
}

void UserFilesTest::idValidation()
{
    QFETCH(QString, text);
    QFETCH(qint64, id);
    // A rejected text gives an empty optional, which becomes 0 here. That cannot be confused with
    // a valid id, since those start at 100000.
    QCOMPARE(StudentUserFiles::validateIdText(text).value_or(0), id);
}

// The text is cut at each space and the first two parts become family and given name. A text
// without a space is the exception: its single part is the given name.
void UserFilesTest::nameSplit_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("family");
    QTest::addColumn<QString>("given");
    QTest::addColumn<bool>("empty");
    QTest::newRow("no space: given name only") << "阿伊"
                                               << ""
                                               << "阿伊" << false;
    QTest::newRow("one space splits") << "白鸟 阿伊"
                                      << "白鸟"
                                      << "阿伊" << false;
    QTest::newRow("third part is dropped") << "白鸟 阿伊 第三"
                                           << "白鸟"
                                           << "阿伊" << false;
    QTest::newRow("leading space: empty family") << " 阿伊"
                                                 << ""
                                                 << "阿伊" << false;
    // Cutting at each space gives "白鸟", "" and "阿伊". The second part is the empty one, and the
    // real given name is dropped as the third.
    QTest::newRow("two spaces in a row: empty given") << "白鸟  阿伊"
                                                      << "白鸟"
                                                      << "" << false;
    // Counts as empty because both parts are empty. The rows above have at least one part filled
    // and so are not empty, even when the given name is missing.
    QTest::newRow("spaces only are empty") << "   "
                                           << ""
                                           << "" << true;
    QTest::newRow("empty text") << ""
                                << ""
                                << "" << true;
}

void UserFilesTest::nameSplit()
{
    QFETCH(QString, text);
    QFETCH(QString, family);
    QFETCH(QString, given);
    QFETCH(bool, empty);
    const auto name = StudentUserFiles::splitName(text);
    QCOMPARE(name.first, family);
    QCOMPARE(name.second, given);
    QCOMPARE(StudentUserFiles::isEmptyName(name), empty);
}

void UserFilesTest::suggestedIdSkipsTakenIds()
{
    UserFixture f;
    f.withCustomStudents(
        { EStudent::custom(123456, "", "甲", ""), EStudent::custom(234567, "", "乙", "") });
    // The first two draws are the ids already taken and the third is free, so the suggestion must
    // loop twice before it settles on 345678. There is no fourth value: one more draw would call
    // takeFirst on an empty list.
    QList<qint64> draws { 123456, 234567, 345678 };
    QList<QPair<qint64, qint64>> ranges;
    // Replaces the random source with a scripted one and records the bounds it is asked for, which
    // makes the suggested id predictable.
    f.controller.setRandom([&](qint64 low, qint64 high) {
        ranges.append({ low, high });
        return draws.takeFirst();
    });
    const QVariantMap start = f.controller.beginAdd();
    QCOMPARE(start.value("id").toString(), QString("345678"));
    QCOMPARE(start.value("name").toString(), QString());
    // The requested range has the same bounds as the id check, so a suggested id passes
    // validation.
    QCOMPARE(ranges.first(), qMakePair(qint64(100000), qint64(999999)));
}

void UserFilesTest::addFlow_data()
{
    QTest::addColumn<QString>("idText");
    QTest::addColumn<QString>("nameText");
    QTest::addColumn<QString>("toast");
    QTest::addColumn<QList<qint64>>("saved");

    // One student with this id is present before each row runs, and a rejected add must leave
    // exactly this list.
    const QList<qint64> unchanged { 123456 };
    const QString idToast = "ID必须为6位数字（100000-999999）";
    QTest::newRow("new student goes last") << "234567"
                                           << "白鸟 阿伊"
                                           << "" << QList<qint64> { 123456, 234567 };
    // The smaller id 100000 still comes after 123456: the list is kept in the order of adding, not
    // sorted by id.
    QTest::newRow("lowest id") << "100000"
                               << "阿伊"
                               << "" << QList<qint64> { 123456, 100000 };
    QTest::newRow("five digits") << "12345"
                                 << "阿伊" << idToast << unchanged;
    QTest::newRow("seven digits") << "1234567"
                                  << "阿伊" << idToast << unchanged;
    QTest::newRow("leading zero") << "012345"
                                  << "阿伊" << idToast << unchanged;
    QTest::newRow("id taken by another custom student")
        << "123456"
        << "阿伊"
        << "该ID已被其它自定义学生占用" << unchanged;
    QTest::newRow("name of spaces") << "234567"
                                    << "   "
                                    << "姓名不能为空" << unchanged;
    // Both inputs are invalid, yet a single toast about the id is expected, which fixes the order
    // of the checks.
    QTest::newRow("id is checked before the name") << "abc"
                                                   << "" << idToast << unchanged;
}

// An empty toast column stands for success. The return value, the number of signals and the choice
// of later checks are all derived from it.
void UserFilesTest::addFlow()
{
    QFETCH(QString, idText);
    QFETCH(QString, nameText);
    QFETCH(QString, toast);
    QFETCH(QList<qint64>, saved);
    UserFixture f;
    f.withCustomStudents({ EStudent::custom(123456, "", "甲", "") });
    QSignalSpy changed(&f.catalogue, &StudentCatalogue::studentsChanged);

    const bool added = QCoro::waitFor(f.controller.addStudent(idText, nameText, "/pics/a.png"));
    QCOMPARE(added, toast.isEmpty());
    QCOMPARE(f.toasts, toast.isEmpty() ? QStringList() : QStringList { toast });
    QCOMPARE(changed.size(), toast.isEmpty() ? 1 : 0);
    // A new student goes last, so saved.last() is the id just added, and the signal must name that
    // id alone.
    if (toast.isEmpty())
        QCOMPARE(changed.first().first().value<QList<qint64>>(), QList<qint64> { saved.last() });
    if (toast.isEmpty()) {
        QCOMPARE(f.savedIds(), saved);
        const EStudent s = f.catalogue.studentById(saved.last());
        QCOMPARE(s.avatar, QString("/pics/a.png"));
        QCOMPARE(s.introduction, QString("DIY学生"));
        // Joining the stored parts must give back the typed text: "白鸟 阿伊" with its space, and "阿伊"
        // without a leading one.
        QCOMPARE(StudentUserFiles::nameText(s), nameText);
    } else {
        // After a rejected add the check is made on the catalogue, to show that the refused
        // student did not get into memory either.
        QCOMPARE(f.catalogue.customStudents().ids(), saved);
    }
}

void UserFilesTest::editFlow_data()
{
    QTest::addColumn<QString>("idText");
    QTest::addColumn<QString>("nameText");
    QTest::addColumn<QString>("toast");
    QTest::addColumn<QList<qint64>>("saved");

    // The record being edited is left out of the check for taken ids. It is then removed and
    // appended again, so 123456, 234567 becomes 234567, 123456.
    QTest::newRow("keeping its own id is allowed; the record goes last")
        << "123456"
        << "张 四"
        << "" << QList<qint64> { 234567, 123456 };
    QTest::newRow("a new free id replaces the old one") << "345678"
                                                        << "四"
                                                        << "" << QList<qint64> { 234567, 345678 };
    QTest::newRow("id of another custom student")
        << "234567"
        << "张 四"
        << "该ID已被其它自定义学生占用" << QList<qint64> { 123456, 234567 };
    QTest::newRow("invalid id") << "99999"
                                << "张 四"
                                << "ID必须为6位数字（100000-999999）"
                                << QList<qint64> { 123456, 234567 };
    QTest::newRow("empty name") << "123456"
                                << " "
                                << "姓名不能为空" << QList<qint64> { 123456, 234567 };
}

void UserFilesTest::editFlow()
{
    QFETCH(QString, idText);
    QFETCH(QString, nameText);
    QFETCH(QString, toast);
    QFETCH(QList<qint64>, saved);
    UserFixture f;
    EStudent original = EStudent::custom(123456, "张", "三", "/pics/old.png");
    // Set to something other than the builder's default, so that the reset checked at the end can
    // be told apart from a value that never changed.
    original.introduction = "旧的介绍";
    f.withCustomStudents({ original, EStudent::custom(234567, "", "乙", "") });
    // Puts a picture into the folder that belongs to the old id, to see what an edit, including
    // one that changes the id, does to it.
    QVERIFY(TestHome::writeFile(f.paths.customDiffFolder(123456) + "/a.png", "png"));

    // Besides returning the texts for the form, beginEdit takes over the student's current picture
    // as the chosen one.
    const QVariantMap prefill = f.controller.beginEdit(123456);
    QCOMPARE(prefill.value("name").toString(), QString("张 三"));
    QCOMPARE(f.controller.chosenAvatarPath(), QString("/pics/old.png"));

    // Created after the load, so that only signals caused by the edit are collected.
    QSignalSpy changed(&f.catalogue, &StudentCatalogue::studentsChanged);
    const bool edited
        = QCoro::waitFor(f.controller.editStudent(123456, idText, nameText, "/pics/new.png"));
    QCOMPARE(edited, toast.isEmpty());
    // The old id and the new one (once when they are the same) changed, or nothing.
    QList<qint64> announced;
    // The ids of the signals are joined into one list, so the test accepts one signal with two ids
    // as well as two signals with one each. Their order still matters.
    for (const QList<QVariant> &signal : std::as_const(changed))
        announced += signal.first().value<QList<qint64>>();
    QList<qint64> expected;
    // Changing 123456 to 345678 must announce 123456, 345678, so that users of the old id refresh
    // too. Keeping the id must announce 123456 once, and a refused edit nothing.
    if (edited)
        expected = idText == "123456" ? QList<qint64> { 123456 }
                                      : QList<qint64> { 123456, idText.toLongLong() };
    QCOMPARE(announced, expected);
    QCOMPARE(f.toasts, toast.isEmpty() ? QStringList() : QStringList { toast });
    QCOMPARE(f.catalogue.customStudents().ids(), saved);
    if (toast.isEmpty()) {
        QCOMPARE(f.savedIds(), saved);
        const EStudent s = f.catalogue.studentById(saved.last());
        QCOMPARE(StudentUserFiles::nameText(s), nameText);
        QCOMPARE(s.avatar, QString("/pics/new.png"));
        QCOMPARE(s.introduction, QString("DIY学生")); // every other field back to the builder's
    }
    QVERIFY(QFile::exists(f.paths.customDiffFolder(123456) + "/a.png")); // never moved or removed
}

void UserFilesTest::editPrefill()
{
    UserFixture f;
    f.withCustomStudents({ EStudent::custom(123456, "", "三", "") });
    // With an empty family name the form shows "三" alone, without the space that otherwise joins
    // the two parts.
    QCOMPARE(f.controller.beginEdit(123456).value("name").toString(), QString("三"));
}

void UserFilesTest::deleteFlow_data()
{
    QTest::addColumn<bool>("confirmed");
    QTest::newRow("confirmed: removed") << true;
    QTest::newRow("cancelled: kept") << false;
}

void UserFilesTest::deleteFlow()
{
    QFETCH(bool, confirmed);
    UserFixture f;
    f.withCustomStudents(
        { EStudent::custom(123456, "", "甲", ""), EStudent::custom(234567, "", "乙", "") });
    // Gives the same answer to whatever the controller asks; the checks below make sure there was
    // one request and that it was the confirmation.
    f.answer = [confirmed](const QString &, const QVariantMap &) { return QVariant(confirmed); };
    QCOMPARE(QCoro::waitFor(f.controller.deleteStudent(123456)), confirmed);
    QCOMPARE(f.requests.size(), 1);
    QCOMPARE(f.requests.first().first, QString("confirm"));
    QCOMPARE(f.requests.first().second.value("title").toString(), QString("删除学生"));
    QCOMPARE(f.requests.first().second.value("text").toString(),
        QString("老师，您选择了删除学生，是否继续？\n(请确保该学生未存在于其他消息记录)！"));
    const QList<qint64> left
        = confirmed ? QList<qint64> { 234567 } : QList<qint64> { 123456, 234567 };
    QCOMPARE(f.catalogue.customStudents().ids(), left);
    // Memory and file must agree in both cases, so a cancelled deletion leaves the file's records
    // as they were.
    QCOMPARE(f.savedIds(), left);
    // Messages that name the id now resolve to the placeholder.
    QCOMPARE(f.catalogue.displayName(123456), confirmed ? QString("学生丢失") : QString("甲"));
}

void UserFilesTest::customFileLoading_data()
{
    QTest::addColumn<QByteArray>("text"); ///< "-": no file
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("loaded");
    QTest::addColumn<bool>("keptAside");

    const QByteArray one
        = compactJson(QJsonArray { EStudent::custom(123456, "", "甲", "").toRecordJson() });
    QTest::newRow("no file") << QByteArray("-") << true << 0 << false;
    QTest::newRow("seeded empty list") << QByteArray("[]") << true << 0 << false;
    QTest::newRow("one record") << one << true << 1 << false;
    QTest::newRow("broken JSON is kept aside") << QByteArray("[{\"id\":") << false << 0 << true;
    // An empty file counts as damaged here, while an empty nickname file is accepted; see
    // missingNicknameFileIsCreatedEmpty.
    QTest::newRow("empty file decodes as an object, not a list")
        << QByteArray("") << false << 0 << true;
    // chopped(1) removes the closing bracket so that two more records can be added. The first
    // record loads, the one whose id is a text stops the reading, and the valid 234567 behind it
    // is not reached, hence 1 loaded.
    QTest::newRow("bad record stops the load; earlier ones stay")
        << QByteArray(one.chopped(1) + R"(,{"id":"x"},{"id":234567}])") << false << 1 << true;
}

void UserFilesTest::customFileLoading()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, ok);
    QFETCH(int, loaded);
    QFETCH(bool, keptAside);
    UserFixture f;
    // Removes any file already in the home, so that the "-" row really starts without one. The
    // result is ignored, as there may be nothing to remove.
    QFile::remove(f.diyFile());
    if (text != "-")
        TestHome::writeFile(f.diyFile(), text);
    const Result<> outcome = QCoro::waitFor(f.files.loadCustomStudents());
    QCOMPARE(outcome.ok(), ok);
    // An error text must be there exactly when the load fails.
    QCOMPARE(outcome.error().text.isEmpty(), ok);
    QCOMPARE(f.catalogue.customStudents().size(), loaded);
    QCOMPARE(QFile::exists(f.diyFile() + ".corrupt"), keptAside);
    // The copy set aside must hold the original bytes, so the user's data can still be recovered
    // from it.
    if (keptAside)
        QCOMPARE(TestHome::readFile(f.diyFile() + ".corrupt"), text);
}

void UserFilesTest::saveWaitsForLoad()
{
    UserFixture f;
    // The file is written directly and not through withCustomStudents, because that helper would
    // load it.
    TestHome::writeFile(f.diyFile(),
        compactJson(QJsonArray { EStudent::custom(123456, "", "甲", "").toRecordJson() }));
    // A save before the load was attempted must not replace the user's file.
    QCoro::waitFor(f.controller.addStudent("234567", "乙", ""));
    QCOMPARE(f.savedIds(), QList<qint64>({ 123456 }));
    QVERIFY(f.catalogue.customStudents().contains(234567)); // the change stays in memory
    QVERIFY(!QCoro::waitFor(f.files.setNickname(300, 0, "x")).ok());
    // The refused nickname must not leave a new file behind either.
    QVERIFY(!QFile::exists(f.nickFile()));
}

void UserFilesTest::nicknames()
{
    UserFixture f;
    // The keys are out of numeric order on both levels, so any sorting on the way through the
    // store would show up in the text comparisons below.
    TestHome::writeFile(f.nickFile(), R"({"500":{"2":"乙","0":"甲"},"300":{"1":"小阿"}})");
    QVERIFY(QCoro::waitFor(f.files.loadNicknames()).ok());
    QSignalSpy changed(&f.catalogue, &StudentCatalogue::studentsChanged);

    // New keys go last; the file keeps its own order (not sorted).
    QVERIFY(QCoro::waitFor(f.controller.setNickname(300, 0, "阿伊酱")));
    QVERIFY(QCoro::waitFor(f.controller.setNickname(100, 0, "新")));
    QVERIFY(!QCoro::waitFor(f.controller.setNickname(100, 1, ""))); // empty text: nothing set
    // Compared as raw bytes, because QJsonObject sorts its keys and would hide a change of order.
    QCOMPARE(TestHome::readFile(f.nickFile()),
        QByteArray(
            R"({"500":{"2":"乙","0":"甲"},"300":{"1":"小阿","0":"阿伊酱"},"100":{"0":"新"}})"));
    // The 0 is the key, not a position: "阿伊酱" is stored under "0" although "小阿" stands before it.
    QCOMPARE(f.catalogue.displayName(300, 0), QString("阿伊酱"));

    // Removing by position in the student's own order; the last one removes the student.
    QCoro::waitFor(f.controller.dropNickname(500, 1));
    QCoro::waitFor(f.controller.dropNickname(500, 5)); // out of range: nothing removed
    QCoro::waitFor(f.controller.dropNickname(100, 0));
    QCOMPARE(TestHome::readFile(f.nickFile()),
        QByteArray(R"({"500":{"2":"乙"},"300":{"1":"小阿","0":"阿伊酱"}})"));
    // "乙" is the last nickname of 500, so the whole entry goes instead of staying as an empty
    // object.
    QCoro::waitFor(f.controller.dropNickname(500, 0));
    QCOMPARE(TestHome::readFile(f.nickFile()), QByteArray(R"({"300":{"1":"小阿","0":"阿伊酱"}})"));
    // Each change names its student once; a removal out of range changes nothing.
    QList<QList<qint64>> announced;
    for (const QList<QVariant> &signal : std::as_const(changed))
        announced.append(signal.first().value<QList<qint64>>());
    // Seven calls were made but five signals are expected: setting an empty text and removing
    // position 5 announce nothing.
    QCOMPARE(announced, (QList<QList<qint64>> { { 300 }, { 100 }, { 500 }, { 100 }, { 500 } }));

    const QVariantList entries = f.controller.nicknameEntries();
    QCOMPARE(entries.size(), 1);
    const QVariantMap entry = entries.first().toMap();
    QCOMPARE(entry.value("id").toLongLong(), 300);
    // Entries keep the file's order, so position 1 is the nickname with key "0", which was added
    // second.
    QCOMPARE(entry.value("nicknames").toList().at(1).toMap().value("text").toString(),
        QString("阿伊酱"));
}

void UserFilesTest::missingNicknameFileIsCreatedEmpty()
{
    UserFixture f;
    QVERIFY(!QFile::exists(f.nickFile()));
    QVERIFY(QCoro::waitFor(f.files.loadNicknames()).ok());
    QVERIFY(QFile::exists(f.nickFile()));
    // The new file has no content at all, not even "{}", so the loader has to accept zero bytes as
    // no nicknames.
    QCOMPARE(TestHome::readFile(f.nickFile()), QByteArray());

    UserFixture next; // the next start reads it back as an empty object
    TestHome::writeFile(next.nickFile(), TestHome::readFile(f.nickFile()));
    QVERIFY(QCoro::waitFor(next.files.loadNicknames()).ok());
    QVERIFY(next.catalogue.nicknames().isEmpty());

    // Valid JSON, but a list where an object is expected. It is handled like a damaged file: the
    // load fails and the file is kept aside.
    TestHome::writeFile(next.nickFile(), "[1]");
    const Result<> wrongKind = QCoro::waitFor(next.files.loadNicknames());
    QVERIFY(!wrongKind.ok());
    QVERIFY(QFile::exists(next.nickFile() + ".corrupt"));
}

void UserFilesTest::usualStudents_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("list");
    QTest::newRow("texts are appended") << QByteArray(R"(["10013||2","300||0"])") << true
                                        << QStringList { "1||0", "10013||2", "300||0" };
    QTest::newRow("seeded empty list") << QByteArray("[]") << true << QStringList { "1||0" };
    // One wrong element fails the whole load. The valid "300||0" before it is not kept, and the
    // entry already in the catalogue goes too.
    QTest::newRow("a number inside empties the list")
        << QByteArray(R"(["300||0",5])") << false << QStringList();
    QTest::newRow("broken JSON empties the list") << QByteArray("[\"") << false << QStringList();
}

void UserFilesTest::usualStudents()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, ok);
    QFETCH(QStringList, list);
    UserFixture f;
    // An entry set beforehand shows the difference between the outcomes: a good file is appended
    // after "1||0", a bad one clears the list.
    f.catalogue.setUsualStudents({ "1||0" });
    const QString path = f.paths.storePath(DataNames::Users, DataNames::UsuallyJson);
    TestHome::writeFile(path, text);
    QCOMPARE(QCoro::waitFor(f.files.loadUsualStudents()).ok(), ok);
    QCOMPARE(f.catalogue.usualStudents(), list);
    if (ok) {
        QCOMPARE(TestHome::readFile(path), text); // never written back
        return;
    }
    // Warned once: the damaged file is kept aside and the seed takes its place, so the
    // next start reads it without a warning.
    f.writer.waitForIdle();
    QCOMPARE(TestHome::readFile(path + ".corrupt"), text);
    QCOMPARE(TestHome::readFile(path), QByteArray("[]"));
    QVERIFY(QCoro::waitFor(f.files.loadUsualStudents()).ok());
    // A second numbered copy would mean that the replacement was itself taken for a damaged file.
    QVERIFY(!QFile::exists(path + ".corrupt.2"));
}

void UserFilesTest::unreadableFilesAreNeverWrittenOver_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("custom students") << DataNames::DiyJson;
    QTest::newRow("nicknames") << DataNames::NickNameJson;
}

void UserFilesTest::unreadableFilesAreNeverWrittenOver()
{
    // A folder where the file should be: it exists, yet reading it fails as a permission
    // or I/O error would. It is not an empty file, and no edit may replace it.
    QFETCH(QString, file);
    UserFixture f;
    const QString path = f.paths.storePath(DataNames::Users, file);
    // The path must be free first, since mkpath cannot create a folder where a file already
    // exists.
    QFile::remove(path);
    QVERIFY(QDir().mkpath(path));
    const bool custom = file == DataNames::DiyJson;
    const Result<> loaded
        = QCoro::waitFor(custom ? f.files.loadCustomStudents() : f.files.loadNicknames());
    QVERIFY(!loaded.ok());
    // Starts after the failed load, so the message checked below must come from the refused save.
    LogCapture log;
    const Result<> saved
        = QCoro::waitFor(custom ? f.files.addCustomStudent(EStudent::custom(234567, "", "乙", ""))
                                : f.files.setNickname(300, 0, "x"));
    QVERIFY(!saved.ok());
    // Any write still queued must have run by now, otherwise the folder check could pass too
    // early.
    f.writer.waitForIdle();
    QVERIFY(QFileInfo(path).isDir());
    QVERIFY(log.hasPrefix(file + " 未能读取"));
}

void UserFilesTest::avatarPicture()
{
    UserFixture f;
    const QString picked = f.home.path() + "/Pictures/头像.png";
    QVERIFY(TestHome::writeFile(picked, "picture bytes"));
    // A file of the same name is already in the avatar folder, so the copy has to replace it and
    // not stop or pick another name.
    QVERIFY(TestHome::writeFile(f.paths.customAvatarFolder() + "/头像.png", "older picture"));
    QStringList answers { picked };
    // Answers only a request for one image; any other gets an invalid QVariant. A wrong parameter
    // would therefore look like a cancelled picker and fail the checks below. The lambda reads
    // answers by reference, so clearing it later changes the reply.
    f.answer = [&](const QString &kind, const QVariantMap &params) -> QVariant {
        if (kind != "pickFiles" || params.value("max").toInt() != 1
            || params.value("filter") != "images")
            return {};
        return answers;
    };
    QSignalSpy busy(&f.ui, &Interaction::busyChanged);

    const auto chosen = QCoro::waitFor(f.controller.pickAvatarPicture());
    const QString target = f.paths.customAvatarFolder() + "/头像.png";
    QCOMPARE(chosen.value_or(QString()), target);
    QCOMPARE(f.controller.chosenAvatarPath(), target);
    QCOMPARE(TestHome::readFile(target), QByteArray("picture bytes")); // the older file is replaced
    // Two changes, busy on and busy off again, so the state is not left on once the copy is done.
    QCOMPARE(busy.size(), 2);
    QVERIFY(!f.ui.busy());

    answers.clear(); // cancelled: the choice stays
    QVERIFY(!QCoro::waitFor(f.controller.pickAvatarPicture()));
    QCOMPARE(f.controller.chosenAvatarPath(), target);
    f.controller.beginAdd(); // a new add starts without a picture
    QCOMPARE(f.controller.chosenAvatarPath(), QString());
}

void UserFilesTest::diffImages()
{
    UserFixture f;
    const QString pictures = f.home.path() + "/Pictures";
    TestHome::writeFile(pictures + "/a_spr_00.png", "a");
    TestHome::writeFile(pictures + "/b_idle.png", "b");
    // The middle path does not exist. Three files are picked but 2 must be reported: a missing one
    // is skipped without failing the rest.
    QVariant pickerAnswer = QStringList { pictures + "/a_spr_00.png", pictures + "/missing.png",
        pictures + "/b_idle.png" };
    bool confirm = true;
    f.answer = [&](const QString &kind, const QVariantMap &params) -> QVariant {
        if (kind == "pickFiles") {
            if (params.value("max").toInt() != 20)
                return {};
            return pickerAnswer;
        }
        return confirm;
    };
    QSignalSpy changed(&f.controller, &CustomStudentController::diffImagesChanged);

    QCOMPARE(QCoro::waitFor(f.controller.addDiffs(123456)), 2);
    QCOMPARE(f.toasts, QStringList { "已添加 2 张差分" });
    QStringList names;
    for (const QString &path : f.controller.diffImages(123456))
        names.append(path.section('/', -1));
    // Sorted because the order in which the folder is listed is not part of this test.
    names.sort();
    QCOMPARE(names, QStringList({ "a_spr_00.png", "b_idle.png" }));
    // One signal for the whole batch, not one for each copied picture.
    QCOMPARE(changed.size(), 1);

    f.toasts.clear();
    pickerAnswer = QVariant(); // nothing chosen
    QCOMPARE(QCoro::waitFor(f.controller.addDiffs(123456)), 0);
    // A text in place of a list of paths stands for a picker failure and gives -1, which callers
    // can tell from 0 for nothing chosen.
    pickerAnswer = QString("picker error"); // the picker failed
    QCOMPARE(QCoro::waitFor(f.controller.addDiffs(123456)), -1);
    // The list was cleared before both calls, so just one of the two may have shown this toast.
    QCOMPARE(f.toasts, QStringList { "取消图片选择" });

    f.toasts.clear();
    confirm = false;
    QVERIFY(!QCoro::waitFor(f.controller.deleteDiff(123456, "a_spr_00.png")));
    QVERIFY(QFile::exists(f.paths.customDiffFolder(123456) + "/a_spr_00.png"));
    confirm = true;
    QVERIFY(QCoro::waitFor(f.controller.deleteDiff(123456, "a_spr_00.png")));
    QVERIFY(!QFile::exists(f.paths.customDiffFolder(123456) + "/a_spr_00.png"));
    // One toast for two calls: declining the confirmation shows none.
    QCOMPARE(f.toasts, QStringList { "删除差分成功" });
    QCOMPARE(f.requests.last().second.value("title").toString(), QString("删除差分"));
    QCOMPARE(f.requests.last().second.value("text").toString(),
        QString("老师，您选择了删除该差分图片，是否继续？"));
    // Only files inside the student's own folder.
    QVERIFY(!QCoro::waitFor(f.controller.deleteDiff(123456, "../123456/b_idle.png")));
    // The refused path leads back to this existing file and confirm is still true, so the refusal
    // can only come from the form of the name.
    QVERIFY(QFile::exists(f.paths.customDiffFolder(123456) + "/b_idle.png"));
}

void UserFilesTest::skinLabels()
{
    UserFixture f;
    const EStudent one = EStudent::fromJson(
        QJsonDocument::fromJson(R"({"id":300,"skinList":[{"kivoId":1,"avatar":"//a","skin":""}]})")
            .object())
                             .valueOr(EStudent());
    const EStudent three = EStudent::fromJson(
        QJsonDocument::fromJson(
            R"({"id":301,"skinList":[{"skin":""},{"skin":"泳装"},{"skin":"私服"}]})")
            .object())
                               .valueOr(EStudent());
    f.catalogue.mainCatalogueForLoading().insert(one);
    f.catalogue.mainCatalogueForLoading().insert(three);
    // An empty list tells the caller that there is nothing to choose.
    QCOMPARE(f.controller.skinLabels(300), QStringList()); // one skin: no dialog, index 0
    // The skin with an empty name is shown as "普通"; the others keep their own names and their
    // order, so a label's position matches the skin's index.
    QCOMPARE(f.controller.skinLabels(301), QStringList({ "普通", "泳装", "私服" }));
}

// Supplies main() and the application object that the event loop behind QCoro::waitFor needs.
QTEST_MAIN(UserFilesTest)
