// The account client, the account forms and the devices screen's rules, against the real
// account server on 127.0.0.1 (and a scripted one for answers it never gives).
#include "accountfixture.h"

#include "account/accountcontroller.h"
#include "account/accountrules.h"
#include "account/cloudbackup.h"
#include "base/json.h"
#include "fakehttpserver.h"
#include "support/testhome.h"

#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <QCoroTask>

/// One device with the account screen's controller over it.
struct Screen {
    // Members are built in declaration order, which matters here: the backup and the controller
    // are handed `*device.client`, so the device must come first and its constructor must already
    // have made the client.
    Screen(const QString &folder, const QString &baseUrl, const DataPaths &paths)
        : device(folder, baseUrl)
        , backup(*device.client, device.settings, device.ui, paths)
        , controller(*device.client, backup, device.settings, device.ui, paths)
    {
        // `answer` and `picked` are read through `this` when a question comes up, so a test can
        // change them between two flows. A file picker gets the path list, and any other kind of
        // question gets the boolean.
        device.ui.setResponder([this](const QString &kind, const QVariantMap &params) {
            asked.append(params.value("title").toString());
            if (kind == "pickFiles")
                return QVariant(picked);
            return QVariant(answer);
        });
    }
    TestDevice device;
    CloudBackup backup;
    AccountController controller;
    QStringList asked;
    bool answer = true;
    QStringList picked;
};

// Qt Test runs the slots in declaration order, and a slot with a `_data` partner once per row. All
// of them share one home folder and one real server, so accounts and files left by an earlier test
// are still there for the later ones. Tests that need an answer the real server does not give
// start a FakeHttpServer of their own.
class AccountClientTest : public QObject
{
    Q_OBJECT

private:
    TestHome m_home;
    AccountServer m_server;
    int m_users = 0;
    // The server keeps its accounts for the whole run, so every registration needs an unused name.
    // The counter is raised first, so the names start at user_1.
    QString newName() { return QString("user_%1").arg(++m_users); }
    // Calling it again with the same name gives the same folder with its contents. The rows of a
    // data-driven test therefore share one device folder, while different names keep devices
    // apart.
    QString folder(const QString &name)
    {
        const QString path = m_home.path() + "/" + name;
        QDir().mkpath(path);
        return path;
    }

private Q_SLOTS:
    // A failure here makes Qt Test skip all the other test functions, which would have no server
    // to talk to.
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_server.start(&error), qPrintable(error));
    }

    // An empty `toast` column means that the form accepts the input; any other text is the exact
    // message expected.
    void formsRefuse_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirmation");
        QTest::addColumn<QString>("toast");
        // Two blanks count as no name at all, so the name must be trimmed before it is tested for
        // being empty.
        QTest::newRow("no name") << "  "
                                 << "a@b.cn"
                                 << "secret1"
                                 << "secret1"
                                 << "请输入用户名和密码";
        QTest::newRow("no password") << "ann"
                                     << "a@b.cn"
                                     << ""
                                     << ""
                                     << "请输入用户名和密码";
        QTest::newRow("mail without dot") << "ann"
                                          << "a@bcn"
                                          << "secret1"
                                          << "secret1"
                                          << "请输入正确的邮箱";
        QTest::newRow("mail empty") << "ann"
                                    << ""
                                    << "secret1"
                                    << "secret1"
                                    << "请输入正确的邮箱";
        QTest::newRow("mail with space") << "ann"
                                         << "a b@c.cn"
                                         << "secret1"
                                         << "secret1"
                                         << "请输入正确的邮箱";
        // This row breaks two rules at once: "abcde" has five characters and "other" differs from
        // it. The expected message fixes the order, with the length reported before the mismatch.
        QTest::newRow("five characters before the confirmation") << "ann"
                                                                 << "a@b.cn"
                                                                 << "abcde"
                                                                 << "other"
                                                                 << "密码至少 6 位";
        QTest::newRow("confirmation differs") << "ann"
                                              << "a@b.cn"
                                              << "secret1"
                                              << "secret2"
                                              << "两次输入的密码不一致";
        QTest::newRow("accepted: one character around the dot") << "ann"
                                                                << " a@b.c "
                                                                << "secret1"
                                                                << "secret1"
                                                                << "";
    }
    void formsRefuse()
    {
        QFETCH(QString, user);
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, confirmation);
        QFETCH(QString, toast);
        // registerProblem returns no value when nothing is wrong. Mapping that to "" lets one
        // comparison serve both the refused and the accepted rows.
        QCOMPARE(
            AccountRules::registerProblem(user, email, password, confirmation).value_or(""), toast);
    }

    // One password table for both sides: the register form's check and the server's answer
    // to a registration agree, lengths counted in code points (an emoji is one character
    // for both, although it is two UTF-16 units).
    void passwordRuleAgrees_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("formProblem");
        const QString grin = QString::fromUtf8("\xF0\x9F\x98\x80"); // U+1F600, outside the BMP
        const QString water = QString::fromUtf8("\xE6\xB0\xB4"); // U+6C34
        // Counted in UTF-16 units this password would reach the minimum of six. Expecting a
        // refusal shows that the form counts three characters.
        QTest::newRow("three emoji (six UTF-16 units)") << grin.repeated(3) << "密码至少 6 位";
        QTest::newRow("five letters") << "abcde"
                                      << "密码至少 6 位";
        QTest::newRow("six letters") << "abcdef"
                                     << "";
        QTest::newRow("six emoji") << grin.repeated(6) << "";
        // The upper limit is tested from both sides. Here 64 emoji are 128 UTF-16 units, and in
        // the next row 64 ideographs are 64 * 3 = 192 bytes of UTF-8, yet both pass. A limit of 64
        // units or bytes would refuse them. The rows with 65 characters must fail whatever their
        // width.
        QTest::newRow("sixty-four emoji (128 UTF-16 units)") << grin.repeated(64) << "";
        QTest::newRow("sixty-four ideographs (192 bytes)") << water.repeated(64) << "";
        QTest::newRow("sixty-five letters") << QString(65, 'x') << "密码需为 6-64 位";
        QTest::newRow("sixty-five emoji") << grin.repeated(65) << "密码需为 6-64 位";
    }
    void passwordRuleAgrees()
    {
        QFETCH(QString, password);
        QFETCH(QString, formProblem);
        QCOMPARE(AccountRules::registerProblem("ann", "a@b.cn", password, password).value_or(""),
            formProblem);
        // The form check above does not touch the network; from here the same password goes to the
        // real server. The client is called directly, because the form would stop a bad password
        // before it was sent. With a new name for each row, a refusal cannot come from a name that
        // is already taken.
        TestDevice device(folder("passwords"), m_server.baseUrl());
        const QJsonObject answer
            = QCoro::waitFor(device.client->registerAccount(newName(), password, "a@b.cn"));
        QCOMPARE(answer.value("ok").toBool(), formProblem.isEmpty());
        // The form has separate messages for too short and too long, while the server answers both
        // with this one text. So only the verdict is compared with the form's, not the wording.
        if (!formProblem.isEmpty())
            QCOMPARE(answer.value("error").toString(), QString("密码需为 6-64 位"));
    }

    // Walks one account through its whole life on the real server: refused forms, registration, a
    // taken name, logout, a wrong password and a login. The steps build on each other, so their
    // order matters. takeLast() removes each toast as it is checked, so a step that shows none
    // cannot pass on an earlier one.
    void registerAndLoginThroughTheForms()
    {
        Screen screen(folder("forms"), m_server.baseUrl(), m_home.dataPaths());
        int wentBack = 0;
        connect(&screen.controller, &AccountController::goBack, this, [&] { ++wentBack; });
        const QString name = newName();

        // The address has no dot after the @, so the flow ends with a toast. The login with a
        // blank name ends the same way, and neither may leave a login behind.
        QCoro::waitFor(screen.controller.registerFlow(name, "ann@example", "secret1", "secret1"));
        QCOMPARE(screen.device.toasts.takeLast(), QString("请输入正确的邮箱"));
        QCoro::waitFor(screen.controller.loginFlow(" ", "x"));
        QCOMPARE(screen.device.toasts.takeLast(), QString("请输入用户名和密码"));
        QVERIFY(!screen.device.settings.loggedIn());

        // Name and address are typed with blanks around them, and the comparisons below expect the
        // trimmed forms in the settings.
        QCoro::waitFor(screen.controller.registerFlow(
            " " + name + " ", " ann@example.org ", "secret1", "secret1"));
        QCOMPARE(screen.device.toasts.takeLast(), QString("注册成功，已自动登录"));
        QVERIFY(screen.device.settings.loggedIn());
        QCOMPARE(screen.device.settings.accountUsername(), name);
        QCOMPARE(screen.device.settings.accountEmail(), QString("ann@example.org"));
        // The token must be in the store as well as in the settings object, or the login would be
        // lost at the next start.
        QCOMPARE(
            screen.device.store.getString("accountToken"), screen.device.settings.accountToken());
        // The two refused attempts must not have left the screen, so only the successful
        // registration counts.
        QCOMPARE(wentBack, 1);

        // The same name in other letter case is taken.
        QCoro::waitFor(
            screen.controller.registerFlow(name.toUpper(), "b@example.org", "secret1", "secret1"));
        QCOMPARE(screen.device.toasts.takeLast(), QString("用户名已被注册"));

        // The responder answers yes by default, so the logout goes ahead after its question.
        QCoro::waitFor(screen.controller.logoutFlow());
        QCOMPARE(screen.asked.takeLast(), QString("退出登录"));
        QCOMPARE(screen.device.toasts.takeLast(), QString("已退出登录"));
        QVERIFY(!screen.device.settings.loggedIn());
        // The keys have to be gone from the store, not just set to empty text.
        QVERIFY(!screen.device.store.contains("accountToken"));
        QVERIFY(!screen.device.store.contains("accountUsername"));

        QCoro::waitFor(screen.controller.loginFlow(name, "wrong-password"));
        QCOMPARE(screen.device.toasts.takeLast(), QString("用户名或密码错误"));
        // The name is trimmed for logging in too, and the greeting uses the trimmed form. The
        // failed attempt just before must not emit goBack, which is why the total at the end is 2:
        // one registration and one login.
        QCoro::waitFor(screen.controller.loginFlow(" " + name + " ", "secret1"));
        QCOMPARE(screen.device.toasts.takeLast(), "登录成功，欢迎回来 " + name);
        QVERIFY(screen.device.settings.loggedIn());
        QCOMPARE(wentBack, 2);
    }

    // Logging out must clear the login on the device even when the server cannot be told about it.
    void logoutClearsEvenWithoutServer()
    {
        // Listening on a port chosen by the system and closing it again gives an address where
        // connections are refused. That makes the request fail at once instead of waiting for a
        // timeout.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const QString address = QString("http://127.0.0.1:%1").arg(closed.serverPort());
        closed.close();
        Screen screen(folder("offline"), address, m_home.dataPaths());
        // The login is written directly, since there is no server here that could issue a token.
        QCoro::waitFor(screen.device.client->saveLogin("e@x.org", "tok", "ann"));
        QCoro::waitFor(screen.controller.logoutFlow());
        QVERIFY(!screen.device.settings.loggedIn());
        QCOMPARE(screen.device.toasts.takeLast(), QString("已退出登录"));
    }

    // `drop` ends the connection without an answer, so the status in such a row is never seen.
    // `error` is both the text in the client's result and, for failures, the toast the login form
    // shows.
    void responseRules_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("drop");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("ok");
        // When the body is not a JSON object, the client makes up its own message with the HTTP
        // status in it. The array row shows that valid JSON is not enough: "[1]" with status 200
        // is refused in the same way.
        QTest::newRow("500 with a page")
            << 500 << QByteArray("<html>oops</html>") << false << "服务器响应异常（500）" << false;
        QTest::newRow("JSON array")
            << 200 << QByteArray("[1]") << false << "服务器响应异常（200）" << false;
        // Once the body is an object it decides the outcome alone: the status 403 does not appear,
        // and the server's own text is passed on.
        QTest::newRow("object with an error status is the result")
            << 403 << QByteArray(R"({"ok":false,"error":"不行"})") << false << "不行" << false;
        QTest::newRow("object with 200")
            << 200 << QByteArray(R"({"ok":true})") << false << "" << true;
        QTest::newRow("dropped") << 200 << QByteArray() << true << "无法连接服务器，请检查网络"
                                 << false;
    }
    void responseRules()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, drop);
        QFETCH(QString, error);
        QFETCH(bool, ok);
        FakeHttpServer fake;
        QVERIFY(fake.listen());
        fake.setHandler([&](const FakeRequest &) {
            FakeResponse r = FakeResponse::json(body, status);
            r.drop = drop;
            return r;
        });
        Screen screen(folder("rules"), fake.baseUrl(), m_home.dataPaths());
        // The same answer is fetched twice: through the form, which produces the toast, and then
        // straight from the client, which hands back the result object.
        QCoro::waitFor(screen.controller.loginFlow("ann", "secret1"));
        const QJsonObject result = QCoro::waitFor(screen.device.client->login("ann", "secret1"));
        QCOMPARE(result.value("ok").toBool(), ok);
        QCOMPARE(result.value("error").toString(), error);
        // The successful row has no error text to look for, so the toast is compared for failures
        // only.
        if (!ok)
            QCOMPARE(screen.device.toasts.last(), error);
        // Two login requests have arrived by now; this is the one sent by the form.
        const FakeRequest sent = fake.requestsTo("/api/login").first();
        QCOMPARE(sent.header("content-type"), QByteArray("application/json"));
        const QJsonObject sentBody = QJsonDocument::fromJson(sent.body).object();
        QCOMPARE(sentBody.value("deviceId").toString(), screen.device.settings.deviceId());
        QVERIFY(sentBody.contains("platform"));
    }

    void bodiesKeepTheirMembersInOrder_data()
    {
        QTest::addColumn<bool>("registering");
        QTest::addColumn<QStringList>("members");
        QTest::newRow("register") << true
                                  << QStringList { "username", "password", "email", "deviceId",
                                         "deviceName", "platform" };
        // A login sends the same members as a registration except the email.
        QTest::newRow("login") << false
                               << QStringList { "username", "password", "deviceId", "deviceName",
                                      "platform" };
    }
    // Compares the member names of the request body in the order in which they were sent.
    void bodiesKeepTheirMembersInOrder()
    {
        QFETCH(bool, registering);
        QFETCH(QStringList, members);
        FakeHttpServer fake;
        QVERIFY(fake.listen());
        fake.setHandler([](const FakeRequest &) { return FakeResponse::json(R"({"ok":false})"); });
        Screen screen(folder("order"), fake.baseUrl(), m_home.dataPaths());
        if (registering)
            QCoro::waitFor(screen.device.client->registerAccount("ann", "secret1", "a@b.cn"));
        else
            QCoro::waitFor(screen.device.client->login("ann", "secret1"));
        // With exactly one request recorded, first() below is sure to be the one under test.
        QCOMPARE(fake.requests().size(), 1);
        // QJsonObject sorts its keys, so reading the body through it would hide the order on the
        // wire. The ordered parser keeps the members as they came.
        const auto body = Json::parseOrdered(fake.requests().first().body);
        QVERIFY(body && body->isMap());
        QStringList sent;
        for (auto it = body->toMap().constBegin(); it != body->toMap().constEnd(); ++it)
            sent.append(it.key().toString());
        QCOMPARE(sent, members);
    }

    // An answer to a request made with a token that a later login (or bind) replaced says
    // nothing about the token in use now; only an answer to the current one logs out.
    void revokedLogsOutOnlyTheLoginItAnswers()
    {
        FakeHttpServer fake;
        QVERIFY(fake.listen());
        fake.setHandler([](const FakeRequest &) {
            FakeResponse r = FakeResponse::json(
                R"({"ok":false,"code":"REVOKED","error":"该设备已被退出登录"})");
            // The delay holds the answer back long enough for the second login to be saved while
            // the first request is still open. Without it the answer could arrive first, and it
            // would then rightly log the device out.
            r.delayMs = 300;
            return r;
        });
        Screen screen(folder("stale"), fake.baseUrl(), m_home.dataPaths());
        QCoro::waitFor(screen.device.client->saveLogin("e@x.org", "first", "ann"));
        // While the list made with the first token is on its way, a new login replaces it.
        bool replaced = false;
        connect(&fake, &FakeHttpServer::requestReceived, this, [&](const FakeRequest &request) {
            // The flag and the header check limit the swap to the first request made with the old
            // token. Later requests must not save the login again, or the second half of the test
            // could not end logged out.
            if (!replaced && request.header("authorization") == "Bearer first") {
                replaced = true;
                QCoro::waitFor(screen.device.client->saveLogin("e@x.org", "second", "ann"));
            }
        });
        QCoro::waitFor(screen.controller.devicesFlow());
        QVERIFY(replaced);
        QVERIFY(screen.device.settings.loggedIn());
        QCOMPARE(screen.device.settings.accountToken(), QString("second"));
        // The outdated answer must not be announced either, or the user would read that the device
        // was logged out while it is not.
        QVERIFY(!screen.device.toasts.contains("该设备已被退出登录"));

        // The same answer to a request made with the second token logs out.
        QCoro::waitFor(screen.controller.devicesFlow());
        QVERIFY(!screen.device.settings.loggedIn());
        // The screen shows the longer text that asks for a new login, while the toast carries the
        // server's own message.
        QCOMPARE(screen.controller.devicesError(), QString("该设备已被退出登录，请重新登录"));
        QCOMPARE(screen.device.toasts.last(), QString("该设备已被退出登录"));
    }

    // "退出其它所有设备" counts the rows the screen shows: none while it shows an error.
    void logoutOthersCountsTheDevicesShown()
    {
        FakeHttpServer fake;
        QVERIFY(fake.listen());
        bool failing = false;
        // The handler reads `failing` by reference, so the test can switch the server between the
        // device list and an error from one request to the next.
        fake.setHandler([&](const FakeRequest &) {
            if (failing)
                return FakeResponse::json(R"({"ok":false,"error":"服务器忙"})", 503);
            return FakeResponse::json(R"({"ok":true,"current":1,"devices":[
                {"id":1,"name":"本机","current":true},{"id":2,"name":"甲"},{"id":3,"name":"乙"}]})");
        });
        Screen screen(folder("others"), fake.baseUrl(), m_home.dataPaths());
        QCoro::waitFor(screen.device.client->saveLogin("e@x.org", "tok", "ann"));
        QCoro::waitFor(screen.controller.devicesFlow());
        QCOMPARE(screen.controller.shownDevices().size(), 3);
        failing = true;
        // The earlier load left three devices. This failed load must keep them from being counted,
        // although the screen had shown them before.
        QCoro::waitFor(screen.controller.devicesFlow());
        QCOMPARE(screen.controller.devicesError(), QString("服务器忙"));
        // With the answer set to no, the last flow stops at its question, so nothing needs to be
        // scripted for the logout request itself.
        screen.answer = false;
        QCoro::waitFor(screen.controller.revokeOthersFlow());
        QCOMPARE(screen.device.toasts.takeLast(), QString("没有其它已登录设备"));
        // With no rows shown there is nothing to confirm: the flow gives its toast without asking
        // first.
        QVERIFY(screen.asked.isEmpty());
        failing = false;
        QCoro::waitFor(screen.controller.devicesFlow());
        QCoro::waitFor(screen.controller.revokeOthersFlow());
        // After a good load two of the three devices are not the current one, so this time the
        // question comes up. It is also the only question of the whole test.
        QCOMPARE(screen.asked, QStringList { "退出其它设备" });
    }

    // The answer has a token but no user data. The typed name then becomes the account name, and
    // the email stays empty.
    void loginWithoutUserKeepsTypedName()
    {
        FakeHttpServer fake;
        QVERIFY(fake.listen());
        fake.setHandler(
            [](const FakeRequest &) { return FakeResponse::json(R"({"ok":true,"token":"t0k"})"); });
        Screen screen(folder("nouser"), fake.baseUrl(), m_home.dataPaths());
        QCoro::waitFor(screen.controller.loginFlow("ann", "secret1"));
        QCOMPARE(screen.device.settings.accountUsername(), QString("ann"));
        QCOMPARE(screen.device.settings.accountEmail(), QString());
        QCOMPARE(screen.device.settings.accountToken(), QString("t0k"));
    }

    void unboundTokenIsBoundOnFirstDevicesLoad()
    {
        FakeHttpServer fake;
        QVERIFY(fake.listen());
        // The answers depend on the token. With "old" the list is empty and `current` is null,
        // which marks a login not yet tied to a device; the bind request hands out "new"; with
        // "new" the list has one device. That row can only be on the screen if the flow stored the
        // new token and then asked for the list again.
        fake.setHandler([&](const FakeRequest &request) {
            const bool bound = request.header("authorization") == "Bearer new";
            if (request.path == "/api/devices/bind")
                return FakeResponse::json(R"({"ok":true,"token":"new"})");
            if (bound)
                return FakeResponse::json(
                    R"({"ok":true,"current":7,"devices":[{"id":7,"name":"本机","platform":"linux","lastSeenAt":"2020-01-01 00:00:00","current":true}]})");
            return FakeResponse::json(R"({"ok":true,"current":null,"devices":[]})");
        });
        Screen screen(folder("bind"), fake.baseUrl(), m_home.dataPaths());
        QCoro::waitFor(screen.device.client->saveLogin("e@x.org", "old", "ann"));
        QCoro::waitFor(screen.controller.devicesFlow());
        QCOMPARE(screen.device.settings.accountToken(), QString("new"));
        // The bind answer holds only a token, so the account name has to survive the change of
        // token.
        QCOMPARE(screen.device.settings.accountUsername(), QString("ann"));
        QCOMPARE(screen.controller.devices().size(), 1);
        QVERIFY(screen.controller.devices().first().toMap().value("current").toBool());
        const QJsonObject block
            = QJsonDocument::fromJson(fake.requestsTo("/api/devices/bind").first().body).object();
        QCOMPARE(block.value("deviceName").toString(), screen.device.settings.deviceName());
    }

    void devicesFlowWithRevocation()
    {
        // A creates the account, and B and C log in to it, which gives the server three devices
        // for one user. Each Screen has its own settings folder and so its own token, although
        // they all use the same data paths.
        const QString name = newName();
        Screen a(folder("deviceA"), m_server.baseUrl(), m_home.dataPaths());
        Screen b(folder("deviceB"), m_server.baseUrl(), m_home.dataPaths());
        Screen c(folder("deviceC"), m_server.baseUrl(), m_home.dataPaths());
        QVERIFY(a.device.signIn(name, "secret1"));
        QVERIFY(b.device.signIn(name, "secret1", true));
        QVERIFY(c.device.signIn(name, "secret1", true));

        // Bind answers without a new token: the login stays as it is.
        const QString tokenBefore = a.device.settings.accountToken();
        const QJsonObject bound = QCoro::waitFor(a.device.client->bindDevice());
        QVERIFY(bound.value("ok").toBool());
        QCOMPARE(a.device.settings.accountToken(), tokenBefore);

        QCoro::waitFor(a.controller.devicesFlow());
        QCOMPARE(a.controller.devicesError(), QString());
        const QVariantList rows = a.controller.devices();
        QCOMPARE(rows.size(), 3);
        // The rows are found by their content, because the test does not rely on the order of the
        // list. An index still at -1 after the loop means that the row was missing.
        int currentRow = -1;
        int bRow = -1;
        for (int i = 0; i < rows.size(); ++i) {
            const QVariantMap row = rows[i].toMap();
            if (row.value("current").toBool())
                currentRow = i;
            else if (row.value("name").toString() == b.device.settings.deviceName())
                bRow = i;
            QCOMPARE(row.value("icon").toString(), QString("computer"));
            // All three devices signed in moments ago, so each row must show its activity on a
            // second line and call it just now.
            QVERIFY2(row.value("detail").toString().contains("\n最近活跃：")
                    && row.value("detail").toString().contains("（刚刚）"),
                qPrintable(row.value("detail").toString()));
        }
        QVERIFY(currentRow >= 0);
        QVERIFY(bRow >= 0);

        // revokeFlow takes an index into the rows shown, so `bRow` is valid only until the list
        // changes. The flow itself brings the list from three rows down to two.
        QCoro::waitFor(a.controller.revokeFlow(bRow));
        QCOMPARE(a.asked.takeLast(), QString("退出该设备"));
        QCOMPARE(a.device.toasts.takeLast(), "已退出「" + b.device.settings.deviceName() + "」");
        QCOMPARE(a.controller.devices().size(), 2);

        // The logged-out device sees "REVOKED" at its next request and logs out locally.
        QCoro::waitFor(b.controller.devicesFlow());
        QVERIFY(!b.device.settings.loggedIn());
        QCOMPARE(b.controller.devicesError(), QString("该设备已被退出登录，请重新登录"));
        QCOMPARE(b.controller.devices().size(), 0);
        // Comparing the whole list shows that B got a single toast, not one from the client and
        // another from the screen.
        QCOMPARE(b.device.toasts, QStringList { "该设备已被退出登录，请重新登录" });

        // All others: C goes, A stays.
        QCoro::waitFor(a.controller.revokeOthersFlow());
        // Two rows are left, A and C, and the current device is not counted, so the number is 1.
        QCOMPARE(a.device.toasts.takeLast(), QString("已退出 1 台设备"));
        QCOMPARE(a.controller.devices().size(), 1);
        QCoro::waitFor(a.controller.revokeOthersFlow());
        QCOMPARE(a.device.toasts.takeLast(), QString("没有其它已登录设备"));
        // C's client is asked directly, which gives the raw answer with its code instead of the
        // screen's handling of it.
        const QJsonObject cList = QCoro::waitFor(c.device.client->listDevices());
        QCOMPARE(cList.value("code").toString(), QString("REVOKED"));

        // Logging out the current device leaves the screen.
        int left = 0;
        connect(&a.controller, &AccountController::devicesGoBack, this, [&] { ++left; });
        // Only A's own row is left, at index 0. For the current device the same flow asks a
        // different question, ends the local login and closes the devices screen.
        QCoro::waitFor(a.controller.revokeFlow(0));
        QCOMPARE(a.asked.takeLast(), QString("退出当前设备"));
        QCOMPARE(a.device.toasts.takeLast(), QString("已退出登录"));
        QVERIFY(!a.device.settings.loggedIn());
        QCOMPARE(left, 1);
    }

    // "*" stands for a time `secondsAgo` before now, which the test works out itself; other texts
    // are passed on as they are. In the last row "date" is replaced by the real date.
    void lastSeen_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("secondsAgo");
        QTest::addColumn<QString>("relative");
        QTest::newRow("missing") << "" << 0 << "-";
        QTest::newRow("unreadable") << "gestern" << 0 << "gestern";
        QTest::newRow("now") << "*" << 20 << "刚刚";
        // Each of these rows sits just above a whole number of its unit, as high as that unit is
        // expected to go. Here 59 * 60 + 5 = 3545 seconds is 59 full minutes and still below an
        // hour; in the next row 23 * 3600 + 5 = 82805 seconds is 23 full hours and still below a
        // day.
        QTest::newRow("minutes") << "*" << 59 * 60 + 5 << "59 分钟前";
        QTest::newRow("hours") << "*" << 23 * 3600 + 5 << "23 小时前";
        QTest::newRow("days") << "*" << 29 * 86400 + 5 << "29 天前";
        QTest::newRow("45 days: the date twice") << "*" << 45 * 86400 << "date";
    }
    void lastSeen()
    {
        QFETCH(QString, text);
        QFETCH(int, secondsAgo);
        QFETCH(QString, relative);
        // The clock is read once and handed to lastSeenText, so a slow run cannot push a row over
        // to the next unit.
        const QDateTime now = QDateTime::currentDateTime();
        const QDateTime seen = now.addSecs(-secondsAgo).toUTC();
        // The text is in UTC but carries no zone, so lastSeenText has to know that. The expected
        // value below is in local time, and on a machine outside UTC a missing conversion would
        // show up.
        if (text == "*")
            text = seen.toString("yyyy-MM-dd hh:mm:ss");
        const QString shown = AccountRules::lastSeenText(text, now);
        // These two texts hold no time, so the result is compared alone, without a local time in
        // front of it.
        if (text.isEmpty() || text == "gestern") {
            QCOMPARE(shown, relative);
            return;
        }
        const QString local = seen.toLocalTime().toString("yyyy-MM-dd HH:mm");
        // The date must come from the local time as well, since around midnight the UTC date can
        // be a different day.
        if (relative == "date")
            relative = seen.toLocalTime().toString("yyyy-MM-dd");
        QCOMPARE(shown, local + "（" + relative + "）");
    }

    void deviceIcon_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("icon");
        QTest::newRow("android") << "Android 14"
                                 << "phone";
        QTest::newRow("ios") << "iOS 17"
                             << "phone";
        QTest::newRow("linux") << "linux · Debian 12"
                               << "computer";
        QTest::newRow("windows") << "Windows 11"
                                 << "computer";
        // A platform that is not recognised, or is empty, gets the general icon and not an error.
        QTest::newRow("other") << "toaster"
                               << "devices";
        QTest::newRow("empty") << ""
                               << "devices";
    }
    void deviceIcon()
    {
        QFETCH(QString, platform);
        QFETCH(QString, icon);
        QCOMPARE(AccountRules::deviceIcon(platform), icon);
    }

    // Runs the avatar flow through a first picture, a replacement, an unreadable file and the
    // deletion, in that order, all on the same avatar file.
    void avatarIsCroppedToCentredSquare()
    {
        Screen screen(folder("avatar"), m_server.baseUrl(), m_home.dataPaths());
        QImage wide(300, 100, QImage::Format_RGB32);
        wide.fill(Qt::red);
        // The picture is 300 wide and 100 high, so the centred square starts at (300 - 100) / 2 =
        // 100 and ends at column 199. Exactly those columns are blue. A crop that is off by one
        // pixel would bring red into one of the two corners checked below.
        for (int x = 100; x < 200; ++x)
            for (int y = 0; y < 100; ++y)
                wide.setPixelColor(x, y, Qt::blue);
        const QString source = m_home.path() + "/wide.png";
        QVERIFY(wide.save(source));
        screen.picked = { source };
        QCoro::waitFor(screen.controller.avatarFlow());
        QCOMPARE(screen.device.toasts.takeLast(), QString("头像已更新"));
        const QImage saved(m_home.dataPaths().accountAvatarFile());
        QCOMPARE(saved.size(), QSize(100, 100));
        QCOMPARE(saved.pixelColor(0, 0), QColor(Qt::blue));
        QCOMPARE(saved.pixelColor(99, 99), QColor(Qt::blue));
        const QString first = screen.controller.avatar();
        QVERIFY(!first.isEmpty());

        // A new pick gets an address of its own, so no view keeps the old picture.
        QImage other(50, 50, QImage::Format_RGB32);
        other.fill(Qt::green);
        // The new picture overwrites the same source file, so the different address expected below
        // cannot come from a different file name.
        QVERIFY(other.save(source));
        int changed = 0;
        connect(&screen.controller, &AccountController::avatarChanged, this, [&] { ++changed; });
        QCoro::waitFor(screen.controller.avatarFlow());
        QCOMPARE(changed, 1);
        QVERIFY(screen.controller.avatar() != first);
        // The address is a URL, so it is turned back into a path to check that it leads to the new
        // picture and not the old one.
        QCOMPARE(QImage(QUrl(screen.controller.avatar()).toLocalFile()).pixelColor(0, 0),
            QColor(Qt::green));

        TestHome::writeFile(m_home.path() + "/broken.png", "not a picture");
        screen.picked = { m_home.path() + "/broken.png" };
        QCoro::waitFor(screen.controller.avatarFlow());
        // Only the start of the toast is compared, because the reason that follows it is not fixed
        // here.
        QVERIFY(screen.device.toasts.takeLast().startsWith("设置头像失败："));

        QCoro::waitFor(screen.controller.deleteAvatarFlow());
        QCOMPARE(screen.device.toasts.takeLast(), QString("头像已删除"));
        QVERIFY(screen.controller.avatar().isEmpty());
    }
};

// QTEST_MAIN supplies the application object that the network classes and the event loops inside
// waitFor need. The class with Q_OBJECT is defined in a .cpp file, so its moc output has to be
// included after it.
QTEST_MAIN(AccountClientTest)
#include "tst_accountclient.moc"
