// Accounts, logins, tokens and devices.
#include "serverapitest.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

#include <future>
#include <set>

using namespace Qt::StringLiterals;

namespace {

// The tests compare these texts exactly, so a change to the server's wording has to be repeated
// here.
const QString formatError = u"请求格式错误"_s;
const QString nameRule = u"用户名需为 3-20 位字母、数字、下划线或中文"_s;
const QString emailRule = u"请输入正确的邮箱"_s;
const QString passwordRule = u"密码需为 6-64 位"_s;
const QString credentialsMissing = u"请输入用户名和密码"_s;
const QString deviceRule = u"设备信息无效"_s;
const QString wrongLogin = u"用户名或密码错误"_s;
// An answer with this text also carries the code "REVOKED"; the two texts after it come without a
// code. Several tests below depend on that difference.
const QString revokedText = u"该设备已被退出登录，请重新登录"_s;
const QString expiredText = u"登录已失效，请重新登录"_s;
const QString notLoggedIn = u"请先登录账号"_s;

// The device id is built from the name, so "abc" registers from "dev-abc" and different names get
// different devices.
QJsonObject registerBody(const QString &name, const QString &password, const QString &email)
{
    return credentials(name, password, deviceBlock(u"dev-"_s + name, u"PC"_s, u"Linux"_s), email);
}

// A refused request or a missing list gives an empty array, which shows up in the caller's size
// check.
QJsonArray devicesOf(const ApiClient &api, const QString &token)
{
    return api.get("/api/devices", token).json.value(u"devices"_s).toArray();
}

} // namespace

void ServerApiTest::registerAndLogin()
{
    const QString name = newName(u"Mixed_Case"_s);
    const Reply reg
        = m_api.post("/api/register", registerBody(name, u"open-sesame"_s, u"mc@example.org"_s));
    QCOMPARE(reg.status, 200);
    QVERIFY(reg.ok());
    // The length is fixed: the login below expects the same 43, and tokenRequired_data builds its
    // unknown token with it.
    QCOMPARE(reg.json.value(u"token"_s).toString().size(), 43);
    // Compares the whole object, so an extra field in the answer would fail here too.
    QCOMPARE(reg.json.value(u"user"_s).toObject(),
        (QJsonObject { { u"username"_s, name }, { u"email"_s, u"mc@example.org"_s } }));

    // The name is one account whatever the case of its letters.
    const Reply again = m_api.post(
        "/api/register", registerBody(name.toLower(), u"other-pass"_s, u"x@example.org"_s));
    // Password and e-mail differ from the first call, so only the name can cause the conflict.
    QCOMPARE(again.status, 409);
    QCOMPARE(again.error(), u"用户名已被注册"_s);
    QVERIFY(!again.ok());

    // Logs in with the name in capitals and from a second device, using the password of the first
    // registration; this also shows that the refused one did not change it.
    const Reply in = m_api.post("/api/login",
        credentials(
            name.toUpper(), u"open-sesame"_s, deviceBlock(u"phone"_s, u"手机"_s, u"Android"_s)));
    QCOMPARE(in.status, 200);
    QVERIFY(in.ok());
    const QString token = in.json.value(u"token"_s).toString();
    QCOMPARE(token.size(), 43);
    // The login must issue a token of its own and not hand out the one from registration again.
    QVERIFY(token != reg.json.value(u"token"_s).toString());
    // The answer carries the name as it was registered, not as it was typed at this login.
    QCOMPARE(in.json.value(u"user"_s).toObject().value(u"username"_s).toString(), name);
    QCOMPARE(in.json.value(u"user"_s).toObject().value(u"email"_s).toString(), u"mc@example.org"_s);
    QCOMPARE(m_api.get("/api/devices", token).status, 200);
}

// Each row spoils one field and keeps the others valid, so the expected text can only come from
// that field. The values just inside the limits are in registerAccepted_data.
void ServerApiTest::registerRefused_data()
{
    QTest::addColumn<QJsonObject>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");
    const QString email = u"ok@example.org"_s;
    // An empty name or password is reported as missing, not as breaking the length rule, so the
    // server has to test for emptiness first.
    QTest::newRow("empty user name")
        << registerBody(u""_s, u"secret1"_s, email) << 400 << credentialsMissing;
    QTest::newRow("empty password")
        << registerBody(u"someone"_s, u""_s, email) << 400 << credentialsMissing;
    // Two and 21 characters lie just outside the allowed 3 to 20.
    QTest::newRow("two characters")
        << registerBody(u"ab"_s, u"secret1"_s, email) << 400 << nameRule;
    QTest::newRow("21 characters")
        << registerBody(QString(21, u'a'), u"secret1"_s, email) << 400 << nameRule;
    QTest::newRow("a space") << registerBody(u"ab cd"_s, u"secret1"_s, email) << 400 << nameRule;
    QTest::newRow("a hyphen") << registerBody(u"ab-cd"_s, u"secret1"_s, email) << 400 << nameRule;
    // The name has four characters, or five UTF-16 units as the emoji takes two. Either count is
    // within 3 to 20, so the refusal must come from the kind of character.
    QTest::newRow("an emoji") << registerBody(u"ab\U0001F600c"_s, u"secret1"_s, email) << 400
                              << nameRule;
    // Unicode counts these as letters, so a general test for letters would let them through; the
    // rule allows plain ones and Chinese characters only.
    QTest::newRow("full-width letters")
        << registerBody(u"ＡＢＣ"_s, u"secret1"_s, email) << 400 << nameRule;
    // These rows pin down the form: one @, no spaces, and a dot after the @ with text on both
    // sides of it.
    QTest::newRow("e-mail without a dot after @")
        << registerBody(u"someone"_s, u"secret1"_s, u"a@b"_s) << 400 << emailRule;
    QTest::newRow("e-mail dot right after @")
        << registerBody(u"someone"_s, u"secret1"_s, u"a@.cn"_s) << 400 << emailRule;
    QTest::newRow("e-mail ends in a dot")
        << registerBody(u"someone"_s, u"secret1"_s, u"a@b."_s) << 400 << emailRule;
    QTest::newRow("e-mail with a space")
        << registerBody(u"someone"_s, u"secret1"_s, u"a b@c.d"_s) << 400 << emailRule;
    QTest::newRow("e-mail with two @")
        << registerBody(u"someone"_s, u"secret1"_s, u"a@b@c.d"_s) << 400 << emailRule;
    // Unlike the name and the password, an absent e-mail gets the e-mail rule's text and not the
    // one about missing credentials.
    QTest::newRow("e-mail missing")
        << registerBody(u"someone"_s, u"secret1"_s, u""_s) << 400 << emailRule;
    // Five and 65 characters lie just outside the allowed 6 to 64.
    QTest::newRow("password of 5")
        << registerBody(u"someone"_s, u"12345"_s, email) << 400 << passwordRule;
    QTest::newRow("password of 65")
        << registerBody(u"someone"_s, QString(65, u'p'), email) << 400 << passwordRule;
    // insert() overwrites the valid value. A user name of the wrong JSON type is a format error,
    // not a broken name rule.
    QJsonObject numberName = registerBody(u"someone"_s, u"secret1"_s, email);
    numberName.insert(u"username"_s, 12345);
    QTest::newRow("user name a number") << numberName << 400 << formatError;
    QJsonObject longDevice = registerBody(u"someone"_s, u"secret1"_s, email);
    // The device fields have one text for every fault: too long, the wrong type or a control
    // character. A number as device id therefore does not give the format error that a number as
    // user name does.
    longDevice.insert(u"deviceName"_s, QString(129, u'x'));
    QTest::newRow("device name of 129") << longDevice << 400 << deviceRule;
    QJsonObject numberDevice = registerBody(u"someone"_s, u"secret1"_s, email);
    numberDevice.insert(u"deviceId"_s, 7);
    QTest::newRow("device id a number") << numberDevice << 400 << deviceRule;
    QJsonObject controlPlatform = registerBody(u"someone"_s, u"secret1"_s, email);
    controlPlatform.insert(u"platform"_s, u"Linux\n"_s);
    QTest::newRow("platform with a line break") << controlPlatform << 400 << deviceRule;
}

// Runs once per row of registerRefused_data; the names and types fetched here must match the
// columns declared there.
void ServerApiTest::registerRefused()
{
    QFETCH(QJsonObject, body);
    QFETCH(int, status);
    QFETCH(QString, error);
    const Reply r = m_api.post("/api/register", body);
    QCOMPARE(r.status, status);
    QVERIFY(r.isJsonObject);
    // Compared with a JSON false, so a missing "ok" fails as well; toBool() would turn it into
    // false and hide that.
    QCOMPARE(r.json.value(u"ok"_s), QJsonValue(false));
    QCOMPARE(r.error(), error);
    // A refused registration must not hand out a login.
    QVERIFY(!r.json.contains(u"token"_s));
}

// The names are sent as written, so each can be registered only once per database. A new row must
// not repeat a name used elsewhere, not even in other letter case, or it would get 409.
void ServerApiTest::registerAccepted_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("email");
    // Chinese characters, an underscore and a digit together cover three of the four kinds a name
    // may contain.
    QTest::newRow("CJK name") << u"老师的学生_1"_s << u"secret1"_s << u"t@example.org"_s;
    QTest::newRow("three characters") << u"abc"_s << u"secret1"_s << u"t@example.org"_s;
    // One letter and 19 digits make exactly the 20 allowed.
    QTest::newRow("twenty characters")
        << u"A2345678901234567890"_s << u"secret1"_s << u"t@example.org"_s;
    QTest::newRow("password of six CJK characters")
        << u"cjk_password"_s << u"密码密码密码"_s << u"t@example.org"_s;
    QTest::newRow("password of 64")
        << u"long_password"_s << QString(64, u'p') << u"t@example.org"_s;
    // One character in each of the three places is enough; the refused rows show that leaving out
    // the second or the third is not.
    QTest::newRow("shortest e-mail") << u"short_mail"_s << u"secret1"_s << u"a@b.c"_s;
}

void ServerApiTest::registerAccepted()
{
    QFETCH(QString, name);
    QFETCH(QString, password);
    QFETCH(QString, email);
    const Reply r = m_api.post("/api/register", registerBody(name, password, email));
    QCOMPARE(r.status, 200);
    QVERIFY(r.ok());
    QCOMPARE(r.json.value(u"user"_s).toObject().value(u"username"_s).toString(), name);
    // Uses the token, which shows that the account was stored and not merely confirmed.
    QCOMPARE(m_api.get("/api/devices", r.json.value(u"token"_s).toString()).status, 200);
}

// The rows contain the fixture account's name, so that account must exist before this function
// runs.
void ServerApiTest::loginRefused_data()
{
    QTest::addColumn<QJsonObject>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");
    const QJsonObject device = deviceBlock(u"d"_s, u"D"_s, u"Linux"_s);
    // A wrong password and an unknown name give the same status and text, so the answer does not
    // tell whether a name is registered.
    QTest::newRow("wrong password")
        << credentials(m_fixture.username, u"not-the-password"_s, device) << 401 << wrongLogin;
    QTest::newRow("unknown user") << credentials(u"nobody_here"_s, u"whatever1"_s, device) << 401
                                  << wrongLogin;
    QTest::newRow("empty password")
        << credentials(m_fixture.username, u""_s, device) << 400 << credentialsMissing;
    // The key is removed altogether, and the result must be the same as for an empty value.
    QJsonObject noName = credentials(u""_s, u"whatever1"_s, device);
    noName.remove(u"username"_s);
    QTest::newRow("no user name") << noName << 400 << credentialsMissing;
    // A value of the wrong type is a format error, while an absent or empty one counts as missing.
    QJsonObject numberPassword = credentials(m_fixture.username, u""_s, device);
    numberPassword.insert(u"password"_s, 123456);
    QTest::newRow("password a number") << numberPassword << 400 << formatError;
}

void ServerApiTest::loginRefused()
{
    QFETCH(QJsonObject, body);
    QFETCH(int, status);
    QFETCH(QString, error);
    const Reply r = m_api.post("/api/login", body);
    QCOMPARE(r.status, status);
    QCOMPARE(r.json.value(u"ok"_s), QJsonValue(false));
    QCOMPARE(r.error(), error);
    // The error texts alone would not reveal a token sent along with a refusal.
    QVERIFY(!r.json.contains(u"token"_s));
}

// Pairs each of four paths with each of seven bodies, 28 rows in all. The expected answer is the
// same everywhere, so it is written in the test and has no column.
void ServerApiTest::malformedBodies_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("withToken");
    QTest::addColumn<QByteArray>("body");
    // The flag says which paths need a login. Without a token those would answer 401 before their
    // body is looked at.
    const QList<QPair<QByteArray, bool>> paths { { "/api/register", false },
        { "/api/login", false }, { "/api/devices/bind", true }, { "/api/devices/revoke", true } };
    // The array and the string are valid JSON but not objects. "{} x" begins with a complete
    // object, so it is accepted by a parser that stops after the first value.
    const QList<QPair<const char *, QByteArray>> bodies { { "not JSON", "{bad" },
        { "a JSON array", "[]" }, { "a JSON string", "\"x\"" }, { "empty", "" },
        { "cut short", "{\"username\":" }, { "invalid UTF-8", "{\"username\":\"\xff\xfe\"}" },
        { "trailing garbage", "{} x" } };
    // Row names join both parts, as in "/api/login, cut short", so a failure names the exact pair.
    for (const auto &[path, withToken] : paths) {
        for (const auto &[what, body] : bodies)
            QTest::addRow("%s, %s", path.constData(), what) << path << withToken << body;
    }
}

void ServerApiTest::malformedBodies()
{
    QFETCH(QByteArray, path);
    QFETCH(bool, withToken);
    QFETCH(QByteArray, body);
    const Reply r
        = m_api.postBytes(path.toStdString(), body, withToken ? m_fixture.token : QString());
    QCOMPARE(r.status, 400);
    QVERIFY(r.isJsonObject);
    QCOMPARE(r.json.value(u"ok"_s), QJsonValue(false));
    QCOMPARE(r.error(), formatError);
    // The fixture's device is still there: a refused body changed nothing.
    QCOMPARE(m_api.get("/api/devices", m_fixture.token).status, 200);
}

// Pairs seven paths with five headers, 35 rows in all, so a new path that needs a login gets every
// header case from one more entry here.
void ServerApiTest::tokenRequired_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("authorization");
    QTest::addColumn<QString>("error");
    // The download row expects 401 whether or not such a file exists: the login comes before the
    // question of what is stored.
    const QList<QPair<QByteArray, QByteArray>> paths { { "GET", "/api/devices" },
        { "POST", "/api/devices/bind" }, { "POST", "/api/devices/revoke" },
        { "POST", "/api/logout" }, { "GET", "/api/uploads" }, { "POST", "/api/upload" },
        { "GET", "/api/download/wrenlet_20240101000000_00000000.zip" } };
    // The text depends on whether a token was sent. No header, another scheme or "Bearer " with
    // nothing after it mean not logged in; a token that is malformed or unknown is treated like
    // one that has run out.
    const QList<std::tuple<const char *, QByteArray, QString>> headers {
        { "no header", "", notLoggedIn },
        { "not a bearer", "Basic dXNlcjpwYXNz", notLoggedIn },
        { "bearer without token", "Bearer ", notLoggedIn },
        { "malformed token", "Bearer abc", expiredText },
        { "unknown token", "Bearer " + QByteArray(43, 'A'), expiredText },
    };
    for (const auto &[method, path] : paths) {
        for (const auto &[what, header, error] : headers)
            QTest::addRow("%s %s, %s", method.constData(), path.constData(), what)
                << method << path << header << error;
    }
}

void ServerApiTest::tokenRequired()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, authorization);
    QFETCH(QString, error);
    // The upload path takes raw bytes, the other POST paths share one JSON body. The length 4 is
    // given explicitly, so the byte array does not depend on where the text ends.
    const Reply r = method == "GET"
        ? m_api.getWithAuthorization(path.toStdString(), authorization.toStdString())
        : m_api.postWithAuthorization(path.toStdString(), authorization.toStdString(),
            path == "/api/upload" ? QByteArray("PK\x05\x06", 4) : QByteArray("{\"all\":true}"),
            path == "/api/upload" ? "application/octet-stream" : "application/json");
    QCOMPARE(r.status, 401);
    QVERIFY(r.isJsonObject);
    QCOMPARE(r.json.value(u"ok"_s), QJsonValue(false));
    QCOMPARE(r.error(), error);
    // The code is kept for devices that were logged out on purpose; a client could not tell the
    // cases apart if it appeared here.
    QVERIFY(!r.json.contains(u"code"_s));
    // Nothing was logged out by the refused call.
    QCOMPARE(m_api.get("/api/devices", m_fixture.token).status, 200);
}

// Uses an account of its own, so the number of devices is known exactly.
void ServerApiTest::deviceList()
{
    const QString name = newName();
    const Reply reg = m_api.post("/api/register",
        credentials(name, u"secret12"_s, deviceBlock(u"pc-1"_s, u"书房电脑"_s, u"Linux 6.1"_s),
            u"d@example.org"_s));
    QVERIFY(reg.ok());
    const QString pcToken = reg.json.value(u"token"_s).toString();
    // A device without a name: the entry leaves "name" out.
    const Reply phone = m_api.post("/api/login",
        credentials(name, u"secret12"_s, deviceBlock(u"phone-1"_s, u""_s, u"Android 14"_s)));
    QVERIFY(phone.ok());
    const QString phoneToken = phone.json.value(u"token"_s).toString();

    const Reply fromPc = m_api.get("/api/devices", pcToken);
    QCOMPARE(fromPc.status, 200);
    QVERIFY(fromPc.ok());
    // One row from the registration and one from the phone's login.
    const QJsonArray devices = fromPc.json.value(u"devices"_s).toArray();
    QCOMPARE(devices.size(), 2);
    const qint64 current = fromPc.json.value(u"current"_s).toInteger();
    // The times carry no zone, so the form alone cannot show that they are UTC; the clock
    // comparison below does that.
    static const QRegularExpression utcForm(u"^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"_s);
    // Counted in the loop and checked after it, since the checks inside would also pass if no row
    // were marked as current.
    int currentRows = 0;
    for (const QJsonValue &v : devices) {
        const QJsonObject d = v.toObject();
        QVERIFY(d.value(u"id"_s).isDouble());
        const QString seen = d.value(u"lastSeenAt"_s).toString();
        QVERIFY2(utcForm.match(seen).hasMatch(), qPrintable(seen));
        // UTC: within minutes of the test's own UTC clock.
        QDateTime asUtc = QDateTime::fromString(seen, u"yyyy-MM-dd HH:mm:ss"_s);
        // fromString reads the digits as local time; this keeps the digits and only changes their
        // meaning to UTC. A server writing local time eight hours off would differ by 28800 s, far
        // beyond the 600 allowed.
        asUtc.setTimeSpec(Qt::UTC);
        QVERIFY2(qAbs(asUtc.secsTo(QDateTime::currentDateTimeUtc())) < 600, qPrintable(seen));
        if (d.value(u"current"_s).toBool()) {
            ++currentRows;
            QCOMPARE(d.value(u"id"_s).toInteger(), current);
            QCOMPARE(d.value(u"name"_s).toString(), u"书房电脑"_s);
            QCOMPARE(d.value(u"platform"_s).toString(), u"Linux 6.1"_s);
        } else {
            // The other row must say false outright and not just leave the field out.
            QCOMPARE(d.value(u"current"_s), QJsonValue(false));
            QVERIFY(!d.contains(u"name"_s));
            QCOMPARE(d.value(u"platform"_s).toString(), u"Android 14"_s);
        }
    }
    QCOMPARE(currentRows, 1);
    const Reply fromPhone = m_api.get("/api/devices", phoneToken);
    // "current" depends on who asks: the same list seen from the phone points to the phone's row.
    QVERIFY(fromPhone.json.value(u"current"_s).toInteger() != current);
}

// A device is recognised by the id the client sends. Two logins as "tablet" share one row, and the
// later token takes the place of the earlier.
void ServerApiTest::loginFromSameDeviceReplacesItsToken()
{
    bool ok = false;
    const Session account = registerAccount(m_api, &ok);
    QVERIFY(ok);
    const Session first = login(m_api, account, u"tablet"_s, &ok);
    QVERIFY(ok);
    const Session second = login(m_api, account, u"tablet"_s, &ok);
    QVERIFY(ok);
    QCOMPARE(second.deviceId, first.deviceId);
    // The registering device and the tablet; the second login added no row.
    QCOMPARE(devicesOf(m_api, account.token).size(), 2);
    // The device's earlier token was replaced, not revoked by anyone: no "REVOKED".
    const Reply old = m_api.get("/api/devices", first.token);
    QCOMPARE(old.status, 401);
    QCOMPARE(old.error(), expiredText);
    QVERIFY(!old.json.contains(u"code"_s));
    QCOMPARE(m_api.get("/api/devices", second.token).status, 200);
}

// Covers the two uses of bind: giving the caller's own device a new name, and changing its id to
// one that another row already has.
void ServerApiTest::bindDevice()
{
    bool ok = false;
    const Session account = registerAccount(m_api, &ok, u"laptop-old-id"_s);
    QVERIFY(ok);
    const Session other = login(m_api, account, u"laptop-new-id"_s, &ok);
    QVERIFY(ok);

    const Reply rename = m_api.post("/api/devices/bind",
        deviceBlock(u"laptop-old-id"_s, u"新名字"_s, u"Windows 11"_s), account.token);
    QCOMPARE(rename.status, 200);
    QVERIFY(rename.ok());
    // The row's number stays the same, so a rename does not create a device.
    QCOMPARE(rename.json.value(u"current"_s).toInteger(), account.deviceId);
    // No replacement token: the caller keeps using its own.
    QVERIFY(!rename.json.contains(u"token"_s));
    const Reply list = m_api.get("/api/devices", account.token);
    // Without this flag the test would pass if the device were missing from the list, as the
    // checks inside the loop would never run.
    bool found = false;
    for (const QJsonValue &v : list.json.value(u"devices"_s).toArray()) {
        if (v.toObject().value(u"id"_s).toInteger() == account.deviceId) {
            found = true;
            QCOMPARE(v.toObject().value(u"name"_s).toString(), u"新名字"_s);
            QCOMPARE(v.toObject().value(u"platform"_s).toString(), u"Windows 11"_s);
        }
    }
    QVERIFY(found);

    // Binding to the id another row of the account holds folds that row into the caller's.
    const Reply fold = m_api.post("/api/devices/bind",
        deviceBlock(u"laptop-new-id"_s, u"同一台"_s, u"Windows 11"_s), account.token);
    QVERIFY(fold.ok());
    const QJsonArray after = devicesOf(m_api, account.token);
    // Two rows become one, and the one that stays is the caller's, with its number and its token.
    QCOMPARE(after.size(), 1);
    QCOMPARE(after.first().toObject().value(u"id"_s).toInteger(), account.deviceId);
    // The token of the row that was folded in stops working with it.
    QCOMPARE(m_api.get("/api/devices", other.token).status, 401);

    // A single field of the wrong type is enough for a refusal, even with the other device fields
    // absent.
    const Reply wrongType
        = m_api.post("/api/devices/bind", QJsonObject { { u"deviceName"_s, 5 } }, account.token);
    QCOMPARE(wrongType.status, 400);
    QCOMPARE(wrongType.error(), deviceRule);
}

void ServerApiTest::revokeTakesEffectOnNextRequest()
{
    bool ok = false;
    const Session pc = registerAccount(m_api, &ok);
    QVERIFY(ok);
    const Session phone = login(m_api, pc, u"phone"_s, &ok);
    QVERIFY(ok);
    // Shows that the phone's token works beforehand, so the refusals below come from the
    // revocation.
    QCOMPARE(m_api.get("/api/uploads", phone.token).status, 200);

    const Reply revoke
        = m_api.post("/api/devices/revoke", QJsonObject { { u"id"_s, phone.deviceId } }, pc.token);
    QCOMPARE(revoke.status, 200);
    QVERIFY(revoke.ok());
    QCOMPARE(revoke.json.value(u"removed"_s).toInt(), 1);

    // The very next request of the revoked device, on every path, says so.
    const QList<Reply> afterwards { m_api.get("/api/devices", phone.token),
        m_api.get("/api/uploads", phone.token),
        m_api.upload(QByteArray("PK\x05\x06", 4), phone.token),
        m_api.post("/api/devices/revoke", QJsonObject { { u"all"_s, true } }, phone.token),
        m_api.post("/api/devices/bind", deviceBlock(u"x"_s, u"x"_s, u"x"_s), phone.token),
        m_api.postBytes("/api/logout", {}, phone.token) };
    // The six calls were made one after another while the list was built. Each must be refused
    // alike, including the upload, which sends a file, and the logout, which would end the login
    // anyway.
    for (const Reply &r : afterwards) {
        QCOMPARE(r.status, 401);
        QCOMPARE(r.json.value(u"ok"_s), QJsonValue(false));
        QCOMPARE(r.code(), u"REVOKED"_s);
        QCOMPARE(r.error(), revokedText);
    }
    // The revoked phone also asked to log out all devices; the PC still being listed shows that
    // this had no effect.
    const QJsonArray left = devicesOf(m_api, pc.token);
    QCOMPARE(left.size(), 1);
    QCOMPARE(left.first().toObject().value(u"id"_s).toInteger(), pc.deviceId);

    // Logging in again on the revoked device gives it a working token; the old one stays revoked.
    const Session again = login(m_api, pc, u"phone"_s, &ok);
    QVERIFY(ok);
    QCOMPARE(m_api.get("/api/devices", again.token).status, 200);
    QCOMPARE(m_api.get("/api/devices", phone.token).code(), u"REVOKED"_s);

    // A device may log itself out by its own id.
    const Reply self
        = m_api.post("/api/devices/revoke", QJsonObject { { u"id"_s, pc.deviceId } }, pc.token);
    QVERIFY(self.ok());
    // Logging out by the device's own id counts as a revocation and gives the code, whereas
    // /api/logout does not, as logout() checks.
    QCOMPARE(m_api.get("/api/devices", pc.token).code(), u"REVOKED"_s);
}

// A request that names no usable device gets 400; one with a well-formed id that the caller has no
// device for gets 404.
void ServerApiTest::revokeRefused_data()
{
    QTest::addColumn<QJsonObject>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");
    const QString which = u"请指定要退出的设备"_s;
    QTest::newRow("neither id nor all") << QJsonObject {} << 400 << which;
    // "all" counts only when it is true; false is the same as leaving it out.
    QTest::newRow("all false") << QJsonObject { { u"all"_s, false } } << 400 << which;
    QTest::newRow("id as text") << QJsonObject { { u"id"_s, u"3"_s } } << 400 << which;
    // JSON has a single number type, so the server must check for a whole number and not cut 1.5
    // down to device 1.
    QTest::newRow("id a fraction") << QJsonObject { { u"id"_s, 1.5 } } << 400 << which;
    QTest::newRow("unknown id") << QJsonObject { { u"id"_s, 987654321 } } << 404
                                << u"设备不存在或已退出登录"_s;
    // The fixture's device belongs to another account: it is not found, and not touched.
    QTest::newRow("another account's device")
        << QJsonObject { { u"id"_s, m_fixture.deviceId } } << 404 << u"设备不存在或已退出登录"_s;
}

void ServerApiTest::revokeRefused()
{
    QFETCH(QJsonObject, body);
    QFETCH(int, status);
    QFETCH(QString, error);
    // The caller is the second account with a valid token, so the refusal concerns the device and
    // not the login.
    const Reply r = m_api.post("/api/devices/revoke", body, m_neighbour.token);
    QCOMPARE(r.status, status);
    QCOMPARE(r.json.value(u"ok"_s), QJsonValue(false));
    QCOMPARE(r.error(), error);
    // Checks both sides: the caller was not logged out by its own bad request, and neither was the
    // owner of the device it named.
    QCOMPARE(m_api.get("/api/devices", m_neighbour.token).status, 200);
    QCOMPARE(m_api.get("/api/devices", m_fixture.token).status, 200);
}

void ServerApiTest::revokeAllOthers()
{
    bool ok = false;
    const Session pc = registerAccount(m_api, &ok);
    QVERIFY(ok);
    const Session phone = login(m_api, pc, u"phone"_s, &ok);
    const Session tablet = login(m_api, pc, u"tablet"_s, &ok);
    QVERIFY(ok);
    const Reply all
        = m_api.post("/api/devices/revoke", QJsonObject { { u"all"_s, true } }, pc.token);
    QCOMPARE(all.status, 200);
    // Phone and tablet are counted; the calling device is left out and stays logged in.
    QCOMPARE(all.json.value(u"removed"_s).toInt(), 2);
    QCOMPARE(m_api.get("/api/devices", phone.token).code(), u"REVOKED"_s);
    QCOMPARE(m_api.get("/api/devices", tablet.token).code(), u"REVOKED"_s);
    QCOMPARE(devicesOf(m_api, pc.token).size(), 1);
    const Reply none
        = m_api.post("/api/devices/revoke", QJsonObject { { u"all"_s, true } }, pc.token);
    // Devices already revoked are not counted a second time, and having nothing to remove is not
    // an error.
    QCOMPARE(none.json.value(u"removed"_s).toInt(), 0);
    // "all" reaches no further than the caller's own account.
    QCOMPARE(m_api.get("/api/devices", m_fixture.token).status, 200);
}

// A device that logs out by itself is later told that its login has run out, not that it was
// revoked, and it leaves the device list.
void ServerApiTest::logout()
{
    bool ok = false;
    const Session pc = registerAccount(m_api, &ok);
    QVERIFY(ok);
    const Session phone = login(m_api, pc, u"phone"_s, &ok);
    QVERIFY(ok);
    const Reply out = m_api.postBytes("/api/logout", {}, phone.token);
    QCOMPARE(out.status, 200);
    QVERIFY(out.ok());
    const Reply after = m_api.get("/api/devices", phone.token);
    QCOMPARE(after.status, 401);
    QCOMPARE(after.error(), expiredText);
    QVERIFY(!after.json.contains(u"code"_s));
    QCOMPARE(devicesOf(m_api, pc.token).size(), 1);
}

// Logs in from 16 devices of one account at the same moment, to show that no login fails, shares a
// token or loses its device row. The one client object is used from all these threads, so it has
// to allow that.
void ServerApiTest::concurrentLogins()
{
    bool ok = false;
    const Session account = registerAccount(m_api, &ok);
    QVERIFY(ok);
    constexpr int parallel = 16;
    std::vector<std::future<Reply>> logins;
    for (int i = 0; i < parallel; ++i) {
        // i is copied because the loop goes on changing it. The references stay valid even if a
        // check returns early: the futures are destroyed before account and wait for their threads
        // when that happens.
        logins.push_back(std::async(std::launch::async, [&, i] {
            return m_api.post("/api/login",
                credentials(account.username, account.password,
                    deviceBlock(u"par-"_s + QString::number(i), u"P"_s, u"Linux"_s)));
        }));
    }
    // A set drops duplicates, so a size of 16 proves that all tokens differ.
    std::set<QString> tokens;
    for (auto &f : logins) {
        const Reply r = f.get();
        QCOMPARE(r.status, 200);
        tokens.insert(r.json.value(u"token"_s).toString());
    }
    QCOMPARE(int(tokens.size()), parallel);
    // Every token works, also when all of them ask at once.
    std::vector<std::future<int>> checks;
    for (const QString &token : tokens)
        checks.push_back(std::async(
            std::launch::async, [&, token] { return m_api.get("/api/devices", token).status; }));
    for (auto &f : checks)
        QCOMPARE(f.get(), 200);
    // 16 logins and the registering device make 17 rows.
    QCOMPARE(devicesOf(m_api, account.token).size(), parallel + 1);
}
