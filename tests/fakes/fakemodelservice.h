#pragma once

#include "fakehttpserver.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QQueue>
#include <QString>

#include <memory>
#include <optional>

/// A fake OpenAI-compatible chat-completions service on 127.0.0.1 for tests.
///
/// It records every request (through `FakeHttpServer`) and answers POSTs to
/// "/v1/chat/completions" from a script the test fills: text answers, tool calls, raw or
/// malformed bodies, error statuses, dropped connections and slow answers, one per
/// request in order (the default answer once the script is spent). GETs of model lists
/// are answered per path.
///
/// A request with `stream` true gets a scripted answer as real services stream it:
/// server-sent events in a chunked body, the role first, the text in small deltas, each
/// tool call as its id and name and then its arguments over many events, the finish
/// reason, "[DONE]". A `StreamStyle` misbehaves on purpose: bytes cut into reads of any
/// size (events and a character's UTF-8 bytes split), comment lines and CRLF line ends, a
/// pause at an event until the test opens a gate, and an end by a dropped connection, a
/// stall or an error event. Error statuses and raw bodies are answered as they are.
class FakeModelService : public QObject
{
    Q_OBJECT
public:
    struct ToolCall {
        QString id;
        QString name;
        QString arguments; ///< the raw `arguments` text
    };

    /// How a scripted answer is streamed.
    struct StreamStyle {
        int charsPerDelta = 3; ///< characters of text per event
        int argumentsPerDelta = 4; ///< characters of a call's arguments per event
        /// 0: one read per event; otherwise the whole stream cut every this many bytes
        int bytesPerRead = 0;
        /// ": keep-alive" comment lines between the events, lines ending in CRLF
        bool comments = false;
        /// The event before which the stream waits for `hold` (-1: no pause)
        int holdBeforeEvent = -1;
        std::shared_ptr<FakeGate> hold;
        enum class End { Done, Cut, Stall, ErrorEvent };
        End end = End::Done;
        /// With an end other than Done: after this many events (-1: after all of them but
        /// the finish reason and "[DONE]")
        int endAfterEvent = -1;
        QString errorMessage = QStringLiteral("upstream overloaded");
    };

    explicit FakeModelService(QObject *parent = nullptr);

    bool listen(const QHostAddress &address = QHostAddress::LocalHost)
    {
        return m_server.listen(address);
    }
    /// "http://127.0.0.1:<port>/v1/" (the form the provider presets use).
    QString baseUrl() const { return m_server.baseUrl() + QStringLiteral("/v1/"); }
    QString root() const { return m_server.baseUrl(); }
    quint16 port() const { return m_server.port(); }
    FakeHttpServer &server() { return m_server; }

    // The script of chat-completions answers.
    void queue(const FakeResponse &response) { m_script.enqueue({ response, std::nullopt }); }
    /// An answer with its own way of streaming (when the request asks for a stream).
    void queue(const FakeResponse &response, const StreamStyle &style)
    {
        m_script.enqueue({ response, style });
    }
    /// The way answers without one of their own are streamed.
    void setStreamStyle(const StreamStyle &style) { m_style = style; }
    /// Streamed requests are refused with 400 and an error naming streaming.
    void setRefuseStreams(bool refuse) { m_refuseStreams = refuse; }
    /// The events of a scripted JSON answer, each "data: ...\n\n".
    static QList<QByteArray> streamEvents(const QByteArray &answer, const StreamStyle &style);
    /// A streamed response of `answer` in the given style.
    static FakeResponse streamed(const QByteArray &answer, const StreamStyle &style);
    void queueText(const QString &content);
    void queueToolCalls(const QList<ToolCall> &calls, const QString &content = {});
    void queueStatus(int status, const QByteArray &body = "{}");
    /// `queueText` answered only on command: once the returned gate is opened.
    std::shared_ptr<FakeGate> queueHeldText(const QString &content);
    void setDefaultAnswer(const FakeResponse &response) { m_default = response; }
    /// A script of its own for requests naming `model`; they take from it before the
    /// common script, so conversations running side by side get their own answers.
    void queueFor(const QString &model, const FakeResponse &response)
    {
        m_modelScripts[model].enqueue({ response, std::nullopt });
    }
    int scriptLeft() const { return int(m_script.size()); }

    /// Answer of a GET to `path` (model lists).
    void setGetAnswer(const QString &path, const FakeResponse &response)
    {
        m_gets.insert(path, response);
    }

    /// The chat-completions requests received so far, and one decoded body.
    QList<FakeRequest> chatRequests() const;
    QJsonObject chatBody(int index) const;

    /// Like the real services, requests whose tool messages do not answer a call of the
    /// assistant message before them, or whose assistant tool calls are not all answered
    /// before the next other message, get 400 with the reason. Counted here.
    int rejectedCount() const { return m_rejected; }
    /// The reason such a request is rejected, "" for a well-formed message list.
    static QString toolPairingProblem(const QJsonArray &messages);

    static QByteArray textAnswer(const QString &content);
    static QByteArray toolCallAnswer(const QList<ToolCall> &calls, const QString &content);

private:
    struct Scripted {
        FakeResponse response;
        std::optional<StreamStyle> style;
    };
    FakeResponse answer(const FakeRequest &request);

    FakeHttpServer m_server;
    QQueue<Scripted> m_script;
    FakeResponse m_default;
    QHash<QString, FakeResponse> m_gets;
    QHash<QString, QQueue<Scripted>> m_modelScripts;
    StreamStyle m_style;
    bool m_refuseStreams = false;
    int m_rejected = 0;
};

/// A fake picture host: answers GETs of registered paths with their bytes, 404 otherwise.
class FakeImageHost : public QObject
{
    Q_OBJECT
public:
    explicit FakeImageHost(QObject *parent = nullptr);

    bool listen() { return m_server.listen(); }
    void add(const QString &path, const QByteArray &bytes, const QByteArray &type = "image/png");
    void addResponse(const QString &path, const FakeResponse &response)
    {
        m_files.insert(path, response);
    }
    /// "http://127.0.0.1:<port>" + path
    QString url(const QString &path) const { return m_server.baseUrl() + path; }
    /// "//127.0.0.1:<port>" + path: the protocol-relative form the catalogue stores.
    QString relativeUrl(const QString &path) const;
    FakeHttpServer &server() { return m_server; }

    /// A catalogue cache of three game characters (301 星野小遥 "Hoshino", 302 白石千夏,
    /// 303 月岛铃) whose avatars name a closed port and whose expression pictures are on
    /// `host` ("/g/<id>_spr_00.png" and "_03").
    static QByteArray catalogueCache(const FakeImageHost &host);

private:
    FakeHttpServer m_server;
    QHash<QString, FakeResponse> m_files;
};
