// A restore in the running application, against the real account server: it comes while a
// conversation is open with unsaved turns, while saves of that conversation, of the chat
// list (an unread count) and of the settings are asked for; and the window is closed right
// after. The restored files stay as the backup had them, and what the application shows is
// what was restored.
#include "accountfixture.h"
#include "shellfixture.h"

#include "ai/aichatcontroller.h"
#include "base/async.h"
#include "fakemodelservice.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <QCoroSignal>
#include <QCoroTask>

namespace {

QByteArray chatList(const QString &title, int unread)
{
    return QStringLiteral(R"([{"groupName":"默认分组","chatTiles":[{"senderId":301,)"
                          R"("chatTileUID":"chat1","chatTileName":"小遥","tileTitle":"%1",)"
                          R"("tileSubtitle":"晚安","unreadNum":%2,"storageInfo":{"isAI":true}}]}])")
        .arg(title)
        .arg(unread)
        .toUtf8();
}

QByteArray conversation(const QStringList &lines)
{
    QJsonArray turns;
    for (const QString &line : lines)
        turns.append(
            QJsonObject { { "senderId", 1 }, { "senderSkinIndex", 0 }, { "messageType", 0 },
                { "sendMessageName", "" }, { "messageContentList", QJsonArray { line } },
                { "boxAlign", false }, { "storageInfo", QJsonObject() } });
    return QJsonDocument(turns).toJson(QJsonDocument::Compact);
}

} // namespace

class AppRestoreTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void restoreWhileAConversationIsOpenAndCloseRightAfter();
    void restoreStopsARunningAnswerFirst();
};

void AppRestoreTest::restoreWhileAConversationIsOpenAndCloseRightAfter()
{
    AccountServer server;
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));

    // The first device backs up its chat.
    TestHome homeA;
    const DataPaths pathsA = homeA.dataPaths();
    const QByteArray listA = chatList("备份里的标题", 2);
    const QByteArray talkA = conversation({ "备份里的第一句", "备份里的第二句" });
    QVERIFY(TestHome::writeFile(pathsA.chatListFile(), listA));
    QVERIFY(TestHome::writeFile(pathsA.conversationFile("chat1"), talkA));
    QVERIFY(TestHome::writeFile(pathsA.root() + "/AIWorkspace/chat1/notes.json", "不是 JSON"));
    TestDevice a(homeA.path(), server.baseUrl());
    a.ui.setResponder([](const QString &, const QVariantMap &) { return QVariant(true); });
    CloudBackup backupA(*a.client, a.settings, a.ui, pathsA);
    QVERIFY(a.signIn("restorer", "secret1"));
    QCoro::waitFor(backupA.manualBackup());
    QVERIFY2(a.toasts.last().startsWith("备份成功"), qPrintable(a.toasts.join('|')));

    // The second device runs with the same chat open and words not yet saved.
    Fixture f([&](SettingsStore &store) { store.setString("serverBaseUrl", server.baseUrl()); });
    AppContext &c = *f.context;
    const DataPaths &paths = c.paths();
    QVERIFY(TestHome::writeFile(paths.chatListFile(), chatList("本机的标题", 0)));
    QVERIFY(TestHome::writeFile(paths.conversationFile("chat1"), conversation({ "本机的话" })));
    QVERIFY(c.chatList().loadChatList());
    QStringList toasts;
    connect(&c.ui(), &Interaction::toastRequested, this,
        [&](const QString &text) { toasts.append(text); });
    QCoro::waitFor(c.account().loginFlow("restorer", "secret1"));
    QVERIFY(c.settings().loggedIn());
    const std::optional<ChatTile> tile = c.chatList().findChat("chat1");
    QVERIFY(tile);
    QVERIFY(QCoro::waitFor(c.conversation().openChat(*tile, OpenConversation::Layout::Landscape)));
    c.conversation().appendTurn(1, "还没保存的话");
    QVERIFY(c.conversation().isDirty());

    // While the archive is restored, the conversation, the chat list and the settings are
    // asked to save.
    bool askedToSave = false;
    connect(&c.ui(), &Interaction::progressChanged, this, [&] {
        if (askedToSave || c.ui().progressMessage() != "正在恢复数据...")
            return;
        askedToSave = true;
        c.conversation().appendTurn(1, "恢复途中说的话");
        Async::start(c.conversation().saveConversation(), "保存消息记录");
        c.chatList().setUnreadNum("chat1", 9);
        c.settings().save("emojiSize", 99.0);
    });
    QCoro::waitFor(c.cloudBackup().restoreFromServer());
    QVERIFY(askedToSave);
    QCOMPARE(toasts.last(), QString("恢复完成，请重启应用生效"));
    // Saves still queued finish first.
    while (c.writer().pendingCount() > 0)
        QCoro::waitFor(qCoro(&c.writer(), &SafeWriter::idle));

    // What the application shows is what was restored; the open chat is closed with its
    // older turns.
    QCOMPARE(c.conversation().chatId(), QString());
    QVERIFY(!c.conversation().isDirty());
    const std::optional<ChatTile> restored = c.chatList().findChat("chat1");
    QVERIFY(restored);
    QCOMPARE(restored->tileTitle, QString("备份里的标题"));
    QCOMPARE(restored->unreadNum, qint64(2));
    QCOMPARE(TestHome::readFile(paths.chatListFile()), listA);
    QCOMPARE(TestHome::readFile(paths.conversationFile("chat1")), talkA);
    QCOMPARE(TestHome::readFile(paths.root() + "/AIWorkspace/chat1/notes.json"),
        QByteArray("不是 JSON"));

    // The window closes right after: its close saves the open conversation, and the end of
    // the run finishes every save. The restored files stay.
    QVERIFY(QCoro::waitFor(c.conversation().saveConversationWithNotice()));
    c.shutdown();
    QCOMPARE(TestHome::readFile(paths.chatListFile()), listA);
    QCOMPARE(TestHome::readFile(paths.conversationFile("chat1")), talkA);
    // The setting changed during the restore was written once it ended.
    QCOMPARE(f.storedValue("emojiSize"), QVariant(99.0));

    // Opening the chat again shows the restored words.
    QVERIFY(
        QCoro::waitFor(c.conversation().openChat(*restored, OpenConversation::Layout::Landscape)));
    QCOMPARE(c.conversation().count(), 2);
}

void AppRestoreTest::restoreStopsARunningAnswerFirst()
{
    AccountServer server;
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    TestHome homeA;
    const DataPaths pathsA = homeA.dataPaths();
    const QByteArray listA = chatList("备份里的标题", 0);
    const QByteArray talkA = conversation({ "备份里的第一句" });
    QVERIFY(TestHome::writeFile(pathsA.chatListFile(), listA));
    QVERIFY(TestHome::writeFile(pathsA.conversationFile("chat1"), talkA));
    TestDevice a(homeA.path(), server.baseUrl());
    a.ui.setResponder([](const QString &, const QVariantMap &) { return QVariant(true); });
    CloudBackup backupA(*a.client, a.settings, a.ui, pathsA);
    QVERIFY(a.signIn("answerer", "secret1"));
    QCoro::waitFor(backupA.manualBackup());

    // The second device waits for an answer in that chat when the restore comes.
    FakeModelService service;
    QVERIFY(service.listen());
    const QString providers
        = R"({"custom":{"customUrl":")" + service.baseUrl() + R"(","enabled":true}})";
    Fixture f([&](SettingsStore &store) {
        store.setString("serverBaseUrl", server.baseUrl());
        store.setString("aiProviderConfigs", providers);
        store.setString("aiProviderKey", "custom");
    });
    AppContext &c = *f.context;
    const DataPaths &paths = c.paths();
    QVERIFY(TestHome::writeFile(paths.chatListFile(), chatList("本机的标题", 0)));
    QVERIFY(TestHome::writeFile(paths.conversationFile("chat1"), conversation({ "本机的话" })));
    QVERIFY(TestHome::writeFile(
        paths.aiChatConfigFile("chat1"), R"({"provider":"custom","model":"m","tools":false})"));
    QVERIFY(c.chatList().loadChatList());
    QCoro::waitFor(c.account().loginFlow("answerer", "secret1"));
    const std::optional<ChatTile> tile = c.chatList().findChat("chat1");
    QVERIFY(tile);
    QVERIFY(QCoro::waitFor(c.conversation().openChat(*tile, OpenConversation::Layout::Landscape)));
    QTRY_COMPARE(c.aiChat().model(), QString("m"));
    const std::shared_ptr<FakeGate> held = service.queueHeldText("恢复之后才到的回答");
    QVERIFY(c.aiChat().sendText("还在吗"));
    QTRY_COMPARE(service.chatRequests().size(), 1);
    QVERIFY(c.aiChat().turn().running());

    // The turn has stopped (and saved) before the restore holds the data folder.
    QStringList runningDuring;
    connect(&c.ui(), &Interaction::progressChanged, this, [&] {
        if (c.ui().progressShown())
            runningDuring << c.ui().progressMessage() + ":"
                    + (c.aiChat().turn().running() ? "running" : "stopped");
    });
    QCoro::waitFor(c.cloudBackup().restoreFromServer());
    QVERIFY(!runningDuring.isEmpty());
    QVERIFY2(runningDuring.filter(":running").isEmpty(), qPrintable(runningDuring.join('|')));
    // The answer's request was given up before the files were replaced: nothing of it can
    // land in the restored chat, however late the service answers.
    QVERIFY(!c.aiChat().turn().running());
    QVERIFY(!c.aiChat().busy());
    held->open();
    while (c.writer().pendingCount() > 0)
        QCoro::waitFor(qCoro(&c.writer(), &SafeWriter::idle));
    QCOMPARE(TestHome::readFile(paths.conversationFile("chat1")), talkA);
    c.shutdown();
    QCOMPARE(TestHome::readFile(paths.conversationFile("chat1")), talkA);
}

QTEST_MAIN(AppRestoreTest)
#include "tst_apprestore.moc"
