// Packing the data folder and restoring an archive over it: what a pack produces restores,
// what a pack cannot read in full stays out of it, the limits bind both alike, and archives
// crafted to do harm are refused with the data folder left exactly as it was.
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
    // QMap keeps its keys sorted, so two snapshots compare equal whatever order the folders were
    // walked in.
    QMap<QString, QByteArray> tree;
    // Hidden lets dot files count, and System brings in links whose target is gone. Without
    // FollowSymlinks a linked folder is recorded but not walked, so nothing outside `root` enters
    // the snapshot.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        // The link test has to come first: isDir() follows a link, so a link to a folder would be
        // recorded as a plain folder. The "@" and "/" endings are part of the key, so a file
        // turned into a folder or link of the same name shows as a difference even when no bytes
        // changed.
        if (it.fileInfo().isSymLink())
            tree.insert(relative + "@", it.fileInfo().symLinkTarget().toUtf8());
        else if (it.fileInfo().isDir())
            tree.insert(relative + "/", {});
        else
            tree.insert(relative, TestHome::readFile(path));
    }
    return tree;
}

struct Entry {
    QString name;
    QByteArray bytes;
    // A full Unix mode, type bits included: 0100000 marks a regular file and 0644 its permissions.
    // The link case passes 0120777, where 0120000 marks a symbolic link.
    unsigned mode = 0100644;
};

/// Deflate data without a header, as a zip entry holds it.
QByteArray rawDeflate(const QByteArray &bytes)
{
    // Zeroing the struct leaves zlib's allocator fields null, which makes it use its default ones.
    z_stream stream {};
    // The negative window size asks for raw deflate: a 32 KB window with neither zlib header nor
    // checksum, since a zip keeps the checksum in its own records.
    deflateInit2(&stream, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound() gives the largest size the output can reach, so the single deflate() call
    // with Z_FINISH completes and no loop is needed.
    QByteArray out(int(deflateBound(&stream, uLong(bytes.size()))), Qt::Uninitialized);
    // zlib declares its input pointer non-const but does not write through it, hence the cast.
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.constData()));
    stream.avail_in = uInt(bytes.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    // The buffer was sized for the worst case; total_out is what was really produced.
    out.resize(int(stream.total_out));
    deflateEnd(&stream);
    return out;
}

/// Writes a zip whose entries hold `raw` deflate data each while declaring `declared`
/// bytes unpacked: sizes an honest writer never states.
void writeLyingZip(
    const QString &path, const QList<QPair<QString, qint64>> &entries, const QByteArray &raw)
{
    // The helper returns void because QVERIFY leaves a function with a plain return.
    QuaZip zip(path);
    QVERIFY(zip.open(QuaZip::mdCreate));
    for (const auto &[name, declared] : entries) {
        QuaZipFile out(&zip);
        QuaZipNewInfo info(name);
        // The declared size is taken from here because the entry is opened raw. The largest value
        // used, 0xF0000000 or 4,026,531,840, is still below 2^32 and so fits a classic zip size
        // field.
        info.uncompressedSize = ulong(declared);
        // The last argument opens the entry raw: the bytes go in as given, and the size above and
        // the checksum of 0 are recorded without being computed from the data.
        QVERIFY(out.open(QIODevice::WriteOnly, info, nullptr, 0, Z_DEFLATED, 1, true));
        out.write(raw);
        out.close();
    }
    zip.close();
}

/// The names of a zip's entries.
QStringList entriesOf(const QString &archive)
{
    QuaZip zip(archive);
    zip.setUtf8Enabled(true);
    // An archive that cannot be opened also gives an empty list, so checking that a name is absent
    // proves something only beside a check that another name is present, as
    // unreadableFilesAreLeftOut() does.
    if (!zip.open(QuaZip::mdUnzip))
        return {};
    QStringList names = zip.getFileNameList();
    names.sort();
    return names;
}

/// Writes a zip of `entries` exactly as named.
void writeZip(const QString &path, const QList<Entry> &entries)
{
    QuaZip zip(path);
    // Entry names go in as UTF-8, so names outside ASCII survive.
    zip.setUtf8Enabled(true);
    QVERIFY(zip.open(QuaZip::mdCreate));
    for (const Entry &entry : entries) {
        QuaZipFile out(&zip);
        QuaZipNewInfo info(entry.name);
        // The upper 16 bits of the external attributes hold the Unix mode. A plain file's 0100644
        // is 0x81A4 and becomes 0x81A40000; a link's 0120777 becomes 0xA1FF0000.
        info.externalAttr = quint32(entry.mode) << 16;
        QVERIFY(out.open(QIODevice::WriteOnly, info, nullptr, 0, Z_DEFLATED, 1));
        out.write(entry.bytes);
        out.close();
        // Closing is what finishes the entry, so the error is read after it and covers the flushed
        // data as well.
        QCOMPARE(out.getZipError(), ZIP_OK);
    }
    zip.close();
}

} // namespace

// The home lives as long as the test object, and only the data folder is rebuilt between tests.
// Whatever else a test creates stays, so each one uses folder and archive names of its own, and
// rows that share a folder must clear it themselves where leftovers would matter.
class BackupArchiveTest : public QObject
{
    Q_OBJECT

private:
    TestHome m_home;
    // Set by init() before each test. besideDataFolder() names the same folder literally as
    // ".wrenlet-ai", so the two must stay in step.
    QString m_root;

    // Five files lie outside Resources, and packAndRestoreRoundTrip() counts on exactly that many.
    // A file added here changes its numbers 5, 505 and 6.
    void seedDataFolder()
    {
        QDir(m_root).removeRecursively();
        TestHome::writeFile(m_root + "/ChatTiles/ChatTilesGroups.json", R"({"groups":[]})");
        TestHome::writeFile(m_root + "/AIChat/42.json", R"([{"a":1}])");
        // The "conflict" archive carries another AAA.json, so this content must be back in place
        // after the refusal.
        TestHome::writeFile(m_root + "/AAA.json", "{\"local\":true}");
        TestHome::writeFile(m_root + "/Users/Sensei.png", TestHome::png(Qt::red, QSize(8, 8)));
        TestHome::writeFile(m_root + "/Resources/students.json", "{\"cache\":1}");
        // A folder and file name outside ASCII, to show that names survive the zip as well as
        // bytes do.
        TestHome::writeFile(m_root + "/名字/笔记.txt", "中文");
        // A folder with no file in it gets no entry in a pack. It also makes AIWorkspace a folder,
        // which the "conflict" archive then names as a file.
        QDir(m_root).mkpath("AIWorkspace/empty");
    }

    /// What lies beside the data folder apart from the data folder itself.
    QStringList besideDataFolder() const
    {
        // Hidden is needed because a working folder left behind by a restore could start with a
        // dot. Earlier tests leave folders here too, so callers compare this list before and after
        // instead of expecting it to be empty.
        QStringList names
            = QDir(m_home.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        names.removeAll(".wrenlet-ai");
        names.removeAll("archives");
        return names;
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and again before each data row, so every row
    // starts from the seeded folder.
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
        // Only a whole component of ".." counts as a parent step. Here the components are "a",
        // "..b" and "c..d", none of which is "..", so the name is accepted.
        QTest::newRow("dots in a name") << "a/..b/c..d" << true;
        QTest::newRow("parent") << "../x" << false;
        QTest::newRow("parent inside") << "a/../../x" << false;
        QTest::newRow("dot") << "./x" << false;
        QTest::newRow("absolute") << "/etc/passwd" << false;
        QTest::newRow("backslash") << "..\\x" << false;
        // Splitting at "/" gives "a", "" and "b"; the empty middle part is enough to reject the
        // name.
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
        // Each report is folded into one number, done * 100 + count, so both halves can be checked
        // at once: 505 means five done out of five.
        QList<int> progress;
        const auto packed = BackupArchive::pack(m_root, R"({"themeIndex":99})", archive,
            [&](int done, int count) { progress.append(done * 100 + count); });
        QVERIFY2(packed, qPrintable(packed.error().text));
        QCOMPARE(packed->files, 5);
        QVERIFY(packed->leftOut.isEmpty());
        QCOMPARE(progress.size(), 5); // five files outside Resources
        QCOMPARE(progress.last(), 505);
        // Only its owner may read the archive.
        struct stat st {
        };
        QCOMPARE(::stat(QFile::encodeName(archive).constData(), &st), 0);
        // The mask drops the file type bits and leaves the nine permission bits, of which only the
        // owner's read and write may be set.
        QCOMPARE(st.st_mode & 0777, 0600u);

        QMap<QString, QByteArray> expected = snapshot(m_root);
        // Resources is left out, and empty folders are not stored.
        for (const QString &key : expected.keys())
            if (key.startsWith("Resources") || key.endsWith("/"))
                expected.remove(key);

        // The target sits in a parent folder of its own, so the listing at the end can show that
        // the restore left nothing beside it.
        const QString other = m_home.path() + "/other/.wrenlet-ai";
        // One file the archive does not hold, which must survive, and one it does hold with other
        // content, which must be replaced: a restore merges into the folder and does not empty it
        // first.
        TestHome::writeFile(other + "/Only/here.txt", "stays");
        TestHome::writeFile(other + "/AIChat/42.json", "[]");
        const auto restored = BackupArchive::restore(archive, other);
        QVERIFY2(restored, qPrintable(restored.error().text));
        // Six entries are the five data files and Settings.json; `files` leaves the settings out
        // of its count.
        QCOMPARE(restored->entries, 6);
        QCOMPARE(restored->files, 5);
        QVERIFY(restored->hadSettings);
        QCOMPARE(restored->settingsJson, QByteArray(R"({"themeIndex":99})"));
        QMap<QString, QByteArray> after = snapshot(other);
        // keys() returns a list of its own, so removing from the map does not disturb the loop.
        for (const QString &key : after.keys())
            if (key.endsWith("/"))
                after.remove(key);
        // take() removes the local file from the map while checking it, so what remains has to be
        // exactly what was packed.
        QCOMPARE(after.take("Only/here.txt"), QByteArray("stays"));
        // This also shows that the settings are handed back in the result and not written to the
        // folder, as `expected` has no Settings.json.
        QCOMPARE(after, expected);
        QCOMPARE(QDir(m_home.path() + "/other")
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList { ".wrenlet-ai" });
    }

    // Whatever a file of the data folder holds, it comes back as it was: only the stores'
    // own readers judge their files.
    void packedContentRestores_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("JSON that does not parse")
            << "ChatTiles/ChatTilesGroups.json" << QByteArray("{\"broken\":");
        QTest::newRow("a store with a byte-order mark")
            << "Users/DIY.json" << QByteArray("\xEF\xBB\xBF[]");
        QTest::newRow("a workspace file named .json holding text")
            << "AIWorkspace/c1/notes.json" << QByteArray("这不是 JSON");
        // The length is given because the data starts with a zero byte; read as a C string it
        // would be empty.
        QTest::newRow("binary bytes") << "Messages/blob.json" << QByteArray("\0\x01\xFF\xFE", 4);
        QTest::newRow("an empty file") << "AIWorkspace/c1/empty.txt" << QByteArray();
    }
    void packedContentRestores()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        // The first row's name is one that seedDataFolder() already wrote, so there the broken
        // JSON replaces the seeded file.
        QVERIFY(TestHome::writeFile(m_root + "/" + name, bytes));
        const QString archive = m_home.path() + "/archives/content.zip";
        QVERIFY(BackupArchive::pack(m_root, "{}", archive));
        const QString other = m_home.path() + "/content/.wrenlet-ai";
        const auto restored = BackupArchive::restore(archive, other);
        QVERIFY2(restored, qPrintable(restored.error().text));
        QCOMPARE(TestHome::readFile(other + "/" + name), bytes);
        // A seeded neighbour is checked too, since one odd file must not cost the others their
        // place in the archive.
        QCOMPARE(TestHome::readFile(other + "/AIChat/42.json"), QByteArray(R"([{"a":1}])"));
    }

    // A file that cannot be read in full is left out of the archive, never cut short, and
    // named; everything else is packed and restores.
    void unreadableFilesAreLeftOut_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("failAfter");
        // With failAfter 0 the first read meets 0 >= 0 and fails before a single byte is
        // delivered.
        QTest::newRow("a small file that fails at once") << qint64(100) << qint64(0);
        // Of 3 MB, reads succeed until at least 1,048,576 bytes have been handed out. The pack
        // already holds good data by then and has to drop the entry as a whole.
        QTest::newRow("a large file that fails part way")
            << qint64(3 * 1024 * 1024) << qint64(1024 * 1024);
    }
    void unreadableFilesAreLeftOut()
    {
        QFETCH(qint64, size);
        QFETCH(qint64, failAfter);
        QByteArray bytes(size, 'x');
        QVERIFY(TestHome::writeFile(m_root + "/AIWorkspace/c1/big.log", bytes));
        QVERIFY(TestHome::writeFile(m_root + "/AIWorkspace/c1/after.txt", "after"));
        const QString archive = m_home.path() + "/archives/unreadable.zip";
        // Bytes handed out so far for each file. The count is not reset, so once a file has
        // reached its threshold, later reads of it fail as well.
        QMap<QString, qint64> read;
        // The return type is spelled out because the lambda returns both the int -1 and a qint64,
        // from which no single type could be deduced.
        const BackupArchive::ReadChunk failing
            = [&](QFile &file, const QString &relative, char *into, qint64 max) -> qint64 {
            if (relative == "AIWorkspace/c1/big.log" && read[relative] >= failAfter)
                return -1;
            const qint64 n = file.read(into, max);
            // A real read error returns a negative number, which must not lower the count.
            read[relative] += qMax<qint64>(n, 0);
            return n;
        };
        QList<int> progress;
        const auto packed = BackupArchive::pack(
            m_root, "{}", archive, [&](int done, int) { progress.append(done); }, {}, failing);
        QVERIFY2(packed, qPrintable(packed.error().text));
        QCOMPARE(packed->leftOut, QStringList { "AIWorkspace/c1/big.log" });
        // Reports may repeat a value but must not go back, even when a file is dropped half way.
        QVERIFY(std::is_sorted(progress.begin(), progress.end()));
        // The file left out counts as done as well. The five seeded files and after.txt make six
        // packed, so the last report is 7.
        QCOMPARE(progress.last(), packed->files + 1);
        const QStringList names = entriesOf(archive);
        QVERIFY(!names.contains("AIWorkspace/c1/big.log"));
        QVERIFY(names.contains("AIWorkspace/c1/after.txt"));
        QVERIFY(names.contains("ChatTiles/ChatTilesGroups.json"));

        const QString other = m_home.path() + "/unreadable/.wrenlet-ai";
        const auto restored = BackupArchive::restore(archive, other);
        QVERIFY2(restored, qPrintable(restored.error().text));
        QVERIFY(!QFile::exists(other + "/AIWorkspace/c1/big.log"));
        QCOMPARE(TestHome::readFile(other + "/AIWorkspace/c1/after.txt"), QByteArray("after"));
    }

    // A name no restore takes (a backslash is a separator elsewhere) is not packed either.
    void namesNoRestoreTakesAreLeftOut()
    {
        // On Unix a backslash is an ordinary character in a file name, so such a file can exist in
        // the data folder.
        QVERIFY(TestHome::writeFile(m_root + "/AIWorkspace/a\\b.txt", "x"));
        // This file has the very name under which the archive carries the settings passed to
        // pack(), so only one of the two can go in.
        QVERIFY(TestHome::writeFile(m_root + "/Settings.json", "{\"left\":\"by a restore\"}"));
        const QString archive = m_home.path() + "/archives/names.zip";
        const auto packed = BackupArchive::pack(m_root, R"({"themeIndex":1})", archive);
        QVERIFY2(packed, qPrintable(packed.error().text));
        // The Settings.json in the root is passed over without being reported: only the backslash
        // name appears in the list.
        QCOMPARE(packed->leftOut, QStringList { "AIWorkspace/a\\b.txt" });
        const auto restored = BackupArchive::restore(archive, m_home.path() + "/names/.wrenlet-ai");
        QVERIFY2(restored, qPrintable(restored.error().text));
        // The root Settings.json is this run's settings, not the file left there.
        QCOMPARE(restored->settingsJson, QByteArray(R"({"themeIndex":1})"));
    }

    // The same limits bound a pack and a restore: a folder at the limit packs and restores,
    // one beyond it is refused by the pack before anything is uploaded, and an archive
    // beyond it is refused by the restore.
    void limitsBindPackAndRestoreAlike_data()
    {
        // An empty `refusal` marks a row that must pack and restore; otherwise it is a part of the
        // message the pack must give.
        QTest::addColumn<int>("files");
        QTest::addColumn<qint64>("bytesEach");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("entries at the limit") << 19 << qint64(10) << "";
        // Twenty files and the settings make 21 entries against a limit of 20.
        QTest::newRow("one entry too many") << 20 << qint64(10) << "数据文件过多";
        QTest::newRow("bytes at the limit") << 4 << qint64(1000) << "";
        // Four files of 1001 bytes and the two bytes of "{}" make 4006, above the limit of 4002.
        QTest::newRow("bytes beyond the limit") << 4 << qint64(1001) << "数据过大";
    }
    void limitsBindPackAndRestoreAlike()
    {
        QFETCH(int, files);
        QFETCH(qint64, bytesEach);
        QFETCH(QString, refusal);
        const QString folder = m_home.path() + "/limits/.wrenlet-ai";
        // Rows share this folder. Without clearing it, the four files of a later row would join
        // the nineteen or twenty of an earlier one.
        QDir(folder).removeRecursively();
        for (int i = 0; i < files; ++i)
            QVERIFY(TestHome::writeFile(folder + QString("/PictureCache/Messages/c/%1.png").arg(i),
                QByteArray(bytesEach, 'p')));
        // Twenty entries with the settings; 4000 bytes and the two of "{}".
        const BackupArchive::Limits limits { 20, 4002 };
        const QString archive = m_home.path() + "/archives/limits.zip";
        // An archive left by an earlier row would otherwise spoil the check that a refused pack
        // leaves none.
        QFile::remove(archive);
        const auto packed = BackupArchive::pack(folder, "{}", archive, {}, limits);
        const QString other = m_home.path() + "/limitsOther/.wrenlet-ai";
        QDir(other).removeRecursively();
        if (refusal.isEmpty()) {
            QVERIFY2(packed, qPrintable(packed.error().text));
            const auto restored = BackupArchive::restore(archive, other, limits);
            QVERIFY2(restored, qPrintable(restored.error().text));
            QCOMPARE(restored->files, files);
            return;
        }
        QVERIFY(!packed);
        QVERIFY2(packed.error().text.contains(refusal), qPrintable(packed.error().text));
        QVERIFY(!QFile::exists(archive));
        // The same folder packed without limits is refused by a restore held to them.
        QVERIFY(BackupArchive::pack(folder, "{}", archive));
        QVERIFY(!BackupArchive::restore(archive, other, limits));
        // The refusal comes before the target is touched: not even its folder has been created.
        QVERIFY(!QFile::exists(other));
    }

    // The settings entry does not depend on there being any file, so even this pack yields an
    // archive that can be opened, with exactly one entry.
    void emptyDataFolderPacksSettingsAlone()
    {
        const QString empty = m_home.path() + "/empty";
        QDir().mkpath(empty);
        const QString archive = m_home.path() + "/archives/empty.zip";
        QVERIFY(BackupArchive::pack(empty, "{}", archive));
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
            // Method 0 is "stored". PNG data is already deflated inside, so deflating it again
            // would gain next to nothing.
            QCOMPARE(info.method, quint16(info.name.endsWith(".png") ? 0 : Z_DEFLATED));
        }
    }

    void hostileArchiveIsRefused_data()
    {
        // `kind` picks the archive built below and also names its file. `reason` is the part of
        // the message that tells one refusal from another.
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
        QTest::newRow("entries declaring more than a backup may hold") << "bomb"
                                                                       << "过大";
        QTest::newRow("an entry unpacking to more than it declares") << "lying"
                                                                     << "已损坏";
        QTest::newRow("more entries than a backup may hold") << "entries"
                                                             << "条目过多";
        QTest::newRow("truncated archive") << "truncated"
                                           << "不完整";
        QTest::newRow("damaged entry") << "damaged"
                                       << "已损坏";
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
        // This entry is valid and differs from the seeded file of the same name. Placed ahead of
        // the bad one, it would show up in the final snapshot if a restore wrote entries before it
        // had judged them all.
        const Entry good { "ChatTiles/ChatTilesGroups.json", R"({"groups":[1]})" };
        if (kind == "parent") {
            writeZip(archive, { good, { "../escaped.txt", "x" } });
        } else if (kind == "parentInside") {
            // One step back cancels AIChat and the second leaves the data folder, so this aims at
            // the same place as "../escaped.txt".
            writeZip(archive, { good, { "AIChat/../../escaped.txt", "x" } });
        } else if (kind == "absolute") {
            writeZip(archive, { good, { m_home.path() + "/escaped.txt", "x" } });
        } else if (kind == "backslash") {
            writeZip(archive, { good, { "..\\escaped.txt", "x" } });
        } else if (kind == "link") {
            // A zip stores a link as an entry whose content is the target path; only the mode
            // tells it from a text file.
            writeZip(archive, { good, { "AIChat/link", m_home.path().toUtf8(), 0120777 } });
        } else if (kind == "bomb") {
            // Two entries of a few bytes, each saying it unpacks to 3.75 GB.
            writeLyingZip(archive,
                { { "AIChat/a.txt", 0xF0000000LL }, { "AIChat/b.txt", 0xF0000000LL } },
                rawDeflate("x"));
        } else if (kind == "lying") {
            // Only 100 bytes are declared while the data unpacks to 1,048,576 zeros. The declared
            // total gives no ground for refusal, so the mismatch has to be noticed while
            // unpacking.
            writeLyingZip(
                archive, { { "AIChat/zeros.txt", 100 } }, rawDeflate(QByteArray(1 << 20, '\0')));
        } else if (kind == "entries") {
            QList<Entry> many;
            for (int i = 0; i < 30; ++i)
                many.append({ QString("AIChat/%1.txt").arg(i), "" });
            writeZip(archive, many);
        } else if (kind == "truncated") {
            QVERIFY(BackupArchive::pack(m_root, "{}", archive));
            QFile file(archive);
            // A zip keeps its directory of entries at the end, so cutting off the second half
            // removes it.
            QVERIFY(file.resize(file.size() / 2));
        } else if (kind == "damaged") {
            // Noise hardly compresses, so the entry's data stays close to 4096 bytes long and the
            // byte changed below surely lies inside it.
            QByteArray noise(4096, Qt::Uninitialized);
            quint32 seed = 7;
            // A fixed seed gives the same bytes on every run. The 32-bit product wraps and the top
            // byte is taken: the first step turns 7 into 3429651764, whose top byte is 0xCC.
            for (char &c : noise)
                c = char((seed = seed * 1103515245u + 12345u) >> 24);
            writeZip(archive, { good, { "AIChat/text.txt", noise } });
            QFile file(archive);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QByteArray bytes = file.readAll();
            // The first match is the name in the entry's local header, as the directory comes
            // later. Skipping its 15 characters and 200 more bytes passes the rest of the header
            // and lands in the packed data.
            const qsizetype at = bytes.indexOf("AIChat/text.txt") + 15 + 200;
            // XOR with a nonzero value changes the byte whatever it was, and the file keeps its
            // length.
            bytes[at] = char(bytes[at] ^ 0x55);
            // readAll() left the position at the end, so without this the changed copy would be
            // appended.
            file.seek(0);
            file.write(bytes);
        } else if (kind == "conflict") {
            // A file replaced and a new folder moved in whole before the conflict: both are
            // taken back.
            writeZip(archive,
                { { "AAA.json", "{\"from\":\"archive\"}" }, { "AAB/new/one.txt", "1" },
                    { "AIWorkspace", "file" } });
        } else if (kind == "garbage") {
            TestHome::writeFile(archive, QByteArray(1000, 'z'));
        }

        // Both records are taken once the archive is finished, so any later difference comes from
        // the restore.
        const QMap<QString, QByteArray> before = snapshot(m_root);
        const QStringList besideBefore = besideDataFolder();
        // Thirty entries are too many against a limit of twenty; the others meet the
        // limits of a real backup.
        const BackupArchive::Limits limits = kind == "entries"
            ? BackupArchive::Limits { 20, BackupArchive::Limits().maxBytes }
            : BackupArchive::Limits();
        const auto restored = BackupArchive::restore(archive, m_root, limits);
        QVERIFY(!restored);
        // Checking the message keeps a case from passing for another reason. The "bomb" entries,
        // for one, also carry a wrong checksum, but must be refused for their size.
        QVERIFY2(restored.error().text.contains(reason), qPrintable(restored.error().text));
        // The snapshot covers folders too, so after the "conflict" case even an empty AAB left
        // behind would fail here.
        QCOMPARE(snapshot(m_root), before);
        QVERIFY(!QFile::exists(m_home.path() + "/escaped.txt"));
        // Folders used for unpacking or for taking changes back must be gone after a refusal as
        // well.
        QCOMPARE(besideDataFolder(), besideBefore);
    }
};

QTEST_GUILESS_MAIN(BackupArchiveTest)
#include "tst_backuparchive.moc"
