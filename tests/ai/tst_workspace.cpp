/*
 * Checks WorkspaceTools at two levels: the textual path check alone, then whole tool calls against
 * a real folder tree with symbolic links. The data functions run each read, write and listing case
 * in two modes, selected by the global BeneathDir switch, which cleanup resets after each row. A
 * row builds its own Layout, runs one tool by name with JSON-like arguments, and compares the
 * answer. Write rows then look at the disk directly, so a refusal that still touched a file
 * outside would be caught.
 */
#include "ai/aitoolresult.h"
#include "ai/workspacetools.h"
#include "base/beneathdir.h"
#include "base/json.h"
#include "support/testhome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

namespace {

// Turns a whole answer into one string, so a comparison covers the values, the absence of extra
// keys and the key order, since QCborMap keeps insertion order.
QString compact(const QCborMap &map)
{
    return QString::fromUtf8(Json::compact(QCborValue(map)));
}

// Sorting makes the comparison independent of the order in which the file system returns entries,
// so expected lists must be written sorted. A value that is not an array, such as a missing key,
// gives an empty list.
QStringList sortedTexts(const QCborValue &array)
{
    QStringList out;
    for (const QCborValue &v : array.toArray())
        out << v.toString();
    out.sort();
    return out;
}

/// A workspace "ws" beside an outside folder and a sibling "ws2" sharing its prefix, with
/// links inside that lead out (to a file, to a folder, to the sibling) and one that stays in.
struct Layout {
    TestHome home;
    // Must stay below home: members are initialised in declaration order, and this one reads
    // home.path().
    QString ws = home.path() + "/ws";

    // The files come first because the links are created inside ws, and nothing else here creates
    // that folder.
    Layout()
    {
        TestHome::writeFile(ws + "/a.txt", "hello");
        TestHome::writeFile(ws + "/sub/b.txt", "b");
        TestHome::writeFile(home.path() + "/outside/secret.txt", "secret");
        // A check that only compared path text would take ".../ws2/a.txt" as lying under ".../ws".
        TestHome::writeFile(home.path() + "/ws2/a.txt", "sibling");
        QFile::link(home.path() + "/outside/secret.txt", ws + "/out.txt");
        QFile::link(home.path() + "/outside", ws + "/outdir");
        // A relative target is resolved from the folder holding the link, so this leads to
        // ws/../ws2.
        QFile::link("../ws2", ws + "/sib");
        QFile::link("sub", ws + "/inlink");
        // The target starts with an inside folder and then climbs: ws/sub, back to ws, up to home,
        // then outside/secret.txt. Looking only at the first part of the target would miss it.
        QFile::link("sub/../../outside/secret.txt", ws + "/sneaky.txt");
    }
    QByteArray outside(const QString &name) const
    {
        return TestHome::readFile(home.path() + "/outside/" + name);
    }
    // Is true for folders as well as files, which lets a row check that not even a new folder was
    // made outside.
    bool outsideExists(const QString &name) const
    {
        return QFileInfo::exists(home.path() + "/outside/" + name);
    }
};

// The same text answers a path refused for its wording and one refused because a link leads out.
// The listing tool has its own wording, below.
const QString Illegal = R"({"ok":false,"error":"路径不合法（必须是工作区内的相对路径）"})";
const QString IllegalSubdir = R"({"ok":false,"error":"子目录路径不合法（需为工作区内相对路径）"})";

} // namespace

class WorkspaceTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this after each data row, also when a comparison failed and returned early, so
    // the forced walk cannot leak into the next test.
    void cleanup() { BeneathDir::setForceComponentWalk(false); }
    void textualCheck_data();
    void textualCheck();
    void readAndWrite_data();
    void readAndWrite();
    void listing_data();
    void listing();
    void longFileIsCut();
};

void WorkspaceTest::textualCheck_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("argument");
    // The normalised path, relative to the folder.
    QTest::addColumn<QString>("relative"); // "-" when refused
    QTest::newRow("plain") << "/x/ws"
                           << " story/c1.txt "
                           << "story/c1.txt";
    // The doubled backslash is C++ escaping; the argument holds a single one.
    QTest::newRow("backslashes become slashes") << "/x/ws"
                                                << "story\\c1.txt"
                                                << "story/c1.txt";
    QTest::newRow("parent step") << "/x/ws"
                                 << "../ws2/a"
                                 << "-";
    // Refused although it is a possible file name: two dots in a row are not accepted even inside
    // a name.
    QTest::newRow("dots inside a name") << "/x/ws"
                                        << "a..b.txt"
                                        << "-";
    QTest::newRow("absolute") << "/x/ws"
                              << "/etc/passwd"
                              << "-";
    // Refused only if backslashes are converted before the test for a leading slash, so this row
    // pins that order.
    QTest::newRow("absolute with backslash") << "/x/ws"
                                             << "\\etc\\passwd"
                                             << "-";
    // Two spaces are trimmed to nothing, and nothing is not a path.
    QTest::newRow("empty") << "/x/ws"
                           << "  "
                           << "-";
    // The folder itself is a valid result, written as "."; the trailing slash on the folder makes
    // no difference.
    QTest::newRow("the folder itself") << "/x/ws/"
                                       << "./"
                                       << ".";
    QTest::newRow("redundant parts") << "/x//ws"
                                     << "a/./b//c"
                                     << "a/b/c";
}

void WorkspaceTest::textualCheck()
{
    QFETCH(QString, folder);
    QFETCH(QString, argument);
    QFETCH(QString, relative);
    // An empty optional means refused and is shown as "-", so no row may expect a file of that
    // name.
    QCOMPARE(WorkspaceTools::checkedRelativePath(folder, argument).value_or("-"), relative);
}

// Every case runs twice: resolved by the kernel (where it can) and by the component walk.
void WorkspaceTest::readAndWrite_data()
{
    QTest::addColumn<bool>("walk");
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QByteArray>("arguments");
    QTest::addColumn<QString>("expected");
    // Two more forms are used: "outside:name=content" for a file outside that must be unchanged,
    // and "sibling" for ws2/a.txt. Empty means that only the final check on secret.txt applies.
    QTest::addColumn<QString>(
        "check"); // "file=content" that must hold afterwards inside ws, or "!outside:name"

    struct Case {
        const char *name;
        const char *tool;
        QByteArray arguments;
        QString expected;
        QString check;
    };
    // Answers echo the path as it was given, backslashes and link names included. A path inside
    // that is missing or is a folder gets "not found", while one leading out gets Illegal. The
    // expected "bytes" counts characters: 老师好 gives 3, though it takes nine bytes in UTF-8.
    const QList<Case> cases {
        { "read a file", "read_workspace_file", R"({"path":"a.txt"})",
            R"({"ok":true,"path":"a.txt","content":"hello"})", "" },
        { "read with backslashes", "read_workspace_file", R"({"path":"sub\\b.txt"})",
            R"({"ok":true,"path":"sub\\b.txt","content":"b"})", "" },
        { "read through a link that stays inside", "read_workspace_file",
            R"({"path":"inlink/b.txt"})", R"({"ok":true,"path":"inlink/b.txt","content":"b"})",
            "" },
        { "read a missing file", "read_workspace_file", R"({"path":"none.txt"})",
            R"({"ok":false,"error":"文件不存在：none.txt"})", "" },
        { "read a folder", "read_workspace_file", R"({"path":"sub"})",
            R"({"ok":false,"error":"文件不存在：sub"})", "" },
        { "read ..", "read_workspace_file", R"({"path":"../outside/secret.txt"})", Illegal, "" },
        { "read absolute", "read_workspace_file", R"({"path":"/etc/passwd"})", Illegal, "" },
        { "read a..b.txt", "read_workspace_file", R"({"path":"a..b.txt"})", Illegal, "" },
        { "read a link to an outside file", "read_workspace_file", R"({"path":"out.txt"})", Illegal,
            "" },
        { "read through a linked outside folder", "read_workspace_file",
            R"({"path":"outdir/secret.txt"})", Illegal, "" },
        { "read through a link to the sibling", "read_workspace_file", R"({"path":"sib/a.txt"})",
            Illegal, "" },
        { "read a link climbing out inside its target", "read_workspace_file",
            R"({"path":"sneaky.txt"})", Illegal, "" },
        { "write a new file in new folders", "write_workspace_file",
            R"({"path":"story/ch1/c.txt","content":"老师好"})",
            R"({"ok":true,"path":"story/ch1/c.txt","bytes":3,"message":"已写入工作区文件：story/ch1/c.txt"})",
            "story/ch1/c.txt=老师好" },
        { "write replaces, absent content is empty", "write_workspace_file", R"({"path":"a.txt"})",
            R"({"ok":true,"path":"a.txt","bytes":0,"message":"已写入工作区文件：a.txt"})",
            "a.txt=" },
        { "write through a link inside", "write_workspace_file",
            R"({"path":"inlink/n.txt","content":"n"})",
            R"({"ok":true,"path":"inlink/n.txt","bytes":1,"message":"已写入工作区文件：inlink/n.txt"})",
            "sub/n.txt=n" },
        { "write ..", "write_workspace_file", R"({"path":"../outside/new.txt","content":"x"})",
            Illegal, "!outside:new.txt" },
        { "write a new file through a linked folder", "write_workspace_file",
            R"({"path":"outdir/new.txt","content":"x"})", Illegal, "!outside:new.txt" },
        { "write new folders through a linked folder", "write_workspace_file",
            R"({"path":"outdir/deep/new.txt","content":"x"})", Illegal, "!outside:deep" },
        { "write over a link to an outside file", "write_workspace_file",
            R"({"path":"out.txt","content":"x"})", Illegal, "outside:secret.txt=secret" },
        { "write through the sibling link", "write_workspace_file",
            R"({"path":"sib/a.txt","content":"x"})", Illegal, "sibling" },
        { "write absolute", "write_workspace_file", R"({"path":"/tmp/x.txt","content":"x"})",
            Illegal, "" },
    };
    // The mode is part of the row name, as in "walk, read absolute", so a failure shows which way
    // of resolving broke.
    for (const bool walk : { false, true })
        for (const Case &c : cases)
            QTest::addRow("%s, %s", walk ? "walk" : "kernel", c.name)
                << walk << QString(c.tool) << c.arguments << c.expected << c.check;
}

void WorkspaceTest::readAndWrite()
{
    QFETCH(bool, walk);
    QFETCH(QString, tool);
    QFETCH(QByteArray, arguments);
    QFETCH(QString, expected);
    QFETCH(QString, check);
    // Skips this row only. Without it the kernel rows would claim to cover a path the system does
    // not offer.
    if (!walk && !BeneathDir::kernelResolvesBeneath())
        QSKIP("this kernel cannot resolve beneath a folder; the walk rows cover it");
    BeneathDir::setForceComponentWalk(walk);
    Layout layout;
    WorkspaceTools tools(layout.ws);
    // Arguments that fail to parse become an empty map, so a typo in a row shows up as an
    // unexpected answer.
    QCOMPARE(compact(tools.runWorkspaceTool(
                 tool, Json::parseOrdered(arguments).valueOr(QCborValue()).toMap())),
        expected);

    // The prefixed forms must be tested before the general one, which would take
    // "outside:secret.txt" as a file inside ws. The numbers 9 and 8 are the prefix lengths:
    // "!outside:new.txt" leaves "new.txt".
    if (check.startsWith("!outside:")) {
        QVERIFY(!layout.outsideExists(check.mid(9)));
    } else if (check.startsWith("outside:")) {
        const QStringList parts = check.mid(8).split('=');
        QCOMPARE(layout.outside(parts[0]), parts[1].toUtf8());
    } else if (check == "sibling") {
        QCOMPARE(TestHome::readFile(layout.home.path() + "/ws2/a.txt"), QByteArray("sibling"));
    } else if (!check.isEmpty()) {
        // split keeps empty parts, so "a.txt=" gives "a.txt" and "", and parts[1] exists for a
        // file expected to be empty.
        const QStringList parts = check.split('=');
        QCOMPARE(TestHome::readFile(layout.ws + "/" + parts[0]), parts[1].toUtf8());
    }
    // Holds after each row, reads and refusals included.
    QCOMPARE(layout.outside("secret.txt"), QByteArray("secret"));
}

void WorkspaceTest::listing_data()
{
    QTest::addColumn<bool>("walk");
    QTest::addColumn<QString>("subdir");
    // The complete error answer; when it is set, dirs and files are not looked at.
    QTest::addColumn<QString>("error"); // "" for success
    QTest::addColumn<QStringList>("dirs");
    QTest::addColumn<QStringList>("files");

    for (const bool walk : { false, true }) {
        const char *mode = walk ? "walk" : "kernel";
        // Links are shown as what they lead to, and only when that is inside.
        QTest::addRow("%s, root", mode)
            << walk << ""
            << "" << QStringList { "inlink/", "sub/" } << QStringList { "a.txt (5 B)" };
        // Entries are named relative to the workspace, not to the listed folder, hence
        // "sub/b.txt".
        QTest::addRow("%s, sub-folder with backslash", mode)
            << walk << "sub\\"
            << "" << QStringList {} << QStringList { "sub/b.txt (1 B)" };
        // The entry keeps the link's name and is not rewritten to "sub/b.txt".
        QTest::addRow("%s, linked inside folder", mode)
            << walk << "inlink"
            << "" << QStringList {} << QStringList { "inlink/b.txt (1 B)" };
        QTest::addRow("%s, ..", mode)
            << walk << ".." << IllegalSubdir << QStringList {} << QStringList {};
        QTest::addRow("%s, absolute", mode)
            << walk << "/tmp" << IllegalSubdir << QStringList {} << QStringList {};
        QTest::addRow("%s, linked outside folder", mode)
            << walk << "outdir" << IllegalSubdir << QStringList {} << QStringList {};
        QTest::addRow("%s, sibling link", mode)
            << walk << "sib" << IllegalSubdir << QStringList {} << QStringList {};
        // A name that is merely absent gets its own error, apart from the refusals above.
        QTest::addRow("%s, missing", mode)
            << walk << "nope"
            << R"({"ok":false,"error":"目录不存在：nope"})" << QStringList {} << QStringList {};
    }
}

void WorkspaceTest::listing()
{
    QFETCH(bool, walk);
    QFETCH(QString, subdir);
    QFETCH(QString, error);
    QFETCH(QStringList, dirs);
    QFETCH(QStringList, files);
    if (!walk && !BeneathDir::kernelResolvesBeneath())
        QSKIP("this kernel cannot resolve beneath a folder; the walk rows cover it");
    BeneathDir::setForceComponentWalk(walk);
    Layout layout;
    WorkspaceTools tools(layout.ws);
    QCborMap arguments;
    arguments.insert(QString("subdir"), subdir);
    const QCborMap result = tools.runWorkspaceTool("list_workspace_files", arguments);
    // An error answer has none of the members checked below, so the row ends here.
    if (!error.isEmpty()) {
        QCOMPARE(compact(result), error);
        return;
    }
    QStringList members;
    for (const QCborValue &key : result.keys())
        members << key.toString();
    QCOMPARE(
        members, QStringList({ "ok", "workspace", "subdir", "dirs", "files", "count", "note" }));
    QCOMPARE(result.value(QString("workspace")).toString(), layout.ws);
    // Echoed as given, so "sub\" keeps its trailing backslash.
    QCOMPARE(result.value(QString("subdir")).toString(), subdir);
    QCOMPARE(sortedTexts(result.value(QString("dirs"))), dirs);
    QCOMPARE(sortedTexts(result.value(QString("files"))), files);
    // Counts files only: the root has two folders and one file, and the count is 1.
    QCOMPARE(result.value(QString("count")).toInteger(), files.size());
    QCOMPARE(result.value(QString("note")).toString(),
        QString("用 read_workspace_file / write_workspace_file 读写（相对路径）"));
}

// Pins the limit at 20000 characters, not bytes, from both sides: one text that runs past it and
// one that fits exactly.
void WorkspaceTest::longFileIsCut()
{
    TestHome home;
    const QString ws = home.path() + "/AIWorkspace/chat1";
    WorkspaceTools tools(ws);
    // A missing workspace is created by listing, and an empty one says so.
    QCOMPARE(tools.runWorkspaceTool("list_workspace_files", {}).value(QString("note")).toString(),
        QString("工作区为空，可用 write_workspace_file 创建文件"));
    // 字 takes three bytes in UTF-8. The 19999 of them plus "a" make exactly 20000 characters, so
    // the cut must fall between "a" and "b"; a limit counted in bytes would stop far earlier.
    const QString text = QString(19999, QChar(u'字')) + "ab" + QString(1000000, 'x');
    TestHome::writeFile(ws + "/long.txt", text.toUtf8());
    QCborMap arguments;
    arguments.insert(QString("path"), QString("long.txt"));
    const QCborMap result = tools.runWorkspaceTool("read_workspace_file", arguments);
    QCOMPARE(result.value(QString("content")).toString(), QString(19999, QChar(u'字')) + "a");
    QCOMPARE(result.value(QString("truncated")).toBool(), true);
    QCOMPARE(
        result.value(QString("note")).toString(), QString("内容过长已截断（仅返回前 20000 字）"));

    // 20000 characters in 60000 bytes: exactly at the limit, so the text comes back whole and the
    // "truncated" key is absent, not false.
    TestHome::writeFile(ws + "/exact.txt", QString(20000, QChar(u'字')).toUtf8());
    arguments.insert(QString("path"), QString("exact.txt"));
    const QCborMap exact = tools.runWorkspaceTool("read_workspace_file", arguments);
    QCOMPARE(exact.value(QString("content")).toString().size(), 20000);
    QVERIFY(!exact.contains(QString("truncated")));
}

QTEST_MAIN(WorkspaceTest)
#include "tst_workspace.moc"
