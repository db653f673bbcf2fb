// Reading a streamed chat-completions answer: the same answer whatever the reads it comes in,
// the tool calls put together from their pieces, and the ways a stream ends.
#include "ai/streamedanswer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

class StreamedAnswerTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs a slot once for each row that the slot of the same name ending in _data has
    // filled in.
    void readsAlikeWhereverTheReadsFall_data();
    void readsAlikeWhereverTheReadsFall();
    void ends_data();
    void ends();
};

namespace {

// Builds one server-sent event holding a single choice. Without a finish argument the default
// QJsonValue is null, so finish_reason is present as null rather than left out.
QByteArray sseEvent(const QJsonObject &delta, const QJsonValue &finish = QJsonValue())
{
    const QJsonObject chunk { { "choices",
        QJsonArray {
            QJsonObject { { "index", 0 }, { "delta", delta }, { "finish_reason", finish } } } } };
    // The compact form keeps the JSON on one line, since a line break inside it would end the data
    // field early; the blank line closes the event.
    return "data: " + QJsonDocument(chunk).toJson(QJsonDocument::Compact) + "\n\n";
}

QByteArray text(const QString &piece)
{
    return sseEvent({ { "content", piece } });
}

// One fragment of a tool call. The index ties fragments of the same call together; an empty id or
// name is left out, as in the later fragments, which carry only more arguments.
QByteArray callPiece(int index, const QString &id, const QString &name, const QString &arguments)
{
    QJsonObject function;
    if (!name.isEmpty())
        function.insert("name", name);
    function.insert("arguments", arguments);
    QJsonObject call { { "index", index }, { "function", function } };
    if (!id.isEmpty()) {
        call.insert("id", id);
        call.insert("type", "function");
    }
    return sseEvent({ { "tool_calls", QJsonArray { call } } });
}

/// What an answer amounts to: its text, its calls, whether it is complete, its error.
QString summary(const StreamedAnswer &answer)
{
    // Reads the result in the shape of an unstreamed answer, choices[0].message. Missing parts
    // turn into empty values on the way, so an answer without choices gives empty text instead of
    // failing.
    const QJsonObject message = answer.body()
                                    .toObject()
                                    .value("choices")
                                    .toArray()
                                    .first()
                                    .toObject()
                                    .value("message")
                                    .toObject();
    QStringList calls;
    for (const QJsonValue &c : message.value("tool_calls").toArray()) {
        const QJsonObject call = c.toObject();
        // Each call becomes id/type/name/arguments, so a fragment added to the wrong call shows up
        // in the compared string.
        calls << call.value("id").toString() + "/" + call.value("type").toString() + "/"
                + call.value("function")["name"].toString() + "/"
                + call.value("function")["arguments"].toString();
    }
    // Plain text "好" that ended properly gives "好 |  | complete | -", where the gap is the empty
    // call list and the dash means no error.
    return message.value("content").toString() + " | " + calls.join(",") + " | "
        + (answer.isComplete() ? "complete" : "open") + " | " + answer.error().value_or("-");
}

} // namespace

void StreamedAnswerTest::readsAlikeWhereverTheReadsFall_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QString>("expected");

    // Each of these characters takes three bytes in UTF-8, so many cuts fall inside one and the
    // halves have to be joined before decoding.
    QTest::newRow("text in deltas, characters of three bytes")
        << QByteArray(sseEvent({ { "role", "assistant" }, { "content", "" } }) + text("老师")
               + text("，早上") + text("好！") + sseEvent({}, "stop") + "data: [DONE]\n\n")
        << "老师，早上好！ |  | complete | -";
    // The second event spreads its JSON over two data lines, which are joined with a line break at
    // a point where JSON allows one. The id and retry fields add nothing to the text, and a cut
    // between CR and LF must not count as two line ends.
    QTest::newRow("comment lines, CRLF, a field without a space and a multi-line event")
        << QByteArray(": keep-alive\r\n\r\n" + text("甲").replace("\n", "\r\n")
               + "id: 7\r\nretry: 100\r\ndata:{\"choices\":[{\"index\":0,\r\ndata: "
                 "\"delta\":{\"content\":\"乙\"}}]}\r\n\r\n"
               + ": ping\r\n\r\n" + "data: [DONE]\r\n\r\n")
        << "甲乙 |  | complete | -";
    QTest::newRow("lines ending in CR alone") << QByteArray(
        text("一").replace("\n", "\r") + text("二").replace("\n", "\r") + "data: [DONE]\r\r")
                                              << "一二 |  | complete | -";
    // The fragments of both calls are interleaved. Index 0 collects "", {"ta, g":"开 and 心"} into
    // {"tag":"开心"}, while index 1 collects { and } into {}.
    QTest::newRow("two tool calls, arguments over many events")
        << QByteArray(callPiece(0, "call_a", "send_diff_image", "") + callPiece(0, {}, {}, "{\"ta")
               + callPiece(1, "call_b", "list_diff_images", "{") + callPiece(0, {}, {}, "g\":\"开")
               + callPiece(1, {}, {}, "}") + callPiece(0, {}, {}, "心\"}")
               + sseEvent({}, "tool_calls") + "data: [DONE]\n\n")
        << R"( | call_a/function/send_diff_image/{"tag":"开心"},call_b/function/list_diff_images/{} | complete | -)";
    // No data field here: the whole stream is one JSON object, and the text comes from message
    // instead of delta.
    QTest::newRow("a service that answers with a plain body") << QByteArray(
        R"({"choices":[{"index":0,"message":{"role":"assistant","content":"不流式"}}]})")
                                                              << "不流式 |  | complete | -";
}

void StreamedAnswerTest::readsAlikeWhereverTheReadsFall()
{
    QFETCH(QByteArray, stream);
    QFETCH(QString, expected);
    // Whole, then cut once at every byte, then a byte at a time.
    QList<QList<QByteArray>> readings { { stream } };
    // Starting at 1 and stopping before the size keeps both halves non-empty. A stream of N bytes
    // is thus read in N + 1 ways: once whole, N - 1 times cut in two, and once byte by byte.
    for (qsizetype at = 1; at < stream.size(); ++at)
        readings.append({ stream.left(at), stream.mid(at) });
    QList<QByteArray> bytes;
    for (char c : stream)
        bytes.append(QByteArray(1, c));
    readings.append(bytes);
    for (const QList<QByteArray> &reads : std::as_const(readings)) {
        QString arrived;
        // A new answer for every reading, so nothing carries over from the one before. The
        // callback gathers the pieces for the comparison with content() below, which is skipped
        // for the plain body that starts with a brace.
        StreamedAnswer answer([&arrived](const QString &piece) { arrived += piece; });
        for (const QByteArray &read : reads)
            answer.feed(read);
        answer.finish();
        QCOMPARE(summary(answer), expected);
        // The text went to the typing bubble as it came, none of it twice.
        if (!stream.startsWith('{'))
            QCOMPARE(arrived, answer.content());
    }
}

void StreamedAnswerTest::ends_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QString>("expected");
    // Either end mark is enough by itself: here the finish reason, in the next row [DONE].
    QTest::newRow("finish reason without [DONE]")
        << QByteArray(text("好") + sseEvent({}, "stop")) << "好 |  | complete | -";
    // The last line has no line end at all, so only finish() can tell that it is over.
    QTest::newRow("[DONE] without its blank line at the end")
        << QByteArray(text("好") + "data: [DONE]") << "好 |  | complete | -";
    // The text so far is kept, and breaking off shows as an open answer, not as an error.
    QTest::newRow("broken off: neither [DONE] nor a finish reason")
        << QByteArray(text("说到一半")) << "说到一半 |  | open | -";
    // Only the message of the error object is reported, without its code, and the text sent after
    // it is not added.
    QTest::newRow("an error object in the data") << QByteArray(text("先")
        + R"(data: {"error":{"message":"rate limited","code":429}})" + "\n\n" + text("后"))
                                                 << "先 |  | open | rate limited";
    // The event name alone marks this as an error, so its data is taken as it stands and need not
    // be JSON.
    QTest::newRow("an event named error")
        << QByteArray(text("先") + "event: error\ndata: upstream gone\n\n")
        << "先 |  | open | upstream gone";
    QTest::newRow("nothing after [DONE] counts")
        << QByteArray(text("完") + "data: [DONE]\n\n" + text("多余")) << "完 |  | complete | -";
}

void StreamedAnswerTest::ends()
{
    QFETCH(QByteArray, stream);
    QFETCH(QString, expected);
    // Built without a callback, which is optional; the result is read from the answer afterwards.
    StreamedAnswer answer;
    answer.feed(stream);
    answer.finish();
    QCOMPARE(summary(answer), expected);
}

QTEST_GUILESS_MAIN(StreamedAnswerTest)
#include "tst_streamedanswer.moc"
