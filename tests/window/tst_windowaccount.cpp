// The account screens in the real window, against the real account server, as a new user
// goes through them: register on one device whose data folder holds a chat, a workspace
// file that is not JSON and 20,000 small pictures; pick an account picture twice; back up;
// then log in on a second device with an empty data folder, restore, and find the chat in
// the chat list with its words and every file on disk.
#include "accountfixture.h"
#include "windowfixture.h"
#include "windowtestmain.h"

#include "fakemodelservice.h"

#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>

using namespace WindowFixture;

class WindowAccountTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void registerBackUpAndRestoreOnASecondDevice();
};

namespace {

const QByteArray ChatList
    = R"json([{"groupName":"默认分组","chatTiles":[{"senderId":301,"chatTileUID":"chat1",
"chatTileName":"小遥","tileTitle":"小遥 (AI)","tileSubtitle":"明天见","unreadNum":0,
"storageInfo":{"isAI":true}}]}])json";
const QByteArray Notes = "# 笔记\n这不是 JSON，名字却像：notes.json\n";
constexpr int Pictures = 20000;

QByteArray conversationBytes()
{
    QJsonArray turns;
    const QList<std::pair<int, QString>> rows { { 1, "备份之前说的话" },
        { 301, "恢复以后还在呢，老师！" } };
    for (const auto &[sender, text] : rows) {
        turns.append(QJsonObject { { "senderId", sender }, { "senderSkinIndex", 0 },
            { "messageType", sender == 1 ? 0 : 100 }, { "sendMessageName", "" },
            { "messageContentList", QJsonArray { text } }, { "boxAlign", false },
            { "storageInfo", QJsonObject() } });
    }
    return QJsonDocument(turns).toJson(QJsonDocument::Compact);
}

/// Every file below `root` but Resources (the catalogue cache a backup leaves out).
QMap<QString, QByteArray> backedUp(const QString &root)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString relative = QDir(root).relativeFilePath(it.next());
        if (!relative.startsWith("Resources/"))
            files.insert(relative, readFile(root + "/" + relative));
    }
    return files;
}

QJsonObject serverSettings(const AccountServer &server)
{
    return { { "serverBaseUrl",
        QJsonObject { { "kind", "String" }, { "value", server.baseUrl() } } } };
}

/// Settings → 账户设置.
bool openAccountScreen(AppDriver &app)
{
    if (!app.clickName("railSettings") || !app.clickName("accountRow"))
        return false;
    if (!app.waitName("accountPage"))
        return false;
    AppDriver::settle(600);
    return true;
}

/// Types into the form field `field` (its input is "<field>Input").
bool fill(AppDriver &app, const QString &field, const QString &text)
{
    return app.clickName(field + "Input") && app.typeInto(field + "Input", text);
}

/// The colour in the middle of the item `name` as the X server shows it.
QColor colourOf(AppDriver &app, const QString &name)
{
    const auto item = app.byName(name);
    if (!item)
        return {};
    const QRectF window = app.windowRect();
    const QImage shot = app.screenshot();
    const QPointF at = item->box.center() - window.topLeft();
    return shot.pixelColor(at.toPoint());
}

bool near(const QColor &a, const QColor &b)
{
    return qAbs(a.red() - b.red()) < 40 && qAbs(a.green() - b.green()) < 40
        && qAbs(a.blue() - b.blue()) < 40;
}

} // namespace

void WindowAccountTest::registerBackUpAndRestoreOnASecondDevice()
{
    AccountServer server;
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    FakeImageHost host;
    QVERIFY(host.listen());

    // The first device, with its chat, its workspace and its pictures.
    AppDriver first;
    first.seedSettings(serverSettings(server));
    QVERIFY(seedCatalogue(first, host));
    QVERIFY(writeFile(first.dataRoot() + "/ChatTiles/ChatTilesGroups.json", ChatList));
    QVERIFY(writeFile(first.dataRoot() + "/AIChat/chat1.json", conversationBytes()));
    QVERIFY(writeFile(first.dataRoot() + "/AIWorkspace/chat1/notes.json", Notes));
    const QByteArray small = picture(Qt::darkCyan, 4);
    for (int i = 0; i < Pictures; ++i)
        QVERIFY(writeFile(
            first.dataRoot() + QString("/PictureCache/Messages/chat1/p%1.png").arg(i), small));
    QVERIFY(writeFile(first.home() + "/红色.png", picture(Qt::red, 64)));
    QVERIFY(writeFile(first.home() + "/蓝色.png", picture(Qt::blue, 64)));
    QVERIFY2(first.launch(), qPrintable(first.output()));
    QVERIFY(mainPageReady(first));

    // 注册 on the account screen.
    QVERIFY(openAccountScreen(first));
    first.snap("account-01-logged-out");
    QVERIFY(first.clickName("registerTab"));
    AppDriver::settle(400);
    QVERIFY(fill(first, "registerName", "window_user"));
    QVERIFY(fill(first, "registerEmail", "window@example.org"));
    QVERIFY(fill(first, "registerPassword", "secret1"));
    QVERIFY(fill(first, "registerConfirm", "secret1"));
    first.snap("account-02-register-form");
    QVERIFY(first.clickName("registerButton"));
    QVERIFY(first.waitText("注册成功，已自动登录", 15000));
    QVERIFY(first.waitName("accountTitle"));
    AppDriver::settle(800);

    // The account picture, picked twice: the second shows at once.
    QVERIFY(first.clickName("accountRow"));
    QVERIFY(first.waitName("backupRow"));
    AppDriver::settle(600);
    QVERIFY(first.clickName("avatarEdit"));
    QVERIFY(chooseFile(first, "红色.png"));
    QVERIFY(first.waitText("头像已更新"));
    QVERIFY(AppDriver::waitFor([&] { return near(colourOf(first, "accountAvatar"), Qt::red); }));
    QVERIFY(first.clickName("avatarEdit"));
    QVERIFY(chooseFile(first, "蓝色.png"));
    QVERIFY(AppDriver::waitFor([&] { return near(colourOf(first, "accountAvatar"), Qt::blue); }));
    first.snap("account-03-logged-in");

    // 备份 through the backup dialog.
    QVERIFY(first.clickName("backupRow"));
    QVERIFY(first.waitName("backupNowRow"));
    AppDriver::settle(600);
    first.snap("account-04-backup-dialog");
    QVERIFY(first.clickName("backupNowRow"));
    QVERIFY(first.clickName("confirmYes"));
    QVERIFY(first.waitTextPart("备份成功（已替换上一次备份）：", 60000));
    first.snap("account-05-backed-up");
    QCOMPARE(QDir(first.home() + "/tmp")
                 .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                 .filter("wrenlet-backup-"),
        QStringList());
    // Back to the main page, and the window's own close button.
    QVERIFY(first.clickName("pageBack"));
    QVERIFY(first.clickName("closeButton"));
    QVERIFY(first.waitForExit(15000).has_value());

    // The second device: an empty data folder, 登录, 恢复备份.
    AppDriver second;
    second.seedSettings(serverSettings(server));
    QVERIFY(seedCatalogue(second, host));
    QVERIFY2(second.launch(), qPrintable(second.output()));
    QVERIFY(mainPageReady(second));
    QVERIFY(!second.byName("chatRow_chat1"));
    QVERIFY(openAccountScreen(second));
    QVERIFY(fill(second, "loginName", "window_user"));
    QVERIFY(fill(second, "loginPassword", "secret1"));
    QVERIFY(second.clickName("loginButton"));
    QVERIFY(second.waitText("登录成功，欢迎回来 window_user", 15000));
    QVERIFY(second.waitName("accountTitle"));
    AppDriver::settle(800);
    QVERIFY(second.clickName("accountRow"));
    QVERIFY(second.waitName("backupRow"));
    AppDriver::settle(600);
    QVERIFY(second.clickName("backupRow"));
    QVERIFY(second.waitName("restoreRow"));
    QVERIFY(AppDriver::waitFor([&] {
        const auto row = second.byName("restoreRow");
        return row && row->enabled;
    }));
    AppDriver::settle(400);
    QVERIFY(second.clickName("restoreRow"));
    QVERIFY(second.waitText("恢复备份"));
    second.snap("account-06-restore-question");
    QVERIFY(second.clickName("confirmYes"));
    QVERIFY(second.waitText("恢复完成，请重启应用生效", 60000));
    second.snap("account-07-restored");

    // Every file came back, and the restored picture shows on the account screen.
    QCOMPARE(backedUp(second.dataRoot()), backedUp(first.dataRoot()));
    QCOMPARE(readFile(second.dataRoot() + "/AIWorkspace/chat1/notes.json"), Notes);
    QCOMPARE(QDir(second.home() + "/tmp")
                 .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                 .filter("wrenlet-backup-"),
        QStringList());
    QVERIFY(AppDriver::waitFor([&] { return near(colourOf(second, "accountAvatar"), Qt::blue); }));

    // Back on the chat list, the restored chat is there and opens with its words.
    QVERIFY(second.clickName("pageBack"));
    QVERIFY(second.clickName("railConversations"));
    QVERIFY(showChat(second, "chat1"));
    second.snap("account-08-chat-list");
    QVERIFY(second.clickName("chatRow_chat1"));
    QVERIFY(second.waitTextPart("恢复以后还在呢，老师！"));
    AppDriver::settle(600);
    second.snap("account-09-restored-chat");
}

WRENLET_WINDOW_TEST_MAIN(WindowAccountTest)
#include "tst_windowaccount.moc"
