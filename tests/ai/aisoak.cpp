#include "aisoak.h"

#include "ai/aichatcontroller.h"
#include "aifixture.h"
#include "base/log.h"
#include "chat/chatmessage.h"
#include "chat/openconversation.h"
#include "fakemodelservice.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <malloc.h>

namespace AiSoak {

namespace {

const qint64 StudentId = 150010;
const QString ChatId = QStringLiteral("soak");

QString question(int turn)
{
    return QStringLiteral("第%1个问题：今天的训练怎么样？").arg(turn);
}

QString answer(int turn)
{
    return QStringLiteral("第%1个回答：老师，今天也辛苦了！我们一起去吃冰淇淋吧~").arg(turn);
}

/// Waits until the AI chat is idle; false after `ms`.
bool waitIdle(AiChatController &chat, int ms)
{
    if (!chat.busy())
        return true;
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&chat, &AiChatController::busyChanged, &loop, [&] {
        if (!chat.busy())
            loop.quit();
    });
    limit.start(ms);
    loop.exec();
    return !chat.busy();
}

/// The heap the turns of the conversation file take when built as the open conversation
/// builds a turn it appends (a compact turn made from the record).
qint64 turnsHeap(const QByteArray &file)
{
    const QJsonArray parsed = QJsonDocument::fromJson(file).array();
    const qint64 before = heapInUse();
    ConversationTurns built;
    for (const QJsonValue &message : parsed) {
        const Result<ChatMessage> record = ChatMessage::fromJson(message.toObject());
        if (record)
            built.append(ConversationTurn::fromMessage(*record));
    }
    return heapInUse() - before;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString contentOf(const QJsonValue &message)
{
    return message.toObject()
        .value(QStringLiteral("messageContentList"))
        .toArray()
        .at(0)
        .toString();
}

/// Whole turns at the start of `messages`, each the question, the picture (whose file
/// exists) and the answer of its number.
int wholeTurns(const QJsonArray &messages)
{
    int turns = 0;
    for (qsizetype i = 0; i + 2 < messages.size(); i += 3) {
        const int turn = turns + 1;
        const QString picture = contentOf(messages.at(i + 2));
        const bool whole = contentOf(messages.at(i)) == question(turn)
            && contentOf(messages.at(i + 1)) == answer(turn)
            && picture.startsWith(QStringLiteral("IMG:://")) && QFileInfo(picture.mid(7)).isFile();
        if (!whole)
            break;
        ++turns;
    }
    return turns;
}

} // namespace

qint64 heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
}

Figures run(int turns, int sampleAt)
{
    Figures figures;
    // Thousands of turns would print thousands of log lines.
    const auto previousSink = Log::setSink([](const QString &) {});
    {
        AiFixture f;
        FakeModelService service;
        FakeImageHost host;
        service.listen();
        host.listen();
        const QByteArray png = TestHome::png(Qt::yellow, QSize(6, 6));
        host.add(QStringLiteral("/soak_spr_00.png"), png);
        host.add(QStringLiteral("/soak_spr_03.png"), png);
        EStudent student
            = EStudent::custom(StudentId, QString(), QStringLiteral("爱丽丝"), QString());
        student.gallery = { { QStringLiteral("初始立绘差分"),
            QJsonArray { host.url(QStringLiteral("/soak_spr_00.png")),
                host.url(QStringLiteral("/soak_spr_03.png")) } } };
        f.context.catalogue().insertCustomStudent(student);
        TestHome::writeFile(f.context.paths().chatListFile(),
            QByteArrayLiteral(R"([{"groupName":"默认分组","chatTiles":[)"
                              R"({"senderId":150010,"chatTileUID":"soak","chatTileName":"爱丽丝",)"
                              R"("tileTitle":"","tileSubtitle":"","unreadNum":0,)"
                              R"("storageInfo":{"isAI":true}}]}])"));
        if (!f.context.chatList().loadChatList()) {
            figures.failure = QStringLiteral("the chat list did not load");
            Log::setSink(previousSink);
            return figures;
        }
        QCoro::waitFor(f.context.settings().setAndStore(QStringLiteral("aiProviderConfigs"),
            QStringLiteral(R"({"custom":{"customUrl":")") + service.baseUrl()
                + QStringLiteral(R"(","enabled":true}})")));
        TestHome::writeFile(f.context.paths().aiChatConfigFile(ChatId),
            QByteArrayLiteral(R"({"provider":"custom","model":"soak"})"));
        const ChatTile tile = *f.context.chatList().findChat(ChatId);
        if (!QCoro::waitFor(
                f.context.conversation().openChat(tile, OpenConversation::Layout::Portrait))) {
            figures.failure = QStringLiteral("the chat did not open");
            Log::setSink(previousSink);
            return figures;
        }
        AiChatController &chat = f.context.aiChat();
        const QString file = f.context.paths().conversationFile(ChatId);

        QElapsedTimer clock;
        clock.start();
        for (int turn = 1; turn <= turns; ++turn) {
            // The two expression pictures in turn, then the text.
            const QString tag = QStringLiteral("初始立绘差分#%1").arg(1 + turn % 2);
            service.queueToolCalls({ { QStringLiteral("c%1").arg(turn),
                QStringLiteral("send_diff_image"), QStringLiteral(R"({"tag":"%1"})").arg(tag) } });
            service.queueText(answer(turn));
            if (!chat.sendText(question(turn))) {
                figures.failure = QStringLiteral("turn %1 was not accepted").arg(turn);
                break;
            }
            if (!waitIdle(chat, 30000)) {
                figures.failure = QStringLiteral("turn %1 did not end").arg(turn);
                break;
            }
            // The fakes keep every request they saw; that is the harness's memory, not
            // the application's.
            service.server().clearRequests();
            host.server().clearRequests();
            figures.turns = turn;
            if (turn == sampleAt || turn == turns) {
                QCoreApplication::processEvents();
                const qint64 held = turnsHeap(readAll(file));
                const qint64 heap = heapInUse();
                (turn == sampleAt ? figures.heapAtSample : figures.heapAtEnd) = heap;
                (turn == sampleAt ? figures.turnsHeapAtSample : figures.turnsHeapAtEnd) = held;
            }
        }
        figures.seconds = double(clock.elapsed()) / 1000;
        if (service.rejectedCount() > 0 && figures.failure.isEmpty())
            figures.failure = QStringLiteral("the model service refused %1 requests")
                                  .arg(service.rejectedCount());

        // Every turn on disk: the file as a fresh start would read it.
        const QByteArray saved = readAll(file);
        figures.fileBytes = saved.size();
        figures.turnsOnDisk = wholeTurns(QJsonDocument::fromJson(saved).array());
    }
    Log::setSink(previousSink);
    return figures;
}

} // namespace AiSoak
