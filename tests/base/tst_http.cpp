/*
 * Drives the HTTP client and the task helpers through real event loops and compares the exact
 * error text and code that come back. Http tests run against servers on the loopback address, so
 * each failure (cut, oversize, timeout, refusal) is produced on purpose. QCoro::waitFor turns a
 * task into a plain value and keeps the event loop turning meanwhile, which lets a server object
 * in the same thread answer. A Result then holds either the reply or the error, and the tests
 * check ok() before they read one side.
 */
#include "base/async.h"
#include "base/httpclient.h"
#include "fakehttpserver.h"
#include "support/logcapture.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <QCoroTask>

#include <stdexcept>

// The one HTTP client every outside read goes through, and the helpers that start and guard
// tasks.
class HttpTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs answers once per row that answers_data adds; QFETCH finds a column by its name
    // and type, so both must match addColumn.
    void answers_data();
    void answers();
    void refusedConnection();
    void deadlineEndsATricklingAnswer();
    void sendLimitEndsABodyTheServerDoesNotTake();
    void invalidAddress();
    void detachedFailureIsLogged();
    void attemptCatches();
};

namespace {

// 1048576 bytes. The oversize row expects the words "1 MB" in the error, so a new value here needs
// new text there.
constexpr qint64 Cap = 1024 * 1024;

// The values go in by position, so the order of the fields in Http::Limits matters here.
Http::Limits limits()
{
    return { 5000, 5000, Cap };
}

} // namespace

void HttpTest::answers_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    // -1 leaves the answer whole; 2000 cuts the 4000-byte text in the middle.
    QTest::addColumn<qsizetype>("cutAfter");
    QTest::addColumn<bool>("followRedirects");
    QTest::addColumn<QString>("error"); // "" for a complete answer
    // The HTTP status when the status itself is the failure, otherwise 0: the cut and the oversize
    // answers both began with status 200 and still expect 0.
    QTest::addColumn<int>("code");

    const QByteArray text(4000, 'x');
    QTest::newRow("complete answer") << 200 << text << qsizetype(-1) << true << "" << 0;
    QTest::newRow("answer cut off halfway is no short body")
        << 200 << text << qsizetype(2000) << true << "连接被服务器关闭: 127.0.0.1" << 0;
    QTest::newRow("server error keeps its status")
        << 500 << QByteArray("{}") << qsizetype(-1) << true << "HTTP 状态 500" << 500;
    // One byte over the cap, 1048577, is the smallest body that must fail.
    QTest::newRow("body over the cap")
        << 200 << QByteArray(Cap + 1, 'y') << qsizetype(-1) << true << "响应过大（超过 1 MB）" << 0;
    QTest::newRow("refused redirect fails with its status")
        << 302 << QByteArray() << qsizetype(-1) << false << "HTTP 状态 302" << 302;
}

void HttpTest::answers()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(qsizetype, cutAfter);
    QFETCH(bool, followRedirects);
    QFETCH(QString, error);
    QFETCH(int, code);
    FakeHttpServer server;
    QVERIFY(server.listen());
    // The lambda holds references to the fetched values, which are declared before the server and
    // so outlive it.
    server.setHandler([&](const FakeRequest &request) {
        // Target of the 302. If the client followed the redirect in the refusing row, it would get
        // this document instead of the expected 302 error.
        if (request.path == "/elsewhere")
            return FakeResponse::json("{\"moved\":true}");
        FakeResponse response = FakeResponse::bytes(body, "text/plain");
        response.status = status;
        response.cutAfter = cutAfter;
        if (status == 302)
            response.headers.append({ "Location", server.baseUrl().toUtf8() + "/elsewhere" });
        return response;
    });
    QNetworkAccessManager network;
    Http::Request request;
    request.url = QUrl(server.baseUrl() + "/file");
    request.limits = limits();
    request.redirects = followRedirects ? Http::Redirects::NoLessSafe : Http::Redirects::Refused;
    const Result<Http::Response> reply = QCoro::waitFor(Http::send(network, request));
    if (error.isEmpty()) {
        QVERIFY2(reply.ok(), qPrintable(reply.error().text));
        QCOMPARE(reply->status, status);
        QCOMPARE(reply->body, body);
        return;
    }
    QVERIFY(!reply.ok());
    QCOMPARE(reply.error().text, error);
    QCOMPARE(reply.error().code, code);
}

void HttpTest::deadlineEndsATricklingAnswer()
{
    // A byte every 50 ms never trips the silence limit; only the deadline ends it.
    FakeHttpServer server;
    QVERIFY(server.listen());
    server.setHandler([](const FakeRequest &) {
        // At 50 ms a byte the 1000 bytes would need about 50 s, so the 600 ms deadline passes
        // after roughly a dozen of them.
        FakeResponse response = FakeResponse::bytes(QByteArray(1000, 'z'), "text/plain");
        response.trickleMs = 50;
        return response;
    });
    QNetworkAccessManager network;
    Http::Request request;
    request.url = QUrl(server.baseUrl() + "/slow");
    request.limits.connectMs = 5000;
    request.limits.receiveMs = 2000;
    request.limits.totalMs = 600;
    const Result<Http::Response> reply = QCoro::waitFor(Http::send(network, request));
    QVERIFY(!reply.ok());
    QCOMPARE(reply.error().text, QString("请求超时: 127.0.0.1"));
}

void HttpTest::sendLimitEndsABodyTheServerDoesNotTake()
{
    // A server that takes the connection and never reads: the body stops moving once the
    // socket buffers are full, long before the silence limit.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QList<QTcpSocket *> held;
    connect(&server, &QTcpServer::newConnection, this, [&] {
        // One signal can stand for several waiting connections, so the loop runs until the queue
        // gives null.
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            // Without this limit the socket would keep draining the system's buffer into its own
            // as events are handled, and the upload would never stall.
            socket->setReadBufferSize(1);
            held.append(socket);
        }
    });
    QNetworkAccessManager network;
    Http::Request request;
    request.method = "POST";
    request.url = QUrl(QString("http://127.0.0.1:%1/upload").arg(server.serverPort()));
    // 64 MiB, chosen to be far more than the socket buffers on both ends take in.
    request.body = QByteArray(64 * 1024 * 1024, 'b');
    request.limits.connectMs = 5000;
    request.limits.receiveMs = 20000;
    request.limits.sendMs = 500;
    QElapsedTimer clock;
    clock.start();
    const Result<Http::Response> reply = QCoro::waitFor(Http::send(network, request));
    QVERIFY(!reply.ok());
    QCOMPARE(reply.error().text, QString("发送超时: 127.0.0.1"));
    // The bound lies under the 20 s silence limit, so a pass shows that the 500 ms send limit
    // ended the upload.
    QVERIFY2(clock.elapsed() < 15000, qPrintable(QString::number(clock.elapsed())));
}

void HttpTest::refusedConnection()
{
    // A port that was free a moment ago and has nobody listening.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    // Read before close(), since a closed server reports port 0.
    const quint16 port = probe.serverPort();
    probe.close();
    QNetworkAccessManager network;
    const Result<Http::Response> reply = QCoro::waitFor(
        Http::get(network, QUrl(QString("http://127.0.0.1:%1/x").arg(port)), limits()));
    QVERIFY(!reply.ok());
    QCOMPARE(reply.error().text, QString("连接被拒绝: 127.0.0.1"));
}

void HttpTest::invalidAddress()
{
    QNetworkAccessManager network;
    // Two schemes other than http and an http address without a host: all give the same error.
    for (const char *address : { "file:///etc/passwd", "ftp://127.0.0.1/x", "http://" }) {
        const Result<Http::Response> reply
            = QCoro::waitFor(Http::get(network, QUrl(QString(address)), limits()));
        QVERIFY(!reply.ok());
        QCOMPARE(reply.error().text, QString("地址无效"));
    }
}

void HttpTest::detachedFailureIsLogged()
{
    LogCapture log;
    bool finished = false;
    // A coroutine lambda keeps no captures past its first suspension: state goes in as
    // parameters, which live in the coroutine's frame.
    Async::start(
        [](bool *done) -> QCoro::Task<int> {
            co_await Async::pause(1);
            *done = true;
            // The flag is set before the throw, so it proves only that the body ran past its
            // pause; the log line comes later and is therefore polled for as well.
            throw std::runtime_error("磁盘已满");
        }(&finished),
        QStringLiteral("保存测试文件"));
    QTRY_VERIFY(finished);
    QTRY_COMPARE(log.lines(), QStringList { "保存测试文件失败: 磁盘已满" });
}

void HttpTest::attemptCatches()
{
    const Result<int> value = QCoro::waitFor(Async::attempt([]() -> QCoro::Task<int> {
        co_await Async::pause(1);
        co_return 7;
    }()));
    QVERIFY(value.ok());
    QCOMPARE(*value, 7);
    // 42 is no std::exception and has no what() to quote, so the general text is expected. An
    // exception that got past attempt would come out of waitFor and break the test.
    const Result<> thrown = QCoro::waitFor(Async::attempt([]() -> QCoro::Task<> {
        co_await Async::pause(1);
        throw 42;
    }()));
    QVERIFY(!thrown.ok());
    QCOMPARE(thrown.error().text, QString("未知错误"));
}

QTEST_GUILESS_MAIN(HttpTest)
#include "tst_http.moc"
