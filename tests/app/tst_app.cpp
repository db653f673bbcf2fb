/*
 * Tests how the app starts and keeps its data: migrating the old data folder, creating folders and
 * seed files, the settings store with the typed settings on top of it, fonts, and start-up of the
 * real binary. The tests that touch files work in a temporary TestHome. Store tests load a
 * SettingsStore first, wait for its asynchronous writes with QCoro::waitFor, and often open a
 * second store on the same file to prove that a value reached the disk and not just memory. Logged
 * text is checked too, so a LogCapture has to exist before the step whose lines it should see. The
 * last tests run the app as a child process with its home redirected.
 */
#include "app/appcontext.h"
#include "app/startup.h"
#include "base/interaction.h"
#include "base/log.h"
#include "storage/appsettings.h"
#include "storage/serviceaddresses.h"
#include "storage/settingsstore.h"
#include "support/logcapture.h"
#include "support/testhome.h"
#include "ui/fonts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <QCoroTask>

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Runs the start-up load to its end, including the defaults and ids it writes. The store must have
// been loaded before, since the settings are read from it.
AppSettings *loadedSettings(SettingsStore &store)
{
    auto *settings = new AppSettings(&store, &store);
    QCoro::waitFor(settings->loadAtStart());
    return settings;
}

// Lists files by their path relative to root, such as "Users/DIY.json", sorted so that two lists
// can be compared. Hidden entries are included, but an empty folder leaves no trace, so callers
// check such folders separately.
QStringList filesUnder(const QString &root)
{
    QStringList files;
    QDir dir(root);
    const auto entries = dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo &info : entries) {
        if (info.isDir())
            for (const QString &sub : filesUnder(info.filePath()))
                files << info.fileName() + "/" + sub;
        else
            files << info.fileName();
    }
    files.sort();
    return files;
}
} // namespace

// Qt Test runs the private slots in the order of their declaration. A slot ending in _data is not
// a test; it supplies the rows for the test of the same name, which then runs once for each row.
class AppTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void firstRunCreatesFoldersAndSeeds();
    void deletedSeedIsNotRecreated();
    void migration_data();
    void migration();
    void migrationFailureIsRetried();
    void unreadableLegacyFileIsSkipped();

    void freshStoreDefaults();
    void settingsFileIsPrivate();
    void typedReadsKeepKindsApart();
    void undeclaredKeyIsAFault();
    void colourReading_data();
    void colourReading();
    void deviceIdRule_data();
    void deviceIdRule();
    void providerConfigMigration_data();
    void providerConfigMigration();
    void settingsJsonRoundTripKeepsKinds();
    void settingsJsonApplyModes();
    void failedWriteKeepsMemoryAndRest();
    void corruptSettingsFileIsSetAside();
    void serviceAddressesFromStore();

    void builtInFamilyIsCjk();
    void customFontRules();

    void startupFailuresExitCleanly_data();
    void startupFailuresExitCleanly();
    void startupRepairsAndSaysSoOnce_data();
    void startupRepairsAndSaysSoOnce();
};

void AppTest::firstRunCreatesFoldersAndSeeds()
{
    TestHome home;
    LogCapture log;
    const DataPaths paths = home.dataPaths();
    // Migration is called before the folders are made, because an existing data folder would keep
    // it from starting. There is no old folder here, so it must do nothing and log nothing.
    Startup::migrateLegacyFolder(home.path(), paths);
    QVERIFY(Startup::prepareFolders(paths));
    for (const QString &folder : DataPaths::fixedFolders())
        QVERIFY2(QFileInfo(paths.folder(folder)).isDir(), qPrintable(folder));
    // Compared byte for byte, so a change in the seed's spacing or key order fails here as well.
    QCOMPARE(TestHome::readFile(paths.chatListFile()),
        QString(R"([{"groupName":"默认分组","chatTiles":[]}])").toUtf8());
    QCOMPARE(TestHome::readFile(paths.storePath("Users", "DIY.json")), QByteArray("[]"));
    QCOMPARE(TestHome::readFile(paths.storePath("Users", "Usually.json")), QByteArray("[]"));
    // The exact list also proves that nothing else is put into Resources on a first run.
    QCOMPARE(QDir(paths.folder("Resources")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
        QStringList({ "Avatars", "Emotions" }));
    QVERIFY(QDir(paths.folder("Resources") + "/Avatars").isEmpty());
    // prepareFolders logs whether the avatar file exists; deletedSeedIsNotRecreated checks the
    // other answer.
    QVERIFY(log.contains("Custom sensei avatar exists: false"));
    QVERIFY(!log.hasPrefix("数据迁移"));
}

// Seeds belong to the first run only: once the data folder is there, a list that was removed must
// stay removed when the folders are prepared again.
void AppTest::deletedSeedIsNotRecreated()
{
    TestHome home;
    const DataPaths paths = home.dataPaths();
    QVERIFY(Startup::prepareFolders(paths));
    QVERIFY(QFile::remove(paths.chatListFile()));
    QVERIFY(TestHome::writeFile(paths.senseiAvatarFile(), "png"));
    // Created after the first prepareFolders, so the line saying "false" from that run is not
    // captured.
    LogCapture log;
    QVERIFY(Startup::prepareFolders(paths));
    QVERIFY(!QFile::exists(paths.chatListFile()));
    QVERIFY(log.contains("Custom sensei avatar exists: true"));
}

// An old folder is taken over only if it has an AIChat folder and no data folder exists yet. A
// leftover staging folder must not get in the way.
void AppTest::migration_data()
{
    QTest::addColumn<bool>("legacyHasAIChat");
    QTest::addColumn<bool>("dataRootExists");
    QTest::addColumn<bool>("stagingLeftover");
    QTest::addColumn<bool>("migrates");
    QTest::newRow("legacy with AIChat migrates") << true << false << false << true;
    QTest::newRow("staging leftover is removed first") << true << false << true << true;
    QTest::newRow("legacy without AIChat is left alone") << false << false << false << false;
    QTest::newRow("existing DataRoot wins over legacy") << true << true << false << false;
}

void AppTest::migration()
{
    QFETCH(bool, legacyHasAIChat);
    QFETCH(bool, dataRootExists);
    QFETCH(bool, stagingLeftover);
    QFETCH(bool, migrates);
    TestHome home;
    const DataPaths paths = home.dataPaths();
    const QString legacy = home.path() + "/.wrenlet";
    // One entry for each rule: ordinary files to copy, the Resources folder to leave out, and
    // ResourcesExtra, which only shares its prefix and must still be copied.
    QVERIFY(TestHome::writeFile(legacy + "/ChatTiles/ChatTilesGroups.json", "[]"));
    QVERIFY(TestHome::writeFile(legacy + "/Users/DIY.json", "[1]"));
    QVERIFY(TestHome::writeFile(legacy + "/PictureCache/Messages/a.png", "img"));
    QVERIFY(TestHome::writeFile(legacy + "/Resources/students.json", "[]"));
    QVERIFY(TestHome::writeFile(legacy + "/ResourcesExtra/keep.txt", "k"));
    QVERIFY(QDir().mkpath(legacy + "/EmptyFolder"));
    // A symbolic link, which must not be carried over: link.json is missing from the expected list
    // below.
    QVERIFY(QFile::link(legacy + "/Users/DIY.json", legacy + "/link.json"));
    if (legacyHasAIChat)
        QVERIFY(TestHome::writeFile(legacy + "/AIChat/WREND1.json", "[]"));
    if (dataRootExists)
        QVERIFY(QDir().mkpath(paths.root()));
    // Staging happens in a folder named like the data folder plus ".tmp". Its stale file must not
    // turn up in the result.
    if (stagingLeftover)
        QVERIFY(TestHome::writeFile(paths.root() + ".tmp/stale.txt", "old"));

    // Taken before the call, to prove that migration only reads the old folder.
    const QStringList legacyBefore = filesUnder(legacy);
    LogCapture log;
    Startup::migrateLegacyFolder(home.path(), paths);

    QCOMPARE(filesUnder(legacy), legacyBefore); // never modified
    QVERIFY(!QFileInfo::exists(paths.root() + ".tmp"));
    if (!migrates) {
        // When nothing migrates, the data folder must be as it was: absent, or present and still
        // empty.
        QCOMPARE(QFileInfo::exists(paths.root()), dataRootExists);
        if (dataRootExists)
            QVERIFY(QDir(paths.root()).isEmpty());
        QVERIFY(!log.hasPrefix("数据迁移"));
        return;
    }
    // Five files: the link and Resources/students.json are absent. The completion message below
    // gives the same count, so the empty folder is not counted though it is created.
    QCOMPARE(filesUnder(paths.root()),
        QStringList({ "AIChat/WREND1.json", "ChatTiles/ChatTilesGroups.json",
            "PictureCache/Messages/a.png", "ResourcesExtra/keep.txt", "Users/DIY.json" }));
    QVERIFY(QFileInfo(paths.root() + "/EmptyFolder").isDir());
    QCOMPARE(TestHome::readFile(paths.storePath("Users", "DIY.json")), QByteArray("[1]"));
    QVERIFY(log.contains(
        "数据迁移: 检测到旧版共用数据目录，开始迁移 " + legacy + " -> " + paths.root()));
    QVERIFY(log.contains("数据迁移: 完成，共 5 个文件（离线资源未迁移，首次使用会自动重新同步）"));
}

// Covers a failed attempt, normal use after it, and the retry. Unlike the table row where an
// existing data folder wins, here the folder exists only because start-up went on after the
// failure, so the old files must still be brought in.
void AppTest::migrationFailureIsRetried()
{
    TestHome home;
    const DataPaths paths = home.dataPaths();
    const QString legacy = home.path() + "/.wrenlet";
    QVERIFY(TestHome::writeFile(legacy + "/AIChat/a.json", "[\"legacy\"]"));
    QVERIFY(TestHome::writeFile(legacy + "/AIChat/b.json", "[\"legacy\"]"));
    QVERIFY(TestHome::writeFile(legacy + "/ChatTiles/ChatTilesGroups.json", "[\"legacy list\"]"));
    // A regular file in the staging folder's place cannot be removed as a folder and makes
    // the migration fail.
    QVERIFY(TestHome::writeFile(paths.root() + ".tmp", "not a folder"));
    {
        // The log lives in its own block, so the messages of the failed attempt and of the retry
        // are checked apart.
        LogCapture log;
        Startup::migrateLegacyFolder(home.path(), paths);
        QVERIFY(log.hasPrefix("数据迁移: 失败（本次跳过，下次启动重试）: "));
        // A failed attempt must not leave a half-filled data folder behind.
        QVERIFY(!QFileInfo::exists(paths.root()));
    }
    // Start-up goes on with an empty data folder, and the user makes a chat.
    QVERIFY(Startup::prepareFolders(paths));
    // Has the same name as a file in the old folder, to set up the conflict that the retry must
    // settle in favour of the newer one.
    QVERIFY(TestHome::writeFile(paths.storePath("AIChat", "b.json"), "[\"made since\"]"));

    // The next start retries: the legacy files join, nothing made since is replaced, and
    // the seed chat list gives way to the legacy one.
    QVERIFY(QFile::remove(paths.root() + ".tmp"));
    {
        LogCapture log;
        Startup::migrateLegacyFolder(home.path(), paths);
        // The count is 3 although b.json keeps its newer content, so it counts the files found in
        // the old folder, not those that replaced something.
        QVERIFY2(log.hasPrefix("数据迁移: 完成，共 3 个文件"), qPrintable(log.lines().join('\n')));
    }
    QCOMPARE(TestHome::readFile(paths.storePath("AIChat", "a.json")), QByteArray("[\"legacy\"]"));
    QCOMPARE(
        TestHome::readFile(paths.storePath("AIChat", "b.json")), QByteArray("[\"made since\"]"));
    // The chat list made by prepareFolders was still the untouched seed, so the old list may
    // replace it; the user's own b.json may not be replaced.
    QCOMPARE(TestHome::readFile(paths.chatListFile()), QByteArray("[\"legacy list\"]"));
    QVERIFY(!QFileInfo::exists(paths.root() + ".tmp"));

    // Done once: the start after that leaves everything alone.
    LogCapture log;
    // The success must be remembered, or the old files would be merged in again at each start.
    Startup::migrateLegacyFolder(home.path(), paths);
    QVERIFY(!log.hasPrefix("数据迁移"));
}

namespace {
/// While alive, file permissions hold for this thread even when the tests run as root
/// (the file-system user becomes "nobody", which drops root's override of them).
struct FilePermissionsApply {
    // Stays -1 when the tests do not run as root, which tells the destructor that there is nothing
    // to restore.
    int previous = -1;
    FilePermissionsApply()
    {
        // setfsuid returns the previous id, and it changes the calling thread only, so other
        // threads keep their rights.
        if (::geteuid() == 0)
            previous = ::setfsuid(65534);
    }
    ~FilePermissionsApply()
    {
        // The saved id is normally 0, root's own, so the check has to accept 0 and rule out only
        // -1.
        if (previous >= 0)
            ::setfsuid(uid_t(previous));
    }
};
} // namespace

// One file that cannot be read must not stop the rest: it is logged and skipped, and the migration
// still completes.
void AppTest::unreadableLegacyFileIsSkipped()
{
    TestHome home;
    const DataPaths paths = home.dataPaths();
    const QString legacy = home.path() + "/.wrenlet";
    QVERIFY(TestHome::writeFile(legacy + "/AIChat/a.json", "[]"));
    QVERIFY(TestHome::writeFile(legacy + "/AIChat/locked.json", "[]"));
    QVERIFY(TestHome::writeFile(legacy + "/Users/DIY.json", "[1]"));
    // An empty permission set takes away all access, even the owner's.
    QVERIFY(QFile::setPermissions(legacy + "/AIChat/locked.json", QFileDevice::Permissions()));
    // The staging folder and the data folder are made beside the legacy one.
    QVERIFY(::chmod(QFile::encodeName(home.path()).constData(), 0777) == 0);
    // Started outside the block below so that it is still there for the checks after it.
    LogCapture log;
    {
        // Covers the migration only; the normal rights are back before the checks read the copied
        // files.
        FilePermissionsApply permissions;
        Startup::migrateLegacyFolder(home.path(), paths);
    }
    QVERIFY2(log.hasPrefix("数据迁移: 文件无法复制，已跳过: "), qPrintable(log.lines().join('\n')));
    // The skipped file is not counted: of the three old files, two were copied.
    QVERIFY(log.hasPrefix("数据迁移: 完成，共 2 个文件"));
    QVERIFY(QFile::exists(paths.storePath("AIChat", "a.json")));
    QCOMPARE(TestHome::readFile(paths.storePath("Users", "DIY.json")), QByteArray("[1]"));
    QVERIFY(!QFile::exists(paths.storePath("AIChat", "locked.json")));
}

// Pins the defaults of an empty store. Changing one alters the behaviour for users who never
// touched that setting.
void AppTest::freshStoreDefaults()
{
    TestHome home;
    SettingsStore store(home.settingsFile());
    // A settings file that does not exist yet is no error; the store loads empty.
    QVERIFY(store.load());
    AppSettings *settings = loadedSettings(store);
    QCOMPARE(settings->applyNameReverse(), false);
    QCOMPARE(settings->applyStudentFamilyName(), false);
    QCOMPARE(settings->studentNameLanguage(), QString("cn"));
    QCOMPARE(settings->applyLandscape(), true);
    QCOMPARE(settings->customFont(), QString());
    QCOMPARE(settings->themeIndex(), 0);
    QCOMPARE(settings->darkModeOption(), 0);
    QCOMPARE(settings->denpendTheme(), true);
    QCOMPARE(settings->customAppThemeColor(), QColor(255, 255, 255));
    QCOMPARE(settings->appFontSize(), 0.0);
    QCOMPARE(settings->appDesktopSize(), 1.0);
    QCOMPARE(settings->customWindowWidth(), 1228.0);
    QCOMPARE(settings->customWindowHeight(), 648.0);
    QCOMPARE(settings->boxRadius(), 6.0);
    QCOMPARE(settings->emojiSize(), 130.0);
    QCOMPARE(settings->normalBoxColor(), QColor(76, 91, 112));
    QCOMPARE(settings->senseiBoxColor(), QColor(74, 138, 203));
    QCOMPARE(settings->fontColor(), QColor(255, 255, 255));
    // These two have no default at all, and an invalid value is how "not set" reads.
    QVERIFY(!settings->customGreetStudent().isValid());
    QVERIFY(!settings->customGreetContent().isValid());
    QCOMPARE(settings->aiProviderKey(), QString("deepseek"));
    QCOMPARE(settings->accountToken(), QString());
    QCOMPARE(settings->autoBackup(), false);
    QCOMPARE(settings->lastAutoBackup(), 0);
    QCOMPARE(settings->celebrationCode(), QString("7306"));

    // A fresh start already makes an enabled entry for the default provider, and the next check
    // shows that it is in the store, not just in the settings object.
    QCOMPARE(settings->aiProviderConfigs(),
        QString(R"({"deepseek":{"apiKey":"","model":"","customUrl":"","enabled":true}})"));
    QCOMPARE(store.getString("aiProviderConfigs"), settings->aiProviderConfigs());
    const QString id = settings->deviceId();
    // The id is made at random, so only its form is tested: 16 lower-case hex digits.
    QCOMPARE(id.size(), 16);
    QVERIFY(QRegularExpression("^[0-9a-f]{16}$").match(id).hasMatch());
    // The default name ends in the first four characters of the id: 0123456789abcdef would give
    // "0123".
    QCOMPARE(settings->deviceName(), "Linux 电脑 · " + id.left(4));

    // Everything written at start reached the disk.
    SettingsStore reread(home.settingsFile());
    QVERIFY(reread.load());
    QCOMPARE(reread.getString("deviceId"), id);
    QCOMPARE(reread.getString("deviceName"), settings->deviceName());
    QVERIFY(AppSettings::platformText().startsWith("linux"));
}

// The settings file holds the account token, so only its owner may read or write it.
void AppTest::settingsFileIsPrivate()
{
    TestHome home;
    SettingsStore store(home.settingsFile());
    QVERIFY(store.load());
    QVERIFY(QCoro::waitFor(store.setString("accountToken", "secret")));
    struct stat st {
    };
    QCOMPARE(::stat(QFile::encodeName(home.settingsFile()).constData(), &st), 0);
    // st_mode also carries the file type, so it is masked down to the permission bits before the
    // comparison.
    QCOMPARE(st.st_mode & 0777, mode_t(0600));
    // Replacing keeps the mode (every write makes a new private file).
    QVERIFY(QCoro::waitFor(store.setBool("autoBackup", true)));
    // Checked again after a second write, because a replacement file could come out with the wider
    // default mode.
    QCOMPARE(::stat(QFile::encodeName(home.settingsFile()).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0600));
}

void AppTest::typedReadsKeepKindsApart()
{
    TestHome home;
    {
        SettingsStore store(home.settingsFile());
        QVERIFY(store.load());
        // The tasks are kept rather than awaited one by one, so that the five setters run in one
        // pass and share a write.
        auto t1 = store.setInt("i", 9007199254740993LL);
        auto t2 = store.setDouble("d", 6.0);
        auto t3 = store.setString("s", "文本");
        auto t4 = store.setBool("b", true);
        QVERIFY(QCoro::waitFor(store.setStringList("l", { "1", "2" })));
        // All writes of one event-loop pass were persisted together.
        QVERIFY(
            QCoro::waitFor(t1) && QCoro::waitFor(t2) && QCoro::waitFor(t3) && QCoro::waitFor(t4));
    }
    // A second store on the same file has to get the values and their kinds from the disk.
    SettingsStore store(home.settingsFile());
    QVERIFY(store.load());
    // This is 2^53 + 1, which a double cannot hold: had the number passed through one, it would
    // come back as 9007199254740992.
    QCOMPARE(store.getInt("i"), 9007199254740993LL);
    QCOMPARE(store.getDouble("d"), 6.0);
    // 6.0 is a whole number, so its kind survives only if the file marks it as a double.
    QCOMPARE(store.kindOf("d"), SettingsStore::Kind::Double);
    QCOMPARE(store.getString("s"), QString("文本"));
    QCOMPARE(store.getBool("b"), true);
    QCOMPARE(store.getStringList("l"), QStringList({ "1", "2" }));
    QVERIFY(!store.getInt("d").has_value()); // another kind reads as nothing
    QVERIFY(!store.getString("missing").has_value());
    QVERIFY(QCoro::waitFor(store.remove("s")));
    QVERIFY(!store.contains("s"));
    QVERIFY(QCoro::waitFor(store.clear()));
    QVERIFY(store.keys().isEmpty());
}

// Using a key that the settings do not declare is a programming fault: it is reported and the call
// does nothing. An undeclared entry that is already in the file is tolerated and kept.
void AppTest::undeclaredKeyIsAFault()
{
    TestHome home;
    SettingsStore store(home.settingsFile());
    QVERIFY(store.load());
    // An entry the settings do not declare (an older version's, or a misspelt key).
    QVERIFY(QCoro::waitFor(store.setString("colourTheme", "dark")));
    AppSettings *settings = loadedSettings(store);
    QStringList faults;
    // Collects the faults in a list for the checks. The old handler is put back below, because
    // this one refers to a local variable.
    const Log::FaultHandler previous
        = Log::setFaultHandler([&faults](const QString &text) { faults << text; });
    QSignalSpy changed(settings, &AppSettings::changed);
    settings->setValue("colourTheme", 1);
    QVERIFY(!QCoro::waitFor(settings->store("colourTheme")));
    QVERIFY(!QCoro::waitFor(settings->setAndStore("colorTheme", QString("light"))));
    Log::setFaultHandler(previous);
    // Four faults from three calls: setValue and store report one each, and setAndStore reports
    // two, one for each half of its work.
    QCOMPARE(faults,
        QStringList({ "没有这个设置项: colourTheme", "没有这个设置项: colourTheme",
            "没有这个设置项: colorTheme", "没有这个设置项: colorTheme" }));
    // Nothing changed in memory, and the stored entry is neither removed nor replaced.
    QCOMPARE(changed.count(), 0);
    QVERIFY(!settings->value("colourTheme").isValid());
    QCOMPARE(store.getString("colourTheme"), QString("dark"));
    QVERIFY(!store.contains("colorTheme"));
    // The typed keys reach the same values.
    settings->set(Setting::BoxRadius, 3.5);
    QCOMPARE(settings->boxRadius(), 3.5);
    // Written as a qint64, so it can be read back with getInt.
    QVERIFY(QCoro::waitFor(settings->setAndStore(Setting::CustomGreetStudent, qint64(10010))));
    QCOMPARE(store.getInt("customGreetStudent"), 10010);
    // unset changes the value in memory only; storing a setting that is unset then removes its
    // entry from the store.
    settings->unset(Setting::CustomGreetStudent);
    QVERIFY(!settings->isSet(Setting::CustomGreetStudent));
    QVERIFY(QCoro::waitFor(settings->store(Setting::CustomGreetStudent)));
    QVERIFY(!store.contains("customGreetStudent"));
}

// A stored colour counts only if its first three elements are plain decimal numbers; anything else
// gives the default as a whole, not a mix of both.
void AppTest::colourReading_data()
{
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<bool>("present");
    QTest::addColumn<QColor>("expected");
    const QColor fallback(76, 91, 112);
    QTest::newRow("missing gives default") << QStringList() << false << fallback;
    QTest::newRow("two elements give default") << QStringList { "1", "2" } << true << fallback;
    QTest::newRow("non-decimal element gives default")
        << QStringList { "1", "2", "x" } << true << fallback;
    QTest::newRow("negative is not decimal") << QStringList { "-1", "2", "3" } << true << fallback;
    QTest::newRow("three decimals") << QStringList { "1", "2", "3" } << true << QColor(1, 2, 3);
    // The fourth element is not a number and still does no harm, because it is never looked at.
    QTest::newRow("only the first three count")
        << QStringList { "9", "8", "7", "x" } << true << QColor(9, 8, 7);
    // Components wrap instead of being clamped: 256 becomes 0, 300 becomes 44 and 511 becomes 255.
    QTest::newRow("components modulo 256")
        << QStringList { "256", "300", "511" } << true << QColor(0, 44, 255);
}

void AppTest::colourReading()
{
    QFETCH(QStringList, stored);
    QFETCH(bool, present);
    QFETCH(QColor, expected);
    // A missing entry is passed as nullopt, which is not the same as an entry holding an empty
    // list.
    const auto value = present ? std::optional<QStringList>(stored) : std::nullopt;
    const QColor colour = AppSettings::readColour(value, QColor(76, 91, 112));
    QCOMPARE(colour, expected);
    // Stored colours have no alpha part, so the result must be fully opaque, and so must the
    // default.
    QCOMPARE(colour.alpha(), 255);
    QCOMPARE(AppSettings::colourToStrings(QColor(4, 5, 6)), QStringList({ "4", "5", "6" }));
}

// The limit lies between five and six characters: a shorter id is replaced by a new one of 16, and
// any other is kept.
void AppTest::deviceIdRule_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("kept");
    QTest::newRow("five characters are replaced") << "abcde" << false;
    QTest::newRow("six characters are kept") << "abcdef" << true;
    QTest::newRow("empty is replaced") << "" << false;
}

void AppTest::deviceIdRule()
{
    QFETCH(QString, stored);
    QFETCH(bool, kept);
    TestHome home;
    SettingsStore store(home.settingsFile());
    QVERIFY(store.load());
    QVERIFY(QCoro::waitFor(store.setString("deviceId", stored)));
    // A name that was stored before must survive even when the id beside it is replaced.
    QVERIFY(QCoro::waitFor(store.setString("deviceName", "我的电脑")));
    AppSettings *settings = loadedSettings(store);
    if (kept)
        QCOMPARE(settings->deviceId(), stored);
    else
        QCOMPARE(settings->deviceId().size(), 16);
    QCOMPARE(settings->deviceName(), QString("我的电脑"));
}

// The four older keys are folded into one JSON text with an entry per provider. The provider they
// name comes first, and a blank deepseek entry is added unless that is the one named.
void AppTest::providerConfigMigration_data()
{
    QTest::addColumn<QString>("providerKey");
    QTest::addColumn<QString>("expected");
    QTest::newRow("older keys name openai")
        << "openai"
        << R"({"openai":{"apiKey":"sk-1","model":"m","customUrl":"u","enabled":true},)"
           R"("deepseek":{"apiKey":"","model":"","customUrl":"","enabled":true}})";
    QTest::newRow("older keys name deepseek")
        << "deepseek"
        << R"({"deepseek":{"apiKey":"sk-1","model":"m","customUrl":"u","enabled":true}})";
}

void AppTest::providerConfigMigration()
{
    QFETCH(QString, providerKey);
    QFETCH(QString, expected);
    TestHome home;
    SettingsStore store(home.settingsFile());
    QVERIFY(store.load());
    QCoro::waitFor(store.setString("aiProviderKey", providerKey));
    QCoro::waitFor(store.setString("aiProviderApiKey", "sk-1"));
    QCoro::waitFor(store.setString("aiProviderModel", "m"));
    QVERIFY(QCoro::waitFor(store.setString("aiProviderCustomUrl", "u")));
    AppSettings *settings = loadedSettings(store);
    // Compared as text, so the order of the providers and of their fields matters too.
    QCOMPARE(settings->aiProviderConfigs(), expected);
    // Lets the event loop run for a moment before the stored value is checked.
    QTest::qWait(20);
    QCOMPARE(store.getString("aiProviderConfigs"), expected);

    // An existing value is used as it is, and a non-string entry reads as "{}".
    QVERIFY(QCoro::waitFor(store.setInt("aiProviderConfigs", 3)));
    // Loading again from the same store shows that the migration does not run over an entry that
    // already exists.
    QCOMPARE(loadedSettings(store)->aiProviderConfigs(), QString("{}"));
}

// Exporting and restoring must keep not only the values but also their kinds, since a value of the
// wrong kind reads as nothing.
void AppTest::settingsJsonRoundTripKeepsKinds()
{
    TestHome home;
    SettingsStore store(home.settingsFile());
    QVERIFY(store.load());
    QCoro::waitFor(store.setDouble("boxRadius", 6.0));
    QCoro::waitFor(store.setInt("themeIndex", 3));
    QCoro::waitFor(store.setBool("autoBackup", true));
    // The quotation mark checks that text is escaped on the way out and restored on the way in.
    QCoro::waitFor(store.setString("accountEmail", "a\"b@c"));
    QVERIFY(QCoro::waitFor(store.setStringList("normalBoxColor", { "1", "2", "3" })));
    const QByteArray exported = store.exportSettingsJson();
    // The ".0" is what tells the double 6.0 from an integer; without it boxRadius would come back
    // as an Int.
    QVERIFY(exported.contains("\"boxRadius\":6.0"));
    QVERIFY(exported.contains("\"themeIndex\":3"));

    SettingsStore other(home.path() + "/other.json");
    QVERIFY(other.load());
    QVERIFY(other.applySettingsJson(exported, SettingsStore::ApplyMode::Restore).ok());
    QCOMPARE(other.kindOf("boxRadius"), SettingsStore::Kind::Double);
    QCOMPARE(other.getDouble("boxRadius"), 6.0);
    QCOMPARE(other.kindOf("themeIndex"), SettingsStore::Kind::Int);
    QCOMPARE(other.getBool("autoBackup"), true);
    QCOMPARE(other.getString("accountEmail"), QString("a\"b@c"));
    QCOMPARE(other.getStringList("normalBoxColor"), QStringList({ "1", "2", "3" }));
    // Exporting the restored store must give the same bytes, so the order of the members has to be
    // stable as well.
    QCOMPARE(other.exportSettingsJson(), exported);
}

// The same input is applied in both modes. Restore stops with an error at a list whose elements
// are not all strings; Import skips what it cannot use and still succeeds.
void AppTest::settingsJsonApplyModes()
{
    TestHome home;
    // "z" follows "bad" both in the text and in alphabetical order, so it shows whether reading
    // went on after the bad member.
    const QByteArray json = R"({"a":1,"n":null,"o":{"x":1},"bad":["x",2],"z":"after"})";
    {
        SettingsStore store(home.path() + "/restore.json");
        QVERIFY(store.load());
        const auto result = store.applySettingsJson(json, SettingsStore::ApplyMode::Restore);
        QVERIFY(!result.ok());
        QVERIFY(!result.error().text.isEmpty());
        QCOMPARE(store.getInt("a"), 1); // written before the bad member stays
        QVERIFY(!store.contains("n"));
        QVERIFY(!store.contains("o"));
        QVERIFY(!store.contains("z")); // after the stop: not written
    }
    {
        SettingsStore store(home.path() + "/import.json");
        QVERIFY(store.load());
        // Succeeds in spite of the null, the object and the mixed list.
        QVERIFY(store.applySettingsJson(json, SettingsStore::ApplyMode::Import).ok());
        QCOMPARE(store.getInt("a"), 1);
        QVERIFY(!store.contains("bad"));
        QCOMPARE(store.getString("z"), QString("after"));
        // Gives the pending write time to reach the disk before another store reads the file.
        QTest::qWait(20);
        SettingsStore reread(home.path() + "/import.json");
        QVERIFY(reread.load());
        QCOMPARE(reread.getString("z"), QString("after")); // applied members are persisted
    }
}

// A failed write is reported to the caller, but the new value stays in memory, and the next write
// that succeeds carries it to the disk.
void AppTest::failedWriteKeepsMemoryAndRest()
{
    TestHome home;
    // The file lies in a folder of its own, so that the folder can be swapped for a plain file
    // without harming the rest of the home.
    const QString file = home.path() + "/settings/settings.json";
    SettingsStore store(file);
    QVERIFY(store.load());
    // The first write has to work, because it creates the folder that is taken away next.
    QVERIFY(QCoro::waitFor(store.setString("keep", "1")));
    // Make the folder unusable: a file in its place.
    QVERIFY(QDir(home.path() + "/settings").removeRecursively());
    QVERIFY(TestHome::writeFile(home.path() + "/settings", "x"));
    QVERIFY(!QCoro::waitFor(store.setString("new", "2")));
    QCOMPARE(store.getString("new"), QString("2")); // memory changed
    // With the obstacle gone, the store has to create its folder again by itself.
    QVERIFY(QFile::remove(home.path() + "/settings"));
    QVERIFY(QCoro::waitFor(store.setString("later", "3")));
    SettingsStore reread(file);
    QVERIFY(reread.load());
    QCOMPARE(reread.getString("keep"), QString("1"));
    // The write that failed earlier is on the disk too, so a write saves the whole memory and not
    // just the latest change.
    QCOMPARE(reread.getString("new"), QString("2"));
    QCOMPARE(reread.getString("later"), QString("3"));
}

void AppTest::corruptSettingsFileIsSetAside()
{
    TestHome home;
    const QString file = home.settingsFile();
    // An earlier copy takes the plain ".corrupt" name, which forces the store to choose a numbered
    // one.
    QVERIFY(TestHome::writeFile(file + ".corrupt", "an earlier copy"));
    QVERIFY(TestHome::writeFile(file, "{ not json"));
    LogCapture log;
    SettingsStore store(file);
    // Damage is not a failure to load: the store starts empty and the app can go on with defaults.
    QVERIFY(store.load());
    QVERIFY(store.keys().isEmpty());
    // The earlier copy stays; the damaged file moves to the next number.
    QCOMPARE(store.damagedCopy(), file + ".corrupt.2");
    QCOMPARE(TestHome::readFile(file + ".corrupt"), QByteArray("an earlier copy"));
    // The damaged bytes are kept unchanged, so the user's settings can still be recovered by hand.
    QCOMPARE(TestHome::readFile(file + ".corrupt.2"), QByteArray("{ not json"));
    QVERIFY(!log.lines().isEmpty());
    // Said once: the next start finds nothing damaged.
    QVERIFY(!QFile::exists(file));
    // The damaged file was moved and not copied, so a new store finds no file at all and reports
    // no damaged copy.
    SettingsStore next(file);
    QVERIFY(next.load());
    QCOMPARE(next.damagedCopy(), QString());
}

void AppTest::serviceAddressesFromStore()
{
    TestHome home;
    SettingsStore store(home.settingsFile());
    QVERIFY(store.load());
    // The trailing slash is there on purpose: serverBase() must come back without it, and
    // serverHost() without the scheme but with the port.
    QVERIFY(QCoro::waitFor(store.setString("serverBaseUrl", "http://127.0.0.1:8123/")));
    const ServiceAddresses a = ServiceAddresses::fromStore(store);
    QCOMPARE(a.serverHost(), QString("127.0.0.1:8123"));
    QCOMPARE(a.serverBase(), QString("http://127.0.0.1:8123"));
    // An address that is not in the store keeps its default.
    QCOMPARE(a.kivoApiBaseUrl, ServiceAddresses::defaults().kivoApiBaseUrl);
    QVERIFY(a.isMirrorAddress("https://raw.kkgithub.com/x.png"));
    QVERIFY(!a.isMirrorAddress("https://static.kivo.wiki/x.png"));
    // These two base addresses end in a slash, unlike serverBase(), so the paths joined to them
    // must not begin with one.
    QVERIFY(a.deepseekBaseUrl.endsWith("/v1/"));
    QVERIFY(a.zhipuBaseUrl.endsWith("/api/paas/v4/"));
}

// The built-in family name is only an alias. QFontInfo tells which font was really matched, so
// this needs a CJK font on the machine.
void AppTest::builtInFamilyIsCjk()
{
    Fonts::mapBuiltInFamily();
    const QFontInfo info(QFont(Fonts::BuiltIn));
    QVERIFY2(info.family().contains("CJK"), qPrintable(info.family()));
}

// Goes through the four outcomes in turn. The two failing ones must also empty the setting, or the
// same failure would return at each start.
void AppTest::customFontRules()
{
    TestHome home;
    SettingsStore store(home.settingsFile());
    QVERIFY(store.load());
    AppSettings *settings = loadedSettings(store);
    QCOMPARE(Fonts::loadCustomFont(*settings), Fonts::CustomFontOutcome::NotConfigured);

    QCoro::waitFor(settings->setAndStore("customFont", QString(home.path() + "/gone.ttf")));
    // A file that is gone only clears the setting; it is a different outcome from a file that
    // exists but is no font.
    QCOMPARE(Fonts::loadCustomFont(*settings), Fonts::CustomFontOutcome::Cleared);
    QCOMPARE(settings->customFont(), QString());
    QTest::qWait(20);
    QCOMPARE(store.getString("customFont"), QString());

    // A file that is no font falls back to the built-in family and clears the setting.
    QVERIFY(TestHome::writeFile(home.path() + "/bad.ttf", "not a font"));
    QCoro::waitFor(settings->setAndStore("customFont", QString(home.path() + "/bad.ttf")));
    LogCapture log;
    QCOMPARE(Fonts::loadCustomFont(*settings), Fonts::CustomFontOutcome::FellBack);
    QCOMPARE(settings->customFont(), QString());
    // Clearing reaches the store a little later, so this checks again and again until it matches
    // or time runs out.
    QTRY_COMPARE(store.getString("customFont"), QString());
    QVERIFY(log.hasPrefix("自定义字体无法加载，已恢复默认字体 " + home.path() + "/bad.ttf"));
    QVERIFY(!Fonts::isUsableFont("not a font"));

    // Loading a real font needs this system file. The skip comes last, so the rules above are
    // tested on machines without it.
    const QString real = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
    if (!QFile::exists(real))
        QSKIP("Noto Sans CJK is not installed");
    // The copy has a .ttf name although it is a font collection, so loading must not depend on the
    // suffix.
    QVERIFY(QFile::copy(real, home.path() + "/CustomFont.ttf"));
    // setValue changes the value in memory only, which is enough because loadCustomFont is given
    // the settings object.
    settings->setValue("customFont", QString(home.path() + "/CustomFont.ttf"));
    QCOMPARE(Fonts::loadCustomFont(*settings), Fonts::CustomFontOutcome::Loaded);
    QVERIFY(QFontInfo(QFont(Fonts::Custom)).family().contains("Noto"));
}

// The second column is a part of the error output that tells the user what went wrong.
void AppTest::startupFailuresExitCleanly_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("stderrPart");
    QTest::newRow("no HOME") << "nohome"
                             << "HOME";
    QTest::newRow("data folder cannot be created") << "blocked"
                                                   << "无法创建数据目录";
}

// Runs the real binary in conditions that it cannot start in. It has to explain itself and end
// with code 1, not crash or hang.
void AppTest::startupFailuresExitCleanly()
{
    QFETCH(QString, setup);
    QFETCH(QString, stderrPart);
    TestHome home;
    // Starts from the real environment, so the child still finds its libraries, and then points
    // the home and data folders at the temporary one.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_DATA_HOME", home.path() + "/.local/share");
    env.insert("HOME", home.path());
    if (setup == "nohome") {
        env.remove("HOME");
    } else if (setup == "blocked") {
        // A plain file stands where the app needs its ChatTiles folder, so creating that folder
        // fails.
        QVERIFY(TestHome::writeFile(home.path() + "/.wrenlet-ai/ChatTiles", "a file in the way"));
    }
    QProcess app;
    app.setProcessEnvironment(env);
    // WRENLET_APP is a macro with the path of the binary, supplied by the build.
    app.start(QStringLiteral(WRENLET_APP), {});
    QVERIFY(app.waitForFinished(30000));
    // Only a process that ended by itself has a NormalExit; a crash would fail here, before its
    // exit code is looked at.
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 1);
    const QString err = QString::fromUtf8(app.readAllStandardError());
    QVERIFY2(err.contains("启动失败") && err.contains(stderrPart), qPrintable(err));
}

namespace {

/// One run of the real binary: it is ended as soon as the root view's loading has begun
/// (the catalogue step's first log line). Returns what it logged, or "" when it exited
/// by itself or never got that far.
QString runUntilLoading(const TestHome &home)
{
    // The same redirection as in startupFailuresExitCleanly, so the run uses the settings that the
    // test prepared in this home.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_DATA_HOME", home.path() + "/.local/share");
    env.insert("HOME", home.path());
    QProcess app;
    app.setProcessEnvironment(env);
    app.start(QStringLiteral(WRENLET_APP), {});
    QString out;
    // Output arrives in pieces, so it is collected and searched as a whole until the marker
    // appears or the process has ended.
    while (app.state() != QProcess::NotRunning && !out.contains("缓存加载")) {
        app.waitForReadyRead(30000);
        out += QString::fromUtf8(app.readAllStandardOutput());
    }
    // Must be read before kill, because afterwards the process is not running in either case.
    const bool running = app.state() == QProcess::Running;
    // The app is ended by force, so whatever the next run relies on must have been written before
    // this point.
    app.kill();
    app.waitForFinished(10000);
    return running ? out : QString();
}

} // namespace

// A notice is due when start-up itself repaired something. A font refused in the settings page was
// never stored, so the start after it has nothing to report.
void AppTest::startupRepairsAndSaysSoOnce_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("notice"); ///< what the first start says ("" for nothing)
    QTest::newRow("custom font that is no font")
        << "configured font" << QString("自定义字体无法使用，已恢复默认字体");
    QTest::newRow("no font picked in the settings") << "picked font" << QString();
    QTest::newRow("damaged settings file")
        << "damaged settings"
        << QString("设置文件已损坏，已备份为 settings.json.corrupt 并使用默认设置");
}

// Each row prepares a home, starts the app twice and then looks at what is left. The repair has to
// be saved during the first run, or the second would report it again.
void AppTest::startupRepairsAndSaysSoOnce()
{
    QFETCH(QString, setup);
    QFETCH(QString, notice);
    TestHome home;
    const QString notAFont = home.path() + "/bad.ttf";
    QVERIFY(TestHome::writeFile(notAFont, "not a font"));
    {
        // The block ends the store before the app opens the same file.
        SettingsStore store(home.settingsFile());
        QVERIFY(store.load());
        TestHome::seedOfflineServices(store);
        if (setup == "configured font")
            store.setString("customFont", notAFont);
        // Writes at once, which also covers the setString above, whose task nobody waits for.
        QVERIFY(store.flushNow());
    }
    // Done after the store has written its file, which would otherwise replace the damaged text.
    if (setup == "damaged settings")
        QVERIFY(TestHome::writeFile(home.settingsFile(), "{ damaged"));
    if (setup == "picked font") {
        // The settings page is offered the file; it refuses it and stores nothing.
        QDir().mkpath(home.dataPaths().root());
        AppContext context(home.dataPaths(), home.settingsFile());
        QVERIFY(QCoro::waitFor(context.loadSettings()));
        // Stands in for the user: the request for a file is answered with the path of the file
        // that is no font.
        context.ui().setResponder([&](const QString &, const QVariantMap &) {
            return QVariant(QStringList { notAFont });
        });
        QSignalSpy toasts(&context.ui(), &Interaction::toastRequested);
        QCoro::waitFor(context.settingsActions().runFontFlow());
        // Exactly one message, so the refusal is neither silent nor repeated.
        QCOMPARE(toasts.size(), 1);
        QCOMPARE(toasts.first().first().toString(), QString("所选文件不是可用的字体"));
        // The context is shut down before the real app is started on the same home.
        context.shutdown();
    }

    // The first start goes on past the repair and says so; the restart has nothing to say.
    const QString first = runUntilLoading(home);
    QVERIFY2(!first.isEmpty(), "the first start did not reach its loading steps");
    // A notice must appear exactly when the row expects one, so an unexpected message fails the
    // row as well.
    QCOMPARE(first.contains("启动提示: "), !notice.isEmpty());
    if (!notice.isEmpty())
        QVERIFY2(first.contains("启动提示: " + notice), qPrintable(first));
    const QString second = runUntilLoading(home);
    QVERIFY2(!second.isEmpty(), "the restart did not reach its loading steps");
    QVERIFY2(!second.contains("启动提示: "), qPrintable(second));

    SettingsStore store(home.settingsFile());
    QVERIFY(store.load());
    // The entry may be missing or empty; either means that no custom font is set.
    QCOMPARE(store.getString("customFont").value_or(QString()), QString());
    QVERIFY(!QFile::exists(home.dataPaths().customFontFile()));
    // The copy must exist in the damaged row and in no other, so an intact settings file is not
    // set aside.
    QCOMPARE(QFile::exists(home.settingsFile() + ".corrupt"), setup == "damaged settings");
}

// Provides main() and the application object that the font tests need. The .moc include after it
// is required because a Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(AppTest)
#include "tst_app.moc"
