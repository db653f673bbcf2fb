// The account screen, the backup dialog and the devices screen in the app's views, against
// the real account server: the forms' toasts, the dialog's rows, the progress dialog and
// the device rows.
#include "accountfixture.h"
#include "support/shellharness.h"
#include "support/testhome.h"

#include <QQuickStyle>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// Takes one window of the app through a whole account session: a refused login, registration, the
// account screen, a manual backup and the devices list. The account server starts first, its
// address goes into the settings, and only then does the shell start and receive clicks on items
// looked up by name. Each block builds on the state the one before it left, so the order matters:
// the backup and device checks need the account made by the register form. Changes on screen are
// awaited by polling, not by fixed signals.
Q_IMPORT_QML_PLUGIN(WrenletPlugin)

namespace {

// A null item reads as an empty string, so a poll may ask for an item that does not exist yet, and
// a missing one fails the comparison instead of crashing.
QString text(QQuickItem *item, const char *property = "text")
{
    return item ? item->property(property).toString() : QString();
}

// Takes the name without its suffix: "registerName" fills registerNameInput. The text property is
// set directly, with no key events.
void fill(ShellHarness &h, const QString &field, const QString &value)
{
    QQuickItem *input = h.find(field + "Input");
    QVERIFY2(input, qPrintable(field));
    input->setProperty("text", value);
}

// Compares the whole text, so an earlier toast still on screen does not count. This works because
// each toast expected in the test differs from the one before it.
bool toastSays(ShellHarness &h, const QString &words)
{
    return ShellHarness::waitFor([&] { return text(h.find("toastText")) == words; }, 10000);
}

} // namespace

class AccountViewsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The style has to be chosen before any QML that uses Quick Controls is loaded, hence here and
    // not in the test itself.
    void initTestCase() { QQuickStyle::setStyle(QStringLiteral("Material")); }

    void formsDialogAndDevices()
    {
        // Declared before the harness, so it is destroyed after it and the app has its server for
        // as long as it runs.
        AccountServer server;
        QString error;
        QVERIFY2(server.start(&error), qPrintable(error));
        TestHome home;
        TestHome::writeFile(home.dataPaths().chatListFile(), R"({"ok":1})");
        ShellHarness h(
            [&](SettingsStore &s) {
                QCoro::waitFor(s.setBool("applyLandscape", false));
                // The address comes from the running server, so it can't be a constant. waitFor()
                // blocks until the store has finished, so the value is set when the lambda
                // returns.
                QCoro::waitFor(s.setString("serverBaseUrl", server.baseUrl()));
            },
            home.path());
        QVERIFY(h.start());
        QVERIFY(ShellHarness::waitFor([&] { return shown(h.find("nav_1")); }));
        ShellHarness::settle(700);
        h.click(h.find("nav_1"));
        QVERIFY(ShellHarness::waitFor([&] { return shown(h.find("accountRow")); }));
        ShellHarness::settle(300);
        QCOMPARE(text(h.find("accountTitle")), "未登录");
        h.click(h.find("accountRow"));
        QVERIFY(ShellHarness::waitFor([&] { return shown(h.find("accountPage")); }));
        ShellHarness::settle(400);
        QVERIFY(shown(h.find("loginForm")));

        // Login form: nothing typed.
        h.click(h.find("loginButton"));
        QVERIFY(toastSays(h, "请输入用户名和密码"));

        // Register form: a bad address, then a good one.
        h.click(h.find("registerTab"));
        QVERIFY(ShellHarness::waitFor([&] { return shown(h.find("registerButton")); }));
        ShellHarness::settle(300);
        // The address is the only bad field here. The two passwords agree, so the toast must be
        // about the address.
        fill(h, "registerName", "viewer");
        fill(h, "registerEmail", "viewer@nowhere");
        fill(h, "registerPassword", "secret1");
        fill(h, "registerConfirm", "secret1");
        QCOMPARE(
            h.find("registerPasswordInput")->property("echoMode").toInt(), 2); // hidden characters
        h.click(h.find("registerButton"));
        QVERIFY(toastSays(h, "请输入正确的邮箱"));
        // Mends the address and breaks the confirmation, so again a single rule is tested.
        fill(h, "registerEmail", "viewer@example.org");
        fill(h, "registerConfirm", "secret2");
        h.click(h.find("registerButton"));
        QVERIFY(toastSays(h, "两次输入的密码不一致"));
        fill(h, "registerConfirm", "secret1");
        h.click(h.find("registerButton"));
        QVERIFY(toastSays(h, "注册成功，已自动登录"));
        QVERIFY(ShellHarness::waitFor([&] { return !shown(h.find("accountPage")); }));
        QCOMPARE(text(h.find("accountTitle")), "viewer");

        // Logged in: the account screen with the backup row.
        h.click(h.find("accountRow"));
        QVERIFY(ShellHarness::waitFor([&] { return shown(h.find("backupRow")); }));
        QCOMPARE(text(h.find("accountName")), "viewer");
        QCOMPARE(text(h.find("accountEmail")), "viewer@example.org");
        QVERIFY(ShellHarness::waitFor([&] {
            return text(h.find("backupRow"), "subtitle")
                == "点击备份 / 恢复备份\n每个账号仅 1 份额度，新备份会直接覆盖";
        }));
        ShellHarness::settle(400);

        // The backup dialog's rows.
        h.click(h.find("backupRow"));
        QVERIFY(ShellHarness::waitFor([&] { return openDialog(h, "backupDialog"); }));
        QObject *dialog = openDialog(h, "backupDialog");
        // A new account has no backup. Waiting for this subtitle first means that the disabled
        // state below is checked once the dialog knows that.
        QVERIFY(ShellHarness::waitFor([&] {
            return text(inDialog(dialog, "restoreRow"), "subtitle") == "服务器上还没有备份";
        }));
        QCOMPARE(text(inDialog(dialog, "backupNowRow"), "subtitle"),
            "上传应用数据到服务器（不含离线资源）");
        QCOMPARE(inDialog(dialog, "restoreRow")->isEnabled(), false);
        QCOMPARE(text(inDialog(dialog, "refreshRow"), "subtitle"), "点击备份 / 恢复备份");
        QCOMPARE(
            text(inDialog(dialog, "autoBackupRow"), "subtitle"), "开启后每天首次启动自动备份一次");
        QCOMPARE(text(inDialog(dialog, "backupNote")),
            "每个账号只有 1 个备份额度，再次备份会直接删除并替换上一次备份。");

        // A manual backup: the question, the progress dialog, the toast.
        h.click(inDialog(dialog, "backupNowRow"));
        QVERIFY(ShellHarness::waitFor([&] { return openDialog(h, "confirmDialog"); }));
        QCOMPARE(openDialog(h, "confirmDialog")->property("title").toString(), "备份");
        // The progress dialog can open and close between two polls, so a flag set from the signal
        // remembers that it was shown. It must be connected before the confirming click.
        bool progressSeen = false;
        QObject::connect(&h.context().ui(), &Interaction::progressChanged, &h.context().ui(),
            [&] { progressSeen = progressSeen || h.context().ui().progressShown(); });
        h.click(inDialog(openDialog(h, "confirmDialog"), "confirmYes"));
        // Only the start is compared, as the text goes on after the colon.
        QVERIFY(ShellHarness::waitFor(
            [&] { return text(h.find("toastText")).startsWith("备份成功（已替换上一次备份）："); },
            15000));
        QVERIFY(progressSeen);
        QVERIFY(!h.context().ui().progressShown());
        QVERIFY(ShellHarness::waitFor(
            [&] { return text(h.find("backupRow"), "subtitle").startsWith("已有备份："); }));

        // The devices screen: this device, marked, without a logout button.
        h.click(h.find("devicesRow"));
        // The register form made the only login on this server, so row 0 is this device.
        QVERIFY(ShellHarness::waitFor([&] { return shown(h.find("deviceRow0")); }));
        QQuickItem *row = h.find("deviceRow0");
        QVERIFY(shown(findIn(row, "deviceName")));
        QVERIFY(!shown(findIn(row, "deviceLogout")));
        QVERIFY(text(findIn(row, "deviceDetail")).contains("\n最近活跃："));
        QVERIFY(text(h.find("devicesHeader")).startsWith("当前账号：viewer\n本机设备："));
        QVERIFY(shown(h.find("logoutOthers")));
        QCOMPARE(text(h.find("logoutOthers")), "退出其它所有设备");
    }
};

QTEST_MAIN(AccountViewsTest)
#include "tst_accountviews.moc"
