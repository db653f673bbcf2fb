#include "chatfixture.h"
#include "support/heldwork.h"
#include "support/logcapture.h"

#include "chat/chatmessage.h"
#include "chat/openconversation.h"

#include <QCborMap>
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include <vector>

using Layout = OpenConversation::Layout;

class OpenConversationTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void openChat_data();
    void openChat();
    void openingAnotherChatSavesUnsavedTurns_data();
    void openingAnotherChatSavesUnsavedTurns();
    void turnsDuringOpeningNeverReachAnotherChat_data();
    void turnsDuringOpeningNeverReachAnotherChat();
    void answersToClosedChatsEndingTogether();
    void computeUsualStudents_data();
    void computeUsualStudents();
    void refreshUsualStudents();
    void appendTurn_data();
    void appendTurn();
    void saveConversation_data();
    void saveConversation();
    void failedSaveStaysDirty();
    void turnsAppendedWhileSavingStayUnsaved();
    void saveWithNotice_data();
    void saveWithNotice();
    void deletedChatIsNotWrittenAgain();
    void unreadableFileSurvivesSaves();
    void reloadedChatListClosesTheOpenChat();
    void failedSaveBeforeAnotherChatKeepsTurns_data();
    void failedSaveBeforeAnotherChatKeepsTurns();
    void clearingDuringASaveMarksNothingChanged();
    void overtakenOpeningLeavesTheOpenChatAlone_data();
    void overtakenOpeningLeavesTheOpenChatAlone();
    void lateAppendRereadsTheChatsState_data();
    void lateAppendRereadsTheChatsState();
};

static ChatTile tileFor(ChatFixture &f, const QString &id)
{
    return *f.store.findChat(id);
}

/// A conversation file too long to be read on the spot: one turn of 5 MB, whole or cut off.
static QByteArray longFile(bool damaged)
{
    const QByteArray start
        = R"([{"senderId":150,"messageContentList":[")" + QByteArray(5 << 20, 'x');
    return damaged ? start : start + R"("]}])";
}

/// Fills the numbered ".corrupt" names of a conversation file, so no copy of it can be made.
static bool blockCorruptCopies(const QString &path)
{
    if (!TestHome::writeFile(path + ".corrupt", "x"))
        return false;
    for (int n = 2; n <= 1000; ++n)
        if (!TestHome::writeFile(path + ".corrupt." + QString::number(n), "x"))
            return false;
    return true;
}

void OpenConversationTest::openChat_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("turns");
    QTest::addColumn<bool>("setAside");

    QTest::newRow("missing file opens an empty conversation")
        << false << QByteArray() << 0 << false;
    QTest::newRow("empty file opens an empty conversation") << true << QByteArray() << 0 << false;
    QTest::newRow("broken file is set aside") << true << QByteArray("[{") << 0 << true;
    QTest::newRow("an object is set aside") << true << QByteArray("{}") << 0 << true;
    QTest::newRow("turns are kept as read")
        << true << QByteArray(R"([{"senderId":1},{"senderId":"bad"},{"messageContentList":["x"]}])")
        << 3 << false;
    QTest::newRow("a byte-order mark is no damage")
        << true << QByteArray("\xEF\xBB\xBF[{\"senderId\":1}]") << 1 << false;
}

void OpenConversationTest::openChat()
{
    QFETCH(bool, exists);
    QFETCH(QByteArray, file);
    QFETCH(int, turns);
    QFETCH(bool, setAside);
    ChatFixture f;
    QVERIFY(f.writeChatList(R"([{"groupName":"G","chatTiles":[)" + tileText("c", 5) + "]}]"));
    QVERIFY(f.store.loadChatList());
    if (exists)
        QVERIFY(TestHome::writeFile(f.paths.conversationFile("c"), file));
    QSignalSpy toasts(&f.ui, &Interaction::toastRequested);
    QSignalSpy opened(&f.conversation, &OpenConversation::opened);
    QSignalSpy busy(&f.ui, &Interaction::busyChanged);
    f.conversation.setCurrentSkinIndex(3);

    QVERIFY(QCoro::waitFor(f.conversation.openChat(tileFor(f, "c"), Layout::Portrait)));
    f.settle();

    QCOMPARE(f.conversation.chatId(), QString("c"));
    QCOMPARE(f.conversation.senderId(), qint64(150));
    QCOMPARE(f.conversation.count(), turns);
    QVERIFY(!f.conversation.isDirty());
    QCOMPARE(f.conversation.currentSkinIndex(), qint64(0));
    QCOMPARE(opened.count(), 1);
    QCOMPARE(busy.count(), 2); // shown, then hidden
    QVERIFY(!f.ui.busy());
    QCOMPARE(toasts.count(), setAside ? 2 : 1);
    if (setAside)
        QCOMPARE(toasts.first().first().toString(),
            QString("聊天记录无法读取，已备份为 c.json.corrupt"));
    QCOMPARE(toasts.last().first().toString(), QString("成功获取AI聊天记录(*^_^*)"));
    QCOMPARE(QFile::exists(f.paths.conversationFile("c") + ".corrupt"), setAside);
    // The unread count is cleared and saved, together with the chat's usual students.
    QCOMPARE(f.store.findChat("c")->unreadNum, qint64(0));
    QVERIFY(
        f.chatListText().contains(R"("unreadNum":0,"storageInfo":{"usualStudents":["150||0"]})"));
    QCOMPARE(f.catalogue.usualStudents(), QStringList { "150||0" });
    // Opening writes nothing into the conversation file.
    QCOMPARE(QFile::exists(f.paths.conversationFile("c")), exists);
    if (exists)
        QCOMPARE(TestHome::readFile(f.paths.conversationFile("c")), file);
}

void OpenConversationTest::openingAnotherChatSavesUnsavedTurns_data()
{
    QTest::addColumn<Layout>("layout");
    QTest::addColumn<bool>("appendFirst");
    QTest::addColumn<bool>("previousWritten");

    QTest::newRow("landscape saves the open chat") << Layout::Landscape << true << true;
    QTest::newRow("landscape with nothing unsaved writes nothing")
        << Layout::Landscape << false << false;
    QTest::newRow("portrait keeps unsaved turns too") << Layout::Portrait << true << true;
    QTest::newRow("portrait with nothing unsaved writes nothing")
        << Layout::Portrait << false << false;
}

void OpenConversationTest::openingAnotherChatSavesUnsavedTurns()
{
    QFETCH(Layout, layout);
    QFETCH(bool, appendFirst);
    QFETCH(bool, previousWritten);
    ChatFixture f;
    QVERIFY(f.writeChatList(chatListFile({ { "G", { "a", "b" } } })));
    QVERIFY(f.store.loadChatList());
    QVERIFY(TestHome::writeFile(f.paths.conversationFile("b"), R"([{"senderId":160}])"));

    QVERIFY(QCoro::waitFor(f.conversation.openChat(tileFor(f, "a"), layout)));
    if (appendFirst)
        f.conversation.appendTurn(1, "老师在");
    QVERIFY(QCoro::waitFor(f.conversation.openChat(tileFor(f, "b"), layout)));
    f.settle();

    QCOMPARE(f.conversation.chatId(), QString("b"));
    QCOMPARE(f.conversation.count(), 1);
    QVERIFY(!f.conversation.isDirty());
    QCOMPARE(QFile::exists(f.paths.conversationFile("a")), previousWritten);
    if (previousWritten)
        QVERIFY(TestHome::readFile(f.paths.conversationFile("a")).contains("老师在"));
    QCOMPARE(
        TestHome::readFile(f.paths.conversationFile("b")), QByteArray(R"([{"senderId":160}])"));
}

void OpenConversationTest::turnsDuringOpeningNeverReachAnotherChat_data()
{
    QTest::addColumn<Layout>("layout");
    QTest::newRow("landscape") << Layout::Landscape;
    QTest::newRow("portrait") << Layout::Portrait;
}

void OpenConversationTest::turnsDuringOpeningNeverReachAnotherChat()
{
    QFETCH(Layout, layout);
    ChatFixture f;
    QVERIFY(f.writeChatList(chatListFile({ { "G", { "a", "b" } } })));
    QVERIFY(f.store.loadChatList());
    const QByteArray b = R"([{"senderId":160}])";
    QVERIFY(TestHome::writeFile(f.paths.conversationFile("a"), R"([{"senderId":150}])"));
    QVERIFY(TestHome::writeFile(f.paths.conversationFile("b"), b));
    QVERIFY(QCoro::waitFor(f.conversation.openChat(tileFor(f, "a"), layout)));
    f.conversation.appendTurn(1, "第一句");

    // Opening b first saves a; a turn arrives while that save runs.
    auto opening = f.conversation.openChat(tileFor(f, "b"), layout);
    f.conversation.appendTurn(1, "插话");
    QVERIFY(QCoro::waitFor(std::move(opening)));
    f.settle();

    QCOMPARE(f.conversation.chatId(), QString("b"));
    QCOMPARE(f.conversation.count(), 1);
    QVERIFY(!f.conversation.isDirty());
    QCOMPARE(TestHome::readFile(f.paths.conversationFile("b")), b);
    const QByteArray previous = TestHome::readFile(f.paths.conversationFile("a"));
    QVERIFY(previous.startsWith(R"([{"senderId":150})"));
    QVERIFY(previous.contains("第一句"));
    QVERIFY(previous.contains("插话"));
}

void OpenConversationTest::answersToClosedChatsEndingTogether()
{
    ChatFixture f;
    QVERIFY(f.writeChatList(chatListFile({ { "G", { "a", "b", "c" } } })));
    QVERIFY(f.store.loadChatList());
    QVERIFY(QCoro::waitFor(f.conversation.openChat(tileFor(f, "c"), Layout::Landscape)));
    const auto answer = [](const QString &text) {
        return ConversationTurns { ConversationTurn::fromMessage(ChatMessage::make(150, text)) };
    };
    // Appends to two closed chats run side by side, and a second one to each waits for the
    // first; the first ones often end in the same pass of the event loop.
    constexpr int rounds = 12;
    for (int round = 0; round < rounds; ++round) {
        std::vector<QCoro::Task<Result<>>> appends;
        for (const QString id : { "a", "b", "a", "b" })
            appends.push_back(
                f.conversation.appendTurnsTo(id, answer(id + QString::number(round))));
        for (QCoro::Task<Result<>> &append : appends)
            QVERIFY(QCoro::waitFor(std::move(append)).ok());
    }
    f.settle();
    for (const QString id : { "a", "b" }) {
        const QJsonArray turns
            = QJsonDocument::fromJson(TestHome::readFile(f.paths.conversationFile(id))).array();
        QCOMPARE(turns.size(), 2 * rounds);
        for (int i = 0; i < turns.size(); ++i)
            QCOMPARE(turns.at(i)["messageContentList"][0].toString(), id + QString::number(i / 2));
    }
    QVERIFY(QCoro::waitFor(f.conversation.openChat(tileFor(f, "a"), Layout::Landscape)));
    QCOMPARE(f.conversation.count(), 2 * rounds);
}

void OpenConversationTest::computeUsualStudents_data()
{
    QTest::addColumn<QStringList>("saved");
    QTest::addColumn<qint64>("sender");
    QTest::addColumn<QByteArray>("turns");
    QTest::addColumn<QStringList>("usual");

    QTest::newRow("saved order wins, first skin seen, reserved ids never")
        << QStringList { "150||2", "x||1", "150||0", "7||0" } << qint64(150)
        << QByteArray(R"([{"senderId":1},{"senderId":160}])") << QStringList { "150||2", "160||0" };
    QTest::newRow("an entry without a skin reads skin 0")
        << QStringList { "160" } << qint64(150) << QByteArray("[]")
        << QStringList { "160||0", "150||0" };
    QTest::newRow("a skin that is not a number reads 0")
        << QStringList { "160||a" } << qint64(150) << QByteArray("[]")
        << QStringList { "160||0", "150||0" };
    QTest::newRow("students no longer in the catalogue drop out")
        << QStringList { "170||1" } << qint64(171) << QByteArray(R"([{"senderId":172}])")
        << QStringList();
    QTest::newRow("custom students count; the anonymous student and special senders never")
        << QStringList { "99||0", "2||0" } << qint64(100001)
        << QByteArray(R"([{"senderId":6},{"senderId":99},{"senderId":100}])")
        << QStringList { "100001||0", "100||0" };
    QTest::newRow("turns whose sender is not an integer are passed over")
        << QStringList() << qint64(1)
        << QByteArray(R"([{"senderId":"160"},{"senderId":160.5},{},3,{"senderId":160}])")
        << QStringList { "160||0" };
}

void OpenConversationTest::computeUsualStudents()
{
    QFETCH(QStringList, saved);
    QFETCH(qint64, sender);
    QFETCH(QByteArray, turns);
    QFETCH(QStringList, usual);
    ChatFixture f;
    QCOMPARE(OpenConversation::computeUsualStudents(saved, sender,
                 ConversationFile::turnsFrom(QJsonDocument::fromJson(turns).array()), f.catalogue),
        usual);
}

void OpenConversationTest::refreshUsualStudents()
{
    ChatFixture f;
    QVERIFY(f.writeChatList(R"([{"groupName":"G","chatTiles":[)"
        + tileText("c", 0, R"({"usualStudents":["150||2"]})") + "]}]"));
    QVERIFY(f.store.loadChatList());
    QVERIFY(QCoro::waitFor(f.conversation.openChat(tileFor(f, "c"), Layout::Portrait)));
    f.settle();
    const QByteArray before = f.chatListText();

    // Unchanged: nothing is written.
    f.catalogue.setUsualStudents({});
    f.conversation.refreshUsualStudents();
    f.settle();
    QCOMPARE(f.catalogue.usualStudents(), QStringList { "150||2" });
    QCOMPARE(f.chatListText(), before);

    // A new speaker joins the list, which is stored and saved.
    f.conversation.appendTurn(160, "我来了");
    f.conversation.refreshUsualStudents();
    f.settle();
    QCOMPARE(f.catalogue.usualStudents(), (QStringList { "150||2", "160||0" }));
    QVERIFY(f.chatListText().contains(R"("usualStudents":["150||2","160||0"])"));
}

void OpenConversationTest::appendTurn_data()
{
    QTest::addColumn<qint64>("sender");
    QTest::addColumn<QString>("content");
    QTest::addColumn<qint64>("type");
    QTest::addColumn<qint64>("skin");
    QTest::addColumn<QByteArray>("stored");

    QTest::newRow("teacher turn stores no name")
        << qint64(1) << "老师好" << qint64(0) << qint64(0)
        << QByteArray(R"({"senderId":1,"senderSkinIndex":0,"messageType":0,"sendMessageName":"",)"
                      R"("messageContentList":["老师好"],"boxAlign":false,"storageInfo":{}})");
    QTest::newRow("student reply stores the display name and the current skin")
        << qint64(150) << "**好的**" << qint64(100) << qint64(2)
        << QByteArray(R"({"senderId":150,"senderSkinIndex":2,"messageType":100,)"
                      R"("sendMessageName":"一五零","messageContentList":["**好的**"],)"
                      R"("boxAlign":false,"storageInfo":{}})");
    QTest::newRow("picture turn")
        << qint64(160) << "IMG::///tmp/a.png" << qint64(0) << qint64(0)
        << QByteArray(R"({"senderId":160,"senderSkinIndex":0,"messageType":0,)"
                      R"("sendMessageName":"一六零","messageContentList":["IMG::///tmp/a.png"],)"
                      R"("boxAlign":false,"storageInfo":{}})");
}

void OpenConversationTest::appendTurn()
{
    QFETCH(qint64, sender);
    QFETCH(QString, content);
    QFETCH(qint64, type);
    QFETCH(qint64, skin);
    QFETCH(QByteArray, stored);
    ChatFixture f;
    QVERIFY(f.writeChatList(chatListFile({ { "G", { "c" } } })));
    QVERIFY(f.store.loadChatList());
    QVERIFY(QCoro::waitFor(f.conversation.openChat(tileFor(f, "c"), Layout::Portrait)));
    f.conversation.setCurrentSkinIndex(skin);
    QSignalSpy dirty(&f.conversation, &OpenConversation::dirtyChanged);

    f.conversation.appendTurn(sender, content, type);
    QCOMPARE(dirty.count(), 1);
    QVERIFY(f.conversation.isDirty());
    // A later nickname does not change the stored turn.
    QCborMap nick;
    nick.insert(QString::number(sender), QCborMap { { QString("0"), QString("昵称") } });
    f.catalogue.setNicknames(nick);
    QCOMPARE(Json::compact(f.conversation.messages().last(), ChatMessage::keyOrder()), stored);

    QVERIFY(QCoro::waitFor(f.conversation.saveConversation()).ok());
    QCOMPARE(TestHome::readFile(f.paths.conversationFile("c")), "[" + stored + "]");
    QVERIFY(!f.conversation.isDirty());
}

enum class SaveCase { NotDirty, NoChat, Dirty, ClearedNotDirty, ClearedAfterTurn };
Q_DECLARE_METATYPE(SaveCase)

void OpenConversationTest::saveConversation_data()
{
    QTest::addColumn<SaveCase>("which");
    QTest::addColumn<QByteArray>("file");

    const QByteArray old = R"([{"senderId":150}])";
    QTest::newRow("nothing unsaved writes nothing") << SaveCase::NotDirty << old;
    QTest::newRow("before any chat was opened nothing is written")
        << SaveCase::NoChat << QByteArray();
    QTest::newRow("unsaved turns are written")
        << SaveCase::Dirty
        << QByteArray(R"([{"senderId":150},{"senderId":1,)"
                      R"("senderSkinIndex":0,"messageType":0,)"
                      R"("sendMessageName":"",)"
                      R"("messageContentList":["在"],)"
                      R"("boxAlign":false,"storageInfo":{}}])");
    QTest::newRow("an emptied conversation that is not dirty writes nothing")
        << SaveCase::ClearedNotDirty << old;
    QTest::newRow("an emptied conversation with unsaved turns writes []")
        << SaveCase::ClearedAfterTurn << QByteArray("[]");
}

void OpenConversationTest::saveConversation()
{
    QFETCH(SaveCase, which);
    QFETCH(QByteArray, file);
    ChatFixture f;
    QVERIFY(f.writeChatList(chatListFile({ { "G", { "c" } } })));
    QVERIFY(f.store.loadChatList());
    QVERIFY(TestHome::writeFile(f.paths.conversationFile("c"), R"([{"senderId":150}])"));
    if (which == SaveCase::NoChat) {
        f.conversation.appendTurn(1, "在");
        QFile::remove(f.paths.conversationFile("c"));
    } else {
        QVERIFY(QCoro::waitFor(f.conversation.openChat(tileFor(f, "c"), Layout::Portrait)));
    }
    switch (which) {
    case SaveCase::Dirty:
        f.conversation.appendTurn(1, "在");
        break;
    case SaveCase::ClearedNotDirty:
        f.conversation.clearMessages();
        break;
    case SaveCase::ClearedAfterTurn:
        f.conversation.appendTurn(1, "在");
        f.conversation.clearMessages();
        break;
    default:
        break;
    }
    QVERIFY(QCoro::waitFor(f.conversation.saveConversation()).ok());
    f.settle();
    QCOMPARE(TestHome::readFile(f.paths.conversationFile("c")), file);
    QVERIFY(QDir(f.paths.folder("AIChat")).entryList({ "*.tmp" }, QDir::Files).isEmpty());
}

void OpenConversationTest::failedSaveStaysDirty()
{
    ChatFixture f;
    QVERIFY(f.writeChatList(chatListFile({ { "G", { "c" } } })));
    QVERIFY(f.store.loadChatList());
    QVERIFY(QCoro::waitFor(f.conversation.openChat(tileFor(f, "c"), Layout::Portrait)));
    f.conversation.appendTurn(1, "别丢");
    // A non-empty folder where the file should be: every attempt fails.
    QVERIFY(TestHome::writeFile(f.paths.conversationFile("c") + "/keep", "x"));

    const Result<> failed = QCoro::waitFor(f.conversation.saveConversation());
    QVERIFY(!failed.ok());
    QVERIFY(f.conversation.isDirty());

    QVERIFY(QDir(f.paths.conversationFile("c")).removeRecursively());
    QVERIFY(QCoro::waitFor(f.conversation.saveConversation()).ok());
    QVERIFY(!f.conversation.isDirty());
    QVERIFY(TestHome::readFile(f.paths.conversationFile("c")).contains("别丢"));
}

void OpenConversationTest::turnsAppendedWhileSavingStayUnsaved()
{
    ChatFixture f;
    QVERIFY(f.writeChatList(chatListFile({ { "G", { "c" } } })));
    QVERIFY(f.store.loadChatList());
    QVERIFY(QCoro::waitFor(f.conversation.openChat(tileFor(f, "c"), Layout::Portrait)));
    f.conversation.appendTurn(1, "一");

    auto first = f.conversation.saveConversation();
    f.conversation.appendTurn(1, "二"); // while the first save is running
    QVERIFY(QCoro::waitFor(std::move(first)).ok());
    QVERIFY(f.conversation.isDirty());
    QByteArray text = TestHome::readFile(f.paths.conversationFile("c"));
    QVERIFY(text.contains("一") && !text.contains("二"));

    QVERIFY(QCoro::waitFor(f.conversation.saveConversation()).ok());
    QVERIFY(!f.conversation.isDirty());
    text = TestHome::readFile(f.paths.conversationFile("c"));
    QVERIFY(text.contains("一") && text.contains("二"));
}

void OpenConversationTest::saveWithNotice_data()
{
    QTest::addColumn<bool>("withTurn");
    QTest::addColumn<bool>("broken");
    QTest::addColumn<QString>("toast");
    QTest::addColumn<bool>("busyShown");

    QTest::newRow("empty conversation: toast, nothing written")
        << false << false << "保存消息记录成功" << false;
    QTest::newRow("unsaved turn is written") << true << false << "保存消息记录成功" << true;
    QTest::newRow("a failed write is not reported as success")
        << true << true << "保存消息记录失败: " << true;
}

void OpenConversationTest::saveWithNotice()
{
    QFETCH(bool, withTurn);
    QFETCH(bool, broken);
    QFETCH(QString, toast);
    QFETCH(bool, busyShown);
    ChatFixture f;
    QVERIFY(f.writeChatList(chatListFile({ { "G", { "c" } } })));
    QVERIFY(f.store.loadChatList());
    QVERIFY(QCoro::waitFor(f.conversation.openChat(tileFor(f, "c"), Layout::Portrait)));
    if (withTurn)
        f.conversation.appendTurn(1, "存");
    if (broken)
        QVERIFY(TestHome::writeFile(f.paths.conversationFile("c") + "/keep", "x"));
    QSignalSpy toasts(&f.ui, &Interaction::toastRequested);
    QSignalSpy busy(&f.ui, &Interaction::busyChanged);

    QCOMPARE(QCoro::waitFor(f.conversation.saveConversationWithNotice()), !broken);
    QCOMPARE(toasts.count(), 1);
    QVERIFY(toasts.first().first().toString().startsWith(toast));
    QCOMPARE(busy.count(), busyShown ? 2 : 0);
    QCOMPARE(QFile::exists(f.paths.conversationFile("c")), withTurn);
}

void OpenConversationTest::deletedChatIsNotWrittenAgain()
{
    ChatFixture f;
    QVERIFY(f.writeChatList(chatListFile({ { "G", { "c", "d" } } })));
    QVERIFY(f.store.loadChatList());
    QVERIFY(QCoro::waitFor(f.conversation.openChat(tileFor(f, "c"), Layout::Landscape)));
    f.conversation.appendTurn(1, "再见");
    QSignalSpy closed(&f.conversation, &OpenConversation::closed);

    f.store.deleteChat(0, 1); // another chat: the open one stays
    QCOMPARE(closed.count(), 0);
    f.store.deleteChat(0, 0);
    QCOMPARE(closed.count(), 1);
    QVERIFY(f.conversation.chatId().isEmpty());
    QCOMPARE(f.conversation.count(), 0);

    QVERIFY(QCoro::waitFor(f.conversation.saveConversation()).ok());
    f.settle();
    QVERIFY(!QFile::exists(f.paths.conversationFile("c")));
}

void OpenConversationTest::unreadableFileSurvivesSaves()
{
    ChatFixture f;
    QVERIFY(f.writeChatList(chatListFile({ { "G", { "c" } } })));
    QVERIFY(f.store.loadChatList());
    const QString path = f.paths.conversationFile("c");
    const QByteArray first = R"([{"senderId":1,"messageContentList":["半截)";
    const QByteArray second = "\x00\x01 not json";
    QVERIFY(TestHome::writeFile(path, first));
    QVERIFY(QCoro::waitFor(f.conversation.openChat(tileFor(f, "c"), Layout::Portrait)));
    f.conversation.appendTurn(1, "新的一句");
    QVERIFY(QCoro::waitFor(f.conversation.saveConversation()).ok());
    QCOMPARE(TestHome::readFile(path + ".corrupt"), first);
    QVERIFY(TestHome::readFile(path).contains("新的一句"));

    // Damaged again: the earlier copy stays, the new one gets the next number.
    QVERIFY(TestHome::writeFile(path, second));
    QVERIFY(QCoro::waitFor(f.conversation.openChat(tileFor(f, "c"), Layout::Landscape)));
    f.conversation.appendTurn(1, "再来");
    QVERIFY(QCoro::waitFor(f.conversation.saveConversation()).ok());
    QCOMPARE(TestHome::readFile(path + ".corrupt"), first);
    QCOMPARE(TestHome::readFile(path + ".corrupt.2"), second);
}

void OpenConversationTest::reloadedChatListClosesTheOpenChat()
{
    ChatFixture f;
    QVERIFY(f.writeChatList(chatListFile({ { "G", { "c" } } })));
    QVERIFY(f.store.loadChatList());
    QVERIFY(QCoro::waitFor(f.conversation.openChat(tileFor(f, "c"), Layout::Portrait)));
    f.conversation.appendTurn(1, "导入前的话");
    QSignalSpy closed(&f.conversation, &OpenConversation::closed);
    QSignalSpy toasts(&f.ui, &Interaction::toastRequested);

    // An import puts another conversation under the same id and reads the list anew.
    const QByteArray imported = R"([{"senderId":150,"messageContentList":["导入的"]}])";
    QVERIFY(TestHome::writeFile(f.paths.conversationFile("c"), imported));
    f.store.reloadChatList();
    QCOMPARE(closed.count(), 1);
    QVERIFY(f.conversation.chatId().isEmpty());

    QVERIFY(QCoro::waitFor(f.conversation.saveConversation()).ok());
    QVERIFY(QCoro::waitFor(f.conversation.saveConversationWithNotice()));
    f.settle();
    QCOMPARE(TestHome::readFile(f.paths.conversationFile("c")), imported);
    QVERIFY(!toasts.count()); // no "saved" for a chat that is not open
}

void OpenConversationTest::failedSaveBeforeAnotherChatKeepsTurns_data()
{
    QTest::addColumn<Layout>("layout");
    QTest::addColumn<bool>("drop");
    QTest::newRow("landscape, kept") << Layout::Landscape << false;
    QTest::newRow("portrait, kept") << Layout::Portrait << false;
    QTest::newRow("landscape, dropped when the user says so") << Layout::Landscape << true;
}

void OpenConversationTest::failedSaveBeforeAnotherChatKeepsTurns()
{
    QFETCH(Layout, layout);
    QFETCH(bool, drop);
    ChatFixture f;
    QVERIFY(f.writeChatList(chatListFile({ { "G", { "a", "b" } } })));
    QVERIFY(f.store.loadChatList());
    QStringList asked;
    f.ui.setResponder([&](const QString &kind, const QVariantMap &) -> QVariant {
        asked << kind;
        return kind == "confirm" ? QVariant(drop) : QVariant();
    });
    QVERIFY(QCoro::waitFor(f.conversation.openChat(tileFor(f, "a"), layout)));
    f.conversation.appendTurn(1, "别丢");
    // A non-empty folder where the file should be: every attempt fails.
    QVERIFY(TestHome::writeFile(f.paths.conversationFile("a") + "/keep", "x"));

    QCOMPARE(QCoro::waitFor(f.conversation.openChat(tileFor(f, "b"), layout)), drop);
    QCOMPARE(asked, QStringList { "confirm" });
    QVERIFY(!f.ui.busy());
    if (drop) {
        QCOMPARE(f.conversation.chatId(), QString("b"));
        return;
    }
    QCOMPARE(f.conversation.chatId(), QString("a"));
    QCOMPARE(f.conversation.count(), 1);
    QVERIFY(f.conversation.isDirty());
    // Saved once the disk allows it.
    QVERIFY(QDir(f.paths.conversationFile("a")).removeRecursively());
    QVERIFY(QCoro::waitFor(f.conversation.saveConversation()).ok());
    QVERIFY(TestHome::readFile(f.paths.conversationFile("a")).contains("别丢"));
}

void OpenConversationTest::clearingDuringASaveMarksNothingChanged()
{
    ChatFixture f;
    QVERIFY(f.writeChatList(chatListFile({ { "G", { "c", "d" } } })));
    QVERIFY(f.store.loadChatList());
    QVERIFY(QCoro::waitFor(f.conversation.openChat(tileFor(f, "c"), Layout::Portrait)));
    f.conversation.appendTurn(1, "留着");

    // The end-of-turn save is still writing when the chat is cleared.
    HeldWrite held(f.writer, f.paths.conversationFile("c"));
    auto saving = f.conversation.saveConversation();
    f.conversation.clearMessages();
    QCOMPARE(f.conversation.count(), 0);
    QVERIFY(held.finish().ok());
    QVERIFY(QCoro::waitFor(std::move(saving)).ok());
    QVERIFY(!f.conversation.isDirty());

    // The save button, closing and switching chats keep the file's turns.
    QVERIFY(QCoro::waitFor(f.conversation.saveConversation()).ok());
    QVERIFY(QCoro::waitFor(f.conversation.saveConversationWithNotice()));
    QVERIFY(QCoro::waitFor(f.conversation.openChat(tileFor(f, "d"), Layout::Landscape)));
    f.settle();
    const QJsonArray stored
        = QJsonDocument::fromJson(TestHome::readFile(f.paths.conversationFile("c"))).array();
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored.at(0)["messageContentList"][0].toString(), QString("留着"));
}

void OpenConversationTest::overtakenOpeningLeavesTheOpenChatAlone_data()
{
    QTest::addColumn<bool>("openIsDamaged");
    QTest::newRow("a damaged file read by an overtaken opening: the open chat still saves")
        << false;
    QTest::newRow("a clean file read by an overtaken opening: the damaged open chat stays kept")
        << true;
}

void OpenConversationTest::overtakenOpeningLeavesTheOpenChatAlone()
{
    QFETCH(bool, openIsDamaged);
    ChatFixture f;
    QVERIFY(f.writeChatList(chatListFile({ { "G", { "long", "open" } } })));
    QVERIFY(f.store.loadChatList());
    const QString longPath = f.paths.conversationFile("long");
    const QString openPath = f.paths.conversationFile("open");
    const QByteArray damaged = R"([{"senderId":1,"messageContentList":["半)";
    QVERIFY(TestHome::writeFile(longPath, longFile(!openIsDamaged)));
    QVERIFY(TestHome::writeFile(openPath, openIsDamaged ? damaged : QByteArray("[]")));
    QVERIFY(blockCorruptCopies(longPath) && blockCorruptCopies(openPath));
    if (openIsDamaged)
        QVERIFY(QCoro::waitFor(f.conversation.openChat(tileFor(f, "open"), Layout::Portrait)));

    // The long file is still being read on the worker when the other chat is opened.
    {
        HeldWorkers workers;
        auto overtaken = f.conversation.openChat(tileFor(f, "long"), Layout::Portrait);
        auto opening = f.conversation.openChat(tileFor(f, "open"), Layout::Portrait);
        workers.releaseAll();
        QVERIFY(!QCoro::waitFor(std::move(overtaken)));
        QVERIFY(QCoro::waitFor(std::move(opening)));
    }
    QCOMPARE(f.conversation.chatId(), QString("open"));

    LogCapture log;
    QSignalSpy toasts(&f.ui, &Interaction::toastRequested);
    f.conversation.appendTurn(1, "第一句");
    const Result<> first = QCoro::waitFor(f.conversation.saveConversation());
    f.conversation.appendTurn(1, "第二句");
    const Result<> second = QCoro::waitFor(f.conversation.saveConversation());
    f.settle();
    QCOMPARE(first.ok(), !openIsDamaged);
    QCOMPARE(second.ok(), !openIsDamaged);
    if (!openIsDamaged) {
        QVERIFY(TestHome::readFile(openPath).contains("第二句"));
        return;
    }
    // A file that could neither be read nor copied is never written over, and the refusal
    // is not silent: every one is logged, the first is shown.
    QCOMPARE(TestHome::readFile(openPath), damaged);
    QVERIFY(f.conversation.isDirty());
    const QString refused = "聊天记录文件无法读取也无法备份，未保存";
    QCOMPARE(log.lines().filter(refused).size(), 2);
    QCOMPARE(toasts.count(), 1);
    QCOMPARE(toasts.first().first().toString(), refused);
}

enum class LateCase { OpeningResumedFirst, TwoTaps, DeletedMeanwhile };
Q_DECLARE_METATYPE(LateCase)

void OpenConversationTest::lateAppendRereadsTheChatsState_data()
{
    QTest::addColumn<LateCase>("which");
    QTest::newRow("an opening that resumed first is reading the long file")
        << LateCase::OpeningResumedFirst;
    QTest::newRow("two taps on a long chat's row: the overtaken opening leaves the turns")
        << LateCase::TwoTaps;
    QTest::newRow("a chat deleted while the answer waited gets no file")
        << LateCase::DeletedMeanwhile;
}

void OpenConversationTest::lateAppendRereadsTheChatsState()
{
    QFETCH(LateCase, which);
    ChatFixture f;
    QVERIFY(f.writeChatList(chatListFile({ { "G", { "c", "d" } } })));
    QVERIFY(f.store.loadChatList());
    const QString path = f.paths.conversationFile("c");
    QVERIFY(
        TestHome::writeFile(path, which == LateCase::DeletedMeanwhile ? "[]" : longFile(false)));
    const auto answer = [](const QString &text) {
        return ConversationTurns { ConversationTurn::fromMessage(ChatMessage::make(150, text)) };
    };

    std::vector<QCoro::Task<Result<>>> appends;
    switch (which) {
    case LateCase::OpeningResumedFirst: {
        // An answer is being written into the closed chat; the chat is opened, and a second
        // answer arrives while both wait for that write.
        HeldWrite first(f.writer, path);
        appends.push_back(f.conversation.appendTurnsTo("c", answer("回答一")));
        auto opening = f.conversation.openChat(tileFor(f, "c"), Layout::Portrait);
        appends.push_back(f.conversation.appendTurnsTo("c", answer("回答二")));
        // What is written after the first answer waits until the opening has read the file.
        HeldWrite after(f.writer, path);
        QVERIFY(first.finish().ok());
        QVERIFY(QCoro::waitFor(std::move(opening)));
        QVERIFY(after.finish().ok());
        break;
    }
    case LateCase::TwoTaps: {
        // Each tap reads the long file on the worker; an answer arrives meanwhile, and the
        // first, overtaken opening ends while the second still reads.
        HeldWorkers workers;
        auto overtaken = f.conversation.openChat(tileFor(f, "c"), Layout::Portrait);
        workers.holdHere();
        auto opening = f.conversation.openChat(tileFor(f, "c"), Layout::Portrait);
        appends.push_back(f.conversation.appendTurnsTo("c", answer("回答一")));
        workers.releaseOne();
        QVERIFY(!QCoro::waitFor(std::move(overtaken)));
        workers.releaseAll();
        QVERIFY(QCoro::waitFor(std::move(opening)));
        break;
    }
    case LateCase::DeletedMeanwhile: {
        HeldWrite first(f.writer, path);
        appends.push_back(f.conversation.appendTurnsTo("c", answer("回答一")));
        appends.push_back(f.conversation.appendTurnsTo("c", answer("回答二")));
        f.store.deleteChat(0, 0, true);
        QVERIFY(first.finish().ok());
        break;
    }
    }
    for (QCoro::Task<Result<>> &append : appends)
        QVERIFY(QCoro::waitFor(std::move(append)).ok());
    f.settle();

    if (which == LateCase::DeletedMeanwhile) {
        QVERIFY(!QFile::exists(path));
        QVERIFY(f.chatListOutline() == "G:d");
        return;
    }
    // The open chat shows every answer after what the file held, and its next save keeps
    // them.
    const QStringList expected = which == LateCase::TwoTaps
        ? QStringList { "回答一", "之后" }
        : QStringList { "回答一", "回答二", "之后" };
    QCOMPARE(f.conversation.chatId(), QString("c"));
    f.conversation.appendTurn(1, "之后");
    QVERIFY(QCoro::waitFor(f.conversation.saveConversation()).ok());
    f.settle();
    const QJsonArray stored = QJsonDocument::fromJson(TestHome::readFile(path)).array();
    QStringList contents;
    for (qsizetype i = 1; i < stored.size(); ++i)
        contents << stored.at(i)["messageContentList"][0].toString();
    QCOMPARE(contents, expected);
    QCOMPARE(f.conversation.count(), expected.size() + 1);
}

QTEST_MAIN(OpenConversationTest)

#include "tst_openconversation.moc"
