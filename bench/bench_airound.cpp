// Client-side cost of one model round with a full context: the system message and 60 more
// (three of them pictures as data URLs), six tool definitions; building the request list,
// encoding the body, and decoding a 4 KB answer. Beside it, the same body written and the
// same answer parsed by QJsonDocument alone. No server time is included.
#include "ai/aiturn.h"
#include "ai/chatcompletionsclient.h"
#include "figure.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

QString pictureDataUrl(const QString &folder, int seed)
{
    // A noisy photo-like picture, so the JPEG is as large as a real one.
    QImage image(1200, 900, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRgb((x + seed * 40) % 256, (y * 3) % 256, int(random.bounded(256)));
    }
    const QString path = folder + QStringLiteral("/p%1.png").arg(seed);
    image.save(path);
    return ChatCompletionsClient::toDataUrl(path).valueOr(QString());
}

QJsonObject textMessage(const QString &role, const QString &text)
{
    return QJsonObject { { QStringLiteral("role"), role }, { QStringLiteral("content"), text } };
}

QJsonArray fullContext(const QString &folder, qsizetype *pictureBytes)
{
    QJsonArray context { textMessage(
        QStringLiteral("system"), QStringLiteral("你是学生，和老师聊天。").repeated(20)) };
    *pictureBytes = 0;
    for (int i = 0; i < 60; ++i) {
        if (i == 10 || i == 30 || i == 50) {
            const QString url = pictureDataUrl(folder, i);
            *pictureBytes += url.size();
            QJsonObject text { { QStringLiteral("type"), QStringLiteral("text") },
                { QStringLiteral("text"), QStringLiteral("（老师发来一张图片）") } };
            QJsonObject image { { QStringLiteral("type"), QStringLiteral("image_url") },
                { QStringLiteral("image_url"), QJsonObject { { QStringLiteral("url"), url } } } };
            context.append(QJsonObject { { QStringLiteral("role"), QStringLiteral("user") },
                { QStringLiteral("content"), QJsonArray { text, image } } });
            continue;
        }
        const bool teacher = i % 2 == 0;
        context.append(textMessage(teacher ? QStringLiteral("user") : QStringLiteral("assistant"),
            QStringLiteral("老师，今天的训练辛苦了！我们一起去吃冰淇淋吧~ ")
                .repeated(teacher ? 2 : 6)));
    }
    return context;
}

QByteArray fourKbAnswer()
{
    QJsonObject call {
        { QStringLiteral("id"), QStringLiteral("call_0") },
        { QStringLiteral("type"), QStringLiteral("function") },
        { QStringLiteral("function"),
            QJsonObject { { QStringLiteral("name"), QStringLiteral("send_diff_image") },
                { QStringLiteral("arguments"), QStringLiteral("{\"tag\":\"初始立绘差分#3\"}") } } }
    };
    QString content = QStringLiteral("老师，");
    while (content.toUtf8().size() < 3700)
        content += QStringLiteral("今天也要一起加油哦！");
    QJsonObject message { { QStringLiteral("role"), QStringLiteral("assistant") },
        { QStringLiteral("content"), content },
        { QStringLiteral("tool_calls"), QJsonArray { call } } };
    QJsonObject body { { QStringLiteral("id"), QStringLiteral("chatcmpl-1") },
        { QStringLiteral("choices"),
            QJsonArray { QJsonObject {
                { QStringLiteral("index"), 0 }, { QStringLiteral("message"), message } } } } };
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QTemporaryDir folder;
    qsizetype pictureBytes = 0;
    const QJsonArray context = fullContext(folder.path(), &pictureBytes);
    const QJsonArray turnMessages;
    const QByteArray answer = fourKbAnswer();
    const int runs = 400;

    std::vector<double> ours, baseline;
    qsizetype bodySize = 0;
    int checksum = 0;
    for (int i = 0; i < runs + 20; ++i) {
        QElapsedTimer t;
        t.start();
        const QJsonArray request = AiTurn::requestList(context, turnMessages);
        const QByteArray body = ChatCompletionsClient::requestBody(
            QStringLiteral("deepseek-chat"), request, true, true);
        const AiTurn::Choice choice = AiTurn::readChoice(ChatCompletionsClient::decodeBody(answer));
        const double ms = t.nsecsElapsed() / 1e6;
        bodySize = body.size();
        checksum += int(choice.toolCalls.toArray().size()) + int(choice.content.size() > 0);

        t.restart();
        QJsonObject plain { { QStringLiteral("model"), QStringLiteral("deepseek-chat") },
            { QStringLiteral("messages"), ChatCompletionsClient::withToolNote(request) },
            { QStringLiteral("stream"), false } };
        const QByteArray plainBody = QJsonDocument(plain).toJson(QJsonDocument::Compact);
        const QJsonObject parsed = QJsonDocument::fromJson(answer).object();
        const double baseMs = t.nsecsElapsed() / 1e6;
        checksum += int(parsed.size()) + int(plainBody.size() > 0);
        if (i >= 20) { // warm-up rounds are not counted
            ours.push_back(ms);
            baseline.push_back(baseMs);
        }
    }
    std::printf("%-52s %10s\n", "one model round, client side (median of 400)", "ms");
    std::printf(
        "%-52s %10.3f  (target < 2.000)\n", "build + encode + decode 4 KB answer", median(ours));
    reportFigure("AI round, client side (ms)", median(ours), "<", 2.0, "ms");
    std::printf(
        "%-52s %10.3f\n", "baseline: QJsonDocument write + parse (no tools)", median(baseline));
    std::printf("%-52s %10lld\n", "request body bytes", qlonglong(bodySize));
    std::printf("%-52s %10lld\n", "of which picture data URLs", qlonglong(pictureBytes));
    std::printf("%-52s %10lld\n", "answer bytes", qlonglong(answer.size()));
    return checksum > 0 ? 0 : 1;
}
