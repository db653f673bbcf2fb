#include "base/durablefile.h"
#include "base/json.h"
#include "base/log.h"
#include "storage/datapaths.h"
#include "storage/safewriter.h"
#include "storage/storefiles.h"
#include "support/logcapture.h"
#include "support/testhome.h"

#include <QCborArray>
#include <QCborMap>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

#include <QCoroTask>

#include <csignal>

class StorageTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void decodeStoreText_data();
    void decodeStoreText();
    void storePaths();
    void deleteStoreFile();
    void corruptCopiesAreNumbered();
    void readIfExistsTellsMissingFromUnreadable();

    void writesAndRecreatesFolder();
    void leftoverTmpIsOverwritten();
    void refusedRenameKeepsTarget_data();
    void refusedRenameKeepsTarget();
    void threeFailuresWaitAndLeaveNoTmp();
    void overlappingSavesLastStartedWins();
    void producerRunsOnceAndOffThread();
    void fullDiskKeepsOldContent();
    void survivesKillAtRandomMoments();

    void orderedCompact();
    void orderedParse_data();
    void orderedParse();
    void stringEscapes();
};

void StorageTest::decodeStoreText_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("kind");
    QTest::newRow("empty text is an empty object") << QByteArray("") << true << "object";
    QTest::newRow("white space only is an empty object") << QByteArray(" \n\t") << true << "object";
    QTest::newRow("array") << QByteArray("[1,2]") << true << "array";
    QTest::newRow("object") << QByteArray("{\"a\":1}") << true << "object";
    QTest::newRow("scalar number") << QByteArray("3") << true << "number";
    QTest::newRow("scalar string") << QByteArray("\"x\"") << true << "string";
    QTest::newRow("broken object") << QByteArray("{\"a\":") << false << "";
    QTest::newRow("garbage") << QByteArray("not json") << false << "";
}

void StorageTest::decodeStoreText()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, ok);
    QFETCH(QString, kind);
    const auto decoded = StoreFiles::decodeStoreText(text);
    QCOMPARE(decoded.ok(), ok);
    if (!ok) {
        QVERIFY(!decoded.error().text.isEmpty());
        return;
    }
    const QHash<QString, QJsonValue::Type> kinds { { "object", QJsonValue::Object },
        { "array", QJsonValue::Array }, { "number", QJsonValue::Double },
        { "string", QJsonValue::String } };
    QCOMPARE(decoded->type(), kinds.value(kind));
    if (kind == "object" && text.trimmed().isEmpty())
        QVERIFY(decoded->toObject().isEmpty());
}

void StorageTest::storePaths()
{
    const DataPaths paths = DataPaths::forHome("/home/sensei");
    QCOMPARE(paths.root(), QString("/home/sensei/.wrenlet-ai"));
    QCOMPARE(
        paths.storePath("Users", "DIY.json"), QString("/home/sensei/.wrenlet-ai/Users/DIY.json"));
    QCOMPARE(
        paths.chatListFile(), QString("/home/sensei/.wrenlet-ai/ChatTiles/ChatTilesGroups.json"));
    QCOMPARE(paths.aiChatConfigFile("WREND1"),
        QString("/home/sensei/.wrenlet-ai/AIChat/WREND1_key.json"));
    QCOMPARE(paths.chatPictureFolder("WREND1"),
        QString("/home/sensei/.wrenlet-ai/PictureCache/Messages/WREND1"));
    QCOMPARE(DataPaths::fixedFolders(),
        QStringList({ "ChatTiles", "Messages", "Users", "AIChat", "PictureCache", "DIYemotion",
            "MessageCature", "Resources" }));
}

void StorageTest::deleteStoreFile()
{
    TestHome home;
    const DataPaths paths = home.dataPaths();
    QVERIFY(StoreFiles::deleteStoreFile(paths, "Users", "missing.json"));
    QVERIFY(TestHome::writeFile(paths.storePath("Users", "x.json"), "[]"));
    QVERIFY(StoreFiles::deleteStoreFile(paths, "Users", "x.json"));
    QVERIFY(!QFile::exists(paths.storePath("Users", "x.json")));
}

void StorageTest::corruptCopiesAreNumbered()
{
    TestHome home;
    const QString path = home.dataPaths().chatListFile();
    QVERIFY(TestHome::writeFile(path + ".corrupt", "first"));
    QVERIFY(TestHome::writeFile(path + ".corrupt.2", "second"));
    const Result<QString> copy = StoreFiles::keepCorruptCopy(path, "third");
    QVERIFY2(copy.ok(), qPrintable(copy.error().text));
    QCOMPARE(*copy, path + ".corrupt.3");
    QCOMPARE(TestHome::readFile(path + ".corrupt"), QByteArray("first"));
    QCOMPARE(TestHome::readFile(path + ".corrupt.2"), QByteArray("second"));
    QCOMPARE(TestHome::readFile(path + ".corrupt.3"), QByteArray("third"));
    // A copy that cannot be made is an error the caller sees.
    QVERIFY(!StoreFiles::keepCorruptCopy(home.path() + "/no/such/folder/x.json", "x").ok());
}

void StorageTest::readIfExistsTellsMissingFromUnreadable()
{
    TestHome home;
    const QString file = home.path() + "/a.json";
    const auto missing = StoreFiles::readIfExists(file);
    QVERIFY(missing.ok() && !missing->has_value());
    QVERIFY(TestHome::writeFile(file, "[1]"));
    QCOMPARE(StoreFiles::readIfExists(file)->value(), QByteArray("[1]"));
    // A file that is there but cannot be read is an error, never "missing".
    QVERIFY(QDir().mkpath(home.path() + "/folder.json"));
    QVERIFY(!StoreFiles::readIfExists(home.path() + "/folder.json").ok());
    QVERIFY(TestHome::writeFile(home.path() + "/blocker", "x"));
    QVERIFY(!StoreFiles::readIfExists(home.path() + "/blocker/a.json").ok());
}

void StorageTest::writesAndRecreatesFolder()
{
    TestHome home;
    SafeWriter writer;
    const QString target = home.path() + "/deleted/folder/a.json";
    const Result<> result = QCoro::waitFor(writer.write(target, QByteArray("[1]")));
    QVERIFY2(result.ok(), qPrintable(result.error().text));
    QCOMPARE(TestHome::readFile(target), QByteArray("[1]"));
    QVERIFY(!QFile::exists(target + ".tmp"));

    QVERIFY(QDir(home.path() + "/deleted").removeRecursively());
    QVERIFY(QCoro::waitFor(writer.write(target, QByteArray("[2]"))).ok());
    QCOMPARE(TestHome::readFile(target), QByteArray("[2]"));
}

void StorageTest::leftoverTmpIsOverwritten()
{
    TestHome home;
    SafeWriter writer;
    const QString target = home.path() + "/ChatTilesGroups.json";
    QVERIFY(TestHome::writeFile(target + ".tmp", QByteArray(4096, 'z')));
    QVERIFY(QCoro::waitFor(writer.write(target, QByteArray("[]"))).ok());
    QCOMPARE(TestHome::readFile(target), QByteArray("[]"));
    QVERIFY(!QFile::exists(target + ".tmp"));
}

void StorageTest::refusedRenameKeepsTarget_data()
{
    QTest::addColumn<QString>("kind");
    // The temporary file vanished before the rename (another writer took it): the rename
    // fails, and the old content must survive it.
    QTest::newRow("temporary file gone") << "gone";
    // An empty folder in the target's place cannot be renamed over: it is never removed.
    QTest::newRow("folder in the target's place") << "folder";
}

void StorageTest::refusedRenameKeepsTarget()
{
    QFETCH(QString, kind);
    TestHome home;
    const QString target = home.path() + "/target.json";
    if (kind == "gone") {
        QVERIFY(TestHome::writeFile(target, "[\"old\"]"));
        const QString error = DurableFile::renameOver(target + ".tmp", target);
        QVERIFY(!error.isEmpty());
        QCOMPARE(TestHome::readFile(target), QByteArray("[\"old\"]"));
        return;
    }
    QVERIFY(QDir().mkpath(target));
    SafeWriter writer;
    const Result<> result = QCoro::waitFor(writer.write(target, QByteArray("{}")));
    QVERIFY(!result.ok());
    QVERIFY(QFileInfo(target).isDir());
    QVERIFY(!QFile::exists(target + ".tmp"));
}

void StorageTest::threeFailuresWaitAndLeaveNoTmp()
{
    // A regular file where the parent folder should be makes every attempt fail, even for root.
    TestHome home;
    LogCapture log;
    SafeWriter writer;
    QVERIFY(TestHome::writeFile(home.path() + "/blocker", "x"));
    const QString target = home.path() + "/blocker/a.json";
    QElapsedTimer timer;
    timer.start();
    const Result<> result = QCoro::waitFor(writer.write(target, QByteArray("[]")));
    QVERIFY(!result.ok());
    QVERIFY(!result.error().text.isEmpty());
    QVERIFY2(timer.elapsed() >= 600, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(log.contains(QStringLiteral("保存失败(重试3次): ") + result.error().text));
    QCOMPARE(
        QDir(home.path()).entryList(QStringList { "*.tmp" }, QDir::Files | QDir::Hidden).size(), 0);
}

void StorageTest::overlappingSavesLastStartedWins()
{
    TestHome home;
    SafeWriter writer;
    const QString target = home.path() + "/list.json";
    // Started without waiting, as the chat list does; a large first save must not win.
    std::vector<QCoro::Task<Result<>>> tasks;
    tasks.push_back(writer.write(target, QByteArray(2 * 1024 * 1024, 'a')));
    for (int i = 0; i < 20; ++i)
        tasks.push_back(writer.write(target, QByteArray::number(i)));
    QCOMPARE(writer.pendingCount(), 21);
    for (auto &task : tasks)
        QVERIFY(QCoro::waitFor(task).ok());
    QCOMPARE(TestHome::readFile(target), QByteArray("19"));
    QCOMPARE(writer.pendingCount(), 0);
    QVERIFY(!QFile::exists(target + ".tmp"));
}

void StorageTest::producerRunsOnceAndOffThread()
{
    TestHome home;
    SafeWriter writer;
    const QString target = home.path() + "/p.json";
    std::atomic<int> calls = 0;
    Qt::HANDLE producerThread = nullptr;
    const auto result = QCoro::waitFor(writer.write(target, SafeWriter::Producer([&] {
        ++calls;
        producerThread = QThread::currentThreadId();
        return QByteArray("[\"made\"]");
    })));
    QVERIFY(result.ok());
    QCOMPARE(calls.load(), 1);
    QVERIFY(producerThread != QThread::currentThreadId());
    QCOMPARE(TestHome::readFile(target), QByteArray("[\"made\"]"));
}

void StorageTest::fullDiskKeepsOldContent()
{
    TestHome home;
    const QString mountPoint = home.path() + "/small";
    QVERIFY(QDir().mkpath(mountPoint));
    const int rc
        = QProcess::execute("mount", { "-t", "tmpfs", "-o", "size=64k", "tmpfs", mountPoint });
    if (rc != 0)
        QSKIP("mounting a small tmpfs is not allowed here");
    const auto unmount = qScopeGuard([&] { QProcess::execute("umount", { mountPoint }); });

    SafeWriter writer;
    const QString target = mountPoint + "/big.json";
    const QByteArray old = QByteArray("[\"old\"]");
    QVERIFY(QCoro::waitFor(writer.write(target, old)).ok());
    const Result<> result = QCoro::waitFor(writer.write(target, QByteArray(200 * 1024, 'n')));
    QVERIFY(!result.ok());
    QCOMPARE(TestHome::readFile(target), old);
    QVERIFY(!QFile::exists(target + ".tmp"));
}

void StorageTest::survivesKillAtRandomMoments()
{
    TestHome home;
    const QString target = home.path() + "/crash.json";
    const auto startChild = [&](QProcess &child) {
        child.start(QStringLiteral(SAFEWRITER_CHILD), { target });
        return child.waitForStarted();
    };
    const auto kill = [](QProcess &child) {
        ::kill(pid_t(child.processId()), SIGKILL);
        return child.waitForFinished();
    };

    // The first child runs until its first save has landed, however busy the machine is.
    {
        QProcess child;
        QVERIFY(startChild(child));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(target), 20000);
        QVERIFY(kill(child));
    }

    int longest = 0;
    for (int round = 0; round < 200; ++round) {
        QProcess child;
        QVERIFY(startChild(child));
        QTest::qWait(int(QRandomGenerator::global()->bounded(5, 40)));
        QVERIFY(kill(child));

        const QByteArray bytes = TestHome::readFile(target);
        QJsonParseError error {};
        const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
        QVERIFY2(error.error == QJsonParseError::NoError,
            qPrintable(QString("round %1: %2").arg(round).arg(error.errorString())));
        const QJsonArray array = doc.array();
        QVERIFY(!array.isEmpty());
        for (int i = 0; i < array.size(); ++i)
            QCOMPARE(array.at(i).toObject().value("i").toInt(), i);
        longest = qMax(longest, int(array.size()));
    }
    QVERIFY(longest >= 1);
}

void StorageTest::orderedCompact()
{
    const QJsonObject message { { "storageInfo", QJsonObject {} }, { "boxAlign", false },
        { "messageContentList", QJsonArray { "a" } }, { "sendMessageName", "" },
        { "messageType", 100 }, { "senderSkinIndex", 0 }, { "senderId", 1 }, { "extra", 1.5 } };
    const Json::KeyOrder order { "senderId", "senderSkinIndex", "messageType", "sendMessageName",
        "messageContentList", "boxAlign", "storageInfo" };
    QCOMPARE(Json::compact(message, order),
        QByteArray(R"({"senderId":1,"senderSkinIndex":0,"messageType":100,"sendMessageName":"",)"
                   R"("messageContentList":["a"],"boxAlign":false,"storageInfo":{},"extra":1.5})"));
    // Without an order the output equals Qt's own compact writer.
    const QJsonObject nested { { "b", QJsonArray { 1, 2.5, true, QJsonValue::Null } },
        { "a", "x\"y" } };
    QCOMPARE(Json::compact(nested), QJsonDocument(nested).toJson(QJsonDocument::Compact));
}

void StorageTest::orderedParse_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("roundTrip");
    QTest::newRow("member order kept")
        << QByteArray(R"({"openai":{"b":1,"a":2},"deepseek":{}})") << true
        << QByteArray(R"({"openai":{"b":1,"a":2},"deepseek":{}})");
    QTest::newRow("integer and double kept apart")
        << QByteArray("[6, 6.0, 1e3, -2]") << true << QByteArray("[6,6,1000,-2]");
    QTest::newRow("escapes and surrogates") << QByteArray(R"(["a\nb","\u4e2d","\ud83d\ude00"])")
                                            << true << QByteArray("[\"a\\nb\",\"中\",\"😀\"]");
    QTest::newRow("empty text is an empty object") << QByteArray("  ") << true << QByteArray("{}");
    QTest::newRow("trailing garbage") << QByteArray("{} x") << false << QByteArray();
    QTest::newRow("unterminated") << QByteArray("[\"abc") << false << QByteArray();
}

void StorageTest::orderedParse()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, ok);
    QFETCH(QByteArray, roundTrip);
    const Result<QCborValue> parsed = Json::parseOrdered(text);
    const QCborValue value = parsed.valueOr(QCborValue(QCborValue::Invalid));
    QCOMPARE(!value.isInvalid(), ok);
    QCOMPARE(parsed.error().text.isEmpty(), ok);
    if (ok)
        QCOMPARE(Json::compact(value), roundTrip);
    if (text.startsWith("[6")) {
        QVERIFY(value.toArray().at(0).isInteger());
        QVERIFY(value.toArray().at(1).isDouble());
        QVERIFY(value.toArray().at(2).isDouble());
    }
}

void StorageTest::stringEscapes()
{
    QByteArray out;
    Json::appendString(out, QString::fromUtf8("q\"\\\x01\t中"));
    QCOMPARE(out, QByteArray("\"q\\\"\\\\\\u0001\\t中\""));
    QCOMPARE(QJsonDocument::fromJson("[" + out + "]").array().at(0).toString(),
        QString::fromUtf8("q\"\\\x01\t中"));

    // A pair is one character in UTF-8; an unpaired half stays an escape, so a text read
    // from such an escape is written back unchanged.
    const QChar units[]
        = { u'a', QChar(0xd83d), u'b', QChar(0xde00), QChar(0xd83d), QChar(0xde00), QChar(0xdc00) };
    const QString lone(units, 7);
    out.clear();
    Json::appendString(out, lone);
    QCOMPARE(out, QByteArray("\"a\\ud83db\\ude00\xF0\x9F\x98\x80\\udc00\""));
    QCOMPARE(QJsonDocument::fromJson("[" + out + "]").array().at(0).toString(), lone);
}

QTEST_GUILESS_MAIN(StorageTest)
#include "tst_storage.moc"
