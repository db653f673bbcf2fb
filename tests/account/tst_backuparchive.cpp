// Packing the data folder and restoring an archive over it, with archives crafted to do
// harm: each must be refused with the data folder left exactly as it was.
#include "account/backuparchive.h"
#include "support/testhome.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QRandomGenerator>
#include <QTest>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

#include <sys/stat.h>
#include <zlib.h>

namespace {

/// Every file below `root` with its bytes, and every folder (with a trailing "/").
QMap<QString, QByteArray> snapshot(const QString &root)
{
    // The key tells the kind: "a" is a file, "a/" a folder and "a@" a link. A file replaced by a
    // folder of the same name therefore shows up as a difference.
    QMap<QString, QByteArray> tree;
    // Hidden and System also bring in dot files and broken links, so leftovers of that sort can't
    // go unnoticed.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        // Links are tested first because isDir() follows them: a link to a folder would otherwise
        // be recorded as a folder.
        if (it.fileInfo().isSymLink())
            tree.insert(relative + "@", it.fileInfo().symLinkTarget().toUtf8());
        else if (it.fileInfo().isDir())
            tree.insert(relative + "/", {});
        else
            tree.insert(relative, TestHome::readFile(path));
    }
    return tree;
}

// One zip entry to be written; nothing here checks or tidies the name.
struct Entry {
    QString name;
    QByteArray bytes;
    // Unix file type and permissions in octal: 0100000 for a regular file plus 0644.
    unsigned mode = 0100644;
};

/// Writes a zip of `entries` exactly as named.
void writeZip(const QString &path, const QList<Entry> &entries)
{
    QuaZip zip(path);
    zip.setUtf8Enabled(true);
    QVERIFY(zip.open(QuaZip::mdCreate));
    for (const Entry &entry : entries) {
        QuaZipFile out(&zip);
        QuaZipNewInfo info(entry.name);
        // Zip keeps the Unix mode in the upper 16 bits of the external attributes. The link mode
        // 0120777 is 0xA1FF, stored as 0xA1FF0000.
        info.externalAttr = quint32(entry.mode) << 16;
        QVERIFY(out.open(QIODevice::WriteOnly, info, nullptr, 0, Z_DEFLATED, 1));
        out.write(entry.bytes);
        out.close();
        // Checked after close(), since finishing the entry can fail even when the writes went
        // through.
        QCOMPARE(out.getZipError(), ZIP_OK);
    }
    zip.close();
}

} // namespace

// One temporary home serves all tests of the class. init() rebuilds the data folder before each
// test and each data row, while the archives folder keeps what earlier ones wrote.
class BackupArchiveTest : public QObject
{
    Q_OBJECT

private:
    TestHome m_home;
    QString m_root;

    void seedDataFolder()
    {
        // Starts from nothing, so files left by an earlier test can't enter the snapshots or the
        // counts.
        QDir(m_root).removeRecursively();
        // The counts in the round trip depend on this list: five files outside Resources, one
        // inside it. A file added here changes them.
        TestHome::writeFile(m_root + "/ChatTiles/ChatTilesGroups.json", R"({"groups":[]})");
        TestHome::writeFile(m_root + "/AIChat/42.json", R"([{"a":1}])");
        TestHome::writeFile(m_root + "/AAA.json", "{\"local\":true}");
        TestHome::writeFile(m_root + "/Users/Sensei.png", TestHome::png(Qt::red, QSize(8, 8)));
        TestHome::writeFile(m_root + "/Resources/students.json", "{\"cache\":1}");
        TestHome::writeFile(m_root + "/名字/笔记.txt", "中文");
        // Serves two tests: packing must not store the empty folder, and the "conflict" archive
        // has a file of the name AIWorkspace.
        QDir(m_root).mkpath("AIWorkspace/empty");
    }

    /// What lies beside the data folder apart from the data folder itself.
    QStringList besideDataFolder() const
    {
        // Hidden entries count too, so a dot folder left behind by a restore would be seen.
        QStringList names
            = QDir(m_home.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        names.removeAll(".wrenlet-ai");
        names.removeAll("archives");
        return names;
    }

private Q_SLOTS:
    void init()
    {
        m_root = m_home.dataPaths().root();
        seedDataFolder();
        QDir(m_home.path()).mkpath("archives");
    }

    void entryNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("safe");
        QTest::newRow("plain") << "AIChat/1.json" << true;
        // Two dots are harmless inside a longer component; only a component that is exactly ".."
        // climbs.
        QTest::newRow("dots in a name") << "a/..b/c..d" << true;
        QTest::newRow("parent") << "../x" << false;
        // Goes down one folder and up two, so it ends outside the root although it doesn't start
        // with "..".
        QTest::newRow("parent inside") << "a/../../x" << false;
        QTest::newRow("dot") << "./x" << false;
        QTest::newRow("absolute") << "/etc/passwd" << false;
        QTest::newRow("backslash") << "..\\x" << false;
        QTest::newRow("empty component") << "a//b" << false;
        QTest::newRow("empty") << "" << false;
    }
    void entryNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, safe);
        QCOMPARE(BackupArchive::isSafeEntryName(name), safe);
    }

    void packAndRestoreRoundTrip()
    {
        const QString archive = m_home.path() + "/archives/round.zip";
        QList<int> progress;
        // Packs both calls' numbers into one: done 5 of count 5 gives 5 * 100 + 5 = 505, so the
        // last report must be the complete one.
        QVERIFY(BackupArchive::pack(m_root, R"({"themeIndex":99})", archive,
            [&](int done, int count) { progress.append(done * 100 + count); }));
        QCOMPARE(progress.size(), 5); // five files outside Resources
        QCOMPARE(progress.last(), 505);

        // Built from the source folder, so it needs no second list of files. keys() returns a
        // copy, which is why the loop may remove from the map. The settings are not in it; they
        // are checked through the result.
        QMap<QString, QByteArray> expected = snapshot(m_root);
        // Resources is left out, and empty folders are not stored.
        for (const QString &key : expected.keys())
            if (key.startsWith("Resources") || key.endsWith("/"))
                expected.remove(key);

        // Has a parent folder of its own, so the listing at the end shows whatever the restore
        // might leave beside the target.
        const QString other = m_home.path() + "/other/.wrenlet-ai";
        // One file the archive lacks and one it holds with other content: the first has to
        // survive, the second has to be overwritten.
        TestHome::writeFile(other + "/Only/here.txt", "stays");
        TestHome::writeFile(other + "/AIChat/42.json", "[]");
        const auto restored = BackupArchive::restore(
            archive, other, BackupArchive::Limits::forArchive(QFileInfo(archive).size()));
        QVERIFY2(restored, qPrintable(restored.error().text));
        // The five files and the settings entry.
        QCOMPARE(restored->entries, 6);
        QCOMPARE(restored->files, 5);
        QVERIFY(restored->hadSettings);
        QCOMPARE(restored->settingsJson, QByteArray(R"({"themeIndex":99})"));
        QMap<QString, QByteArray> after = snapshot(other);
        for (const QString &key : after.keys())
            if (key.endsWith("/"))
                after.remove(key);
        // take() also removes the file from the map, so what remains must match the packed files
        // exactly.
        QCOMPARE(after.take("Only/here.txt"), QByteArray("stays"));
        QCOMPARE(after, expected);
        QCOMPARE(QDir(m_home.path() + "/other")
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList { ".wrenlet-ai" });
    }

    void emptyDataFolderPacksSettingsAlone()
    {
        const QString empty = m_home.path() + "/empty";
        QDir().mkpath(empty);
        const QString archive = m_home.path() + "/archives/empty.zip";
        QVERIFY(BackupArchive::pack(empty, "{}", archive));
        // Read with QuaZip itself, so the check doesn't lean on the class under test.
        QuaZip zip(archive);
        QVERIFY(zip.open(QuaZip::mdUnzip));
        QCOMPARE(zip.getFileNameList(), QStringList { "Settings.json" });
    }

    void picturesAreStoredOthersDeflated()
    {
        const QString archive = m_home.path() + "/archives/methods.zip";
        QVERIFY(BackupArchive::pack(m_root, {}, archive));
        QuaZip zip(archive);
        QVERIFY(zip.open(QuaZip::mdUnzip));
        for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
            QuaZipFileInfo64 info;
            QVERIFY(zip.getCurrentFileInfo(&info));
            // Method 0 means stored. A PNG is compressed already, so deflating it again would gain
            // next to nothing.
            QCOMPARE(info.method, quint16(info.name.endsWith(".png") ? 0 : Z_DEFLATED));
        }
    }

    void hostileArchiveIsRefused_data()
    {
        // "kind" selects the archive built in the test; "reason" is a fragment the error text must
        // contain, so a refusal on other grounds fails.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("parent components") << "parent"
                                           << "不安全的条目";
        QTest::newRow("parent inside a path") << "parentInside"
                                              << "不安全的条目";
        QTest::newRow("absolute path") << "absolute"
                                       << "不安全的条目";
        QTest::newRow("backslashes") << "backslash"
                                     << "不安全的条目";
        QTest::newRow("symbolic link entry") << "link"
                                             << "链接";
        QTest::newRow("1 GB of zeros") << "bomb"
                                       << "过大";
        QTest::newRow("ten thousand entries") << "entries"
                                              << "条目过多";
        QTest::newRow("truncated archive") << "truncated"
                                           << "不完整";
        QTest::newRow("damaged entry") << "damaged"
                                       << "已损坏";
        QTest::newRow("JSON that does not parse") << "json"
                                                  << "JSON";
        QTest::newRow("file where a folder is, after other files moved") << "conflict"
                                                                         << "同名文件夹";
        QTest::newRow("not a zip at all") << "garbage"
                                          << "不完整";
    }
    void hostileArchiveIsRefused()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        const QString archive = m_home.path() + "/archives/" + kind + ".zip";
        // Differs from the seeded file, which has an empty list. Where it precedes the bad entry,
        // a restore that wrote files before finding the fault would show in the snapshot.
        const Entry good { "ChatTiles/ChatTilesGroups.json", R"({"groups":[1]})" };
        if (kind == "parent") {
            writeZip(archive, { good, { "../escaped.txt", "x" } });
        } else if (kind == "parentInside") {
            writeZip(archive, { good, { "AIChat/../../escaped.txt", "x" } });
        } else if (kind == "absolute") {
            // Points into the temporary home, so an entry written to its absolute path would be
            // found by the check at the end.
            writeZip(archive, { good, { m_home.path() + "/escaped.txt", "x" } });
        } else if (kind == "backslash") {
            writeZip(archive, { good, { "..\\escaped.txt", "x" } });
        } else if (kind == "link") {
            // A link entry holds its target as content; the mode alone marks it as a link.
            writeZip(archive, { good, { "AIChat/link", m_home.path().toUtf8(), 0120777 } });
        } else if (kind == "bomb") {
            QuaZip zip(archive);
            QVERIFY(zip.open(QuaZip::mdCreate));
            QuaZipFile out(&zip);
            QVERIFY(out.open(QIODevice::WriteOnly, QuaZipNewInfo("AIChat/zeros.txt"), nullptr, 0,
                Z_DEFLATED, 1));
            // 128 writes of 8 MiB make 1 GiB, without ever holding more than one buffer of it.
            const QByteArray zeros(8 * 1024 * 1024, '\0');
            for (int i = 0; i < 128; ++i)
                out.write(zeros);
            out.close();
            zip.close();
            // Makes sure the archive really is small for what it unpacks to: less than 1/128 of
            // it.
            QVERIFY(QFileInfo(archive).size() < 8 * 1024 * 1024);
        } else if (kind == "entries") {
            QList<Entry> many;
            // The entries are empty, so it is their number and not their size that has to be
            // refused.
            for (int i = 0; i < 10000; ++i)
                many.append({ QString("AIChat/%1.txt").arg(i), "" });
            writeZip(archive, many);
        } else if (kind == "truncated") {
            QVERIFY(BackupArchive::pack(m_root, "{}", archive));
            QFile file(archive);
            // A zip's central directory stands at its end, so half the file has lost it.
            QVERIFY(file.resize(file.size() / 2));
        } else if (kind == "damaged") {
            QByteArray noise(4096, Qt::Uninitialized);
            // A fixed seed gives the same noise on every run. Noise hardly compresses, so the
            // entry stays about 4096 bytes long and the offset used below falls well inside its
            // data.
            quint32 seed = 7;
            for (char &c : noise)
                c = char((seed = seed * 1103515245u + 12345u) >> 24);
            writeZip(archive, { good, { "AIChat/text.txt", noise } });
            QFile file(archive);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QByteArray bytes = file.readAll();
            // The first match is the name in the local header, ahead of the data. 15 is the length
            // of that name, and 200 more bytes lead into the content.
            const qsizetype at = bytes.indexOf("AIChat/text.txt") + 15 + 200;
            // XOR with a value other than zero always changes the byte, so the content no longer
            // fits its checksum.
            bytes[at] = char(bytes[at] ^ 0x55);
            file.seek(0);
            file.write(bytes);
        } else if (kind == "json") {
            // The zip itself is sound; only the JSON inside breaks off.
            writeZip(archive, { good, { "AIChat/42.json", "{\"broken\":" } });
        } else if (kind == "conflict") {
            // AAA.json can be replaced, but AIWorkspace is a folder in the seeded data. If the
            // restore has already moved AAA.json when it meets the conflict, it must put the local
            // one back.
            writeZip(
                archive, { { "AAA.json", "{\"from\":\"archive\"}" }, { "AIWorkspace", "file" } });
        } else if (kind == "garbage") {
            TestHome::writeFile(archive, QByteArray(1000, 'z'));
        }

        // Taken after the archive is built, just before the restore, so any difference afterwards
        // comes from the restore.
        const QMap<QString, QByteArray> before = snapshot(m_root);
        const QStringList besideBefore = besideDataFolder();
        const auto restored = BackupArchive::restore(
            archive, m_root, BackupArchive::Limits::forArchive(QFileInfo(archive).size()));
        QVERIFY(!restored);
        QVERIFY2(restored.error().text.contains(reason), qPrintable(restored.error().text));
        QCOMPARE(snapshot(m_root), before);
        // The names that climb out of the data folder all lead to this one path, for example
        // AIChat/../../escaped.txt.
        QVERIFY(!QFile::exists(m_home.path() + "/escaped.txt"));
        // Temporary files or folders next to the data folder must be gone after a refusal too.
        QCOMPARE(besideDataFolder(), besideBefore);
    }
};

QTEST_GUILESS_MAIN(BackupArchiveTest)
#include "tst_backuparchive.moc"
