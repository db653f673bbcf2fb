#pragma once

#include "ai/streamedanswer.h"
#include "base/httpclient.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonValue>
#include <QList>
#include <QNetworkRequest>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoroTask>

#include <memory>
#include <optional>

class QNetworkAccessManager;
struct ServiceAddresses;

/// What one conversation sends with: where, with which key, which model, and which tools
/// are switched on (tools are offered when either switch is on).
struct AiConnection {
    QString baseUrl;
    QString apiKey; ///< empty: no Authorization header
    QString model;
    bool diffTools = true;
    bool workspace = false;
    /// Asks for the answer as server-sent events (the provider's "流式输出").
    bool stream = false;

    bool toolsOffered() const { return diffTools || workspace; }
};

/// What a running turn hands the requests of a round: the cancel that ends them at once,
/// and where the text of a streamed answer goes while it arrives.
struct AiRequestHooks {
    std::shared_ptr<Http::Cancel> cancel;
    StreamedAnswer::TextArrived textArrived;

    bool cancelled() const { return cancel && cancel->isCancelled(); }
};

/// A chat-completions answer: its status and the decoded body (a body that is not JSON is
/// kept as its text).
struct ChatAnswer {
    int status = 0;
    QJsonValue body;
    /// A streamed answer that ended before its end (an error event, a stall, a connection
    /// dropped): what the chat says about it. `body` then holds what arrived.
    std::optional<QString> interruption;
    /// The provider refused a streamed request and this answer came without streaming; set
    /// on the first such answer of an address in this run (later requests there are sent
    /// without streaming at once).
    bool streamingRefused = false;
};

/// The HTTP side of AI conversations: the chat-completions request with its fallbacks, the
/// model list, expression-image downloads and the data URL of a picture.
///
/// TLS: remote endpoints get Qt's full certificate verification. Only local endpoints
/// ("localhost", "127.0.0.1", "::1") may present a certificate that does not verify, and
/// such requests never follow redirects, so the relaxed check cannot carry to another host.
/// Requests that carry the API key never follow redirects either; a redirect is a failure.
class ChatCompletionsClient
{
public:
    ChatCompletionsClient(QNetworkAccessManager &network, const ServiceAddresses &services);

    /// The chat-completions endpoint of a base address (see the implementation notes).
    QString chatCompletionsUrl(const QString &baseUrl) const;
    /// The base address the model list hangs off; "" when there is nothing to ask.
    static QString modelsBaseUrl(const QString &baseUrl);

    /// The text appended to a copy of the system message whenever tools are offered.
    static const QString &toolDisciplineNote();
    /// `messages` with the note added to a copy of the leading system message (once).
    static QJsonArray withToolNote(const QJsonArray &messages);
    /// The request body: `model`, `messages`, `stream` (false unless `stream`), and with
    /// tools `tools` and `tool_choice` "auto", in this order. Adds the note when tools are
    /// offered.
    static QByteArray requestBody(const QString &model, const QJsonArray &messages, bool withTools,
        bool withWorkspace, bool stream = false);
    /// Whether an error answer to a streamed request says that the service does not
    /// stream: a client error whose body names streaming.
    static bool refusesStreaming(int status, const QByteArray &body);
    /// The list without tool traffic and pictures, absent contents as "" (second chance).
    static QJsonArray reducedMessages(const QJsonArray &messages);
    /// Decodes a response body; text that is not JSON stays text.
    static QJsonValue decodeBody(const QByteArray &body);

    /// One POST to the chat-completions endpoint (streamed when the connection asks for it;
    /// a refusal of streaming is answered by one request without it). A cancelled request
    /// fails with the code `Http::CancelledCode`.
    QCoro::Task<Result<ChatAnswer>> postChatCompletion(
        AiConnection connection, QJsonArray messages, bool withTools, AiRequestHooks hooks = {});
    /// The request of every model round, with its simpler fallbacks on failure (none after
    /// a cancel).
    QCoro::Task<Result<ChatAnswer>> sendWithFallback(
        AiConnection connection, QJsonArray messages, AiRequestHooks hooks = {});
    /// The candidate model-list addresses of a base address, in the order they are asked
    /// (without the http retries of local endpoints).
    static QStringList modelListCandidates(const QString &baseUrl);
    /// The model ids a service offers, or nothing. Never fails.
    QCoro::Task<std::optional<QStringList>> fetchModelList(QString apiKey, QString baseUrl);
    /// GET of a picture with the expression-image limits and a size cap.
    QCoro::Task<Result<Http::Response>> downloadBytes(
        QString url, std::shared_ptr<Http::Cancel> cancel = {});

    /// Largest expression image accepted.
    static constexpr qint64 MaxImageBytes = 32 * 1024 * 1024;
    /// A chat reply larger than this is abandoned; a reply still arriving after the
    /// deadline is too, however steadily it trickles.
    static constexpr qint64 MaxReplyBytes = 8 * 1024 * 1024;
    static constexpr int ReplyDeadlineMs = 600000;
    /// A streamed answer carries its text many times over in its events: its cap is
    /// larger, and it has no deadline as long as it moves (the user can stop it).
    static constexpr qint64 MaxStreamBytes = 64 * 1024 * 1024;
    /// The longest pause inside a streamed answer once it has begun.
    static constexpr int StreamSilenceMs = 60000;
    /// Tests shorten the pause that ends a stream.
    void setStreamSilenceMs(int ms) { m_streamSilenceMs = ms; }

    /// The data URL of a picture file: scaled to at most 192 pixels on the longer side and
    /// JPEG quality 60, or the file's own bytes when it does not decode. Fails when the file
    /// cannot be read.
    static Result<QString> toDataUrl(const QString &path);

    /// One HTTP exchange with its limits, retried once over http for a local https address.
    QCoro::Task<Result<Http::Response>> send(
        QByteArray method, QUrl url, Http::Headers headers, QByteArray body, Http::Limits limits);

private:
    /// `send` of a prepared request.
    QCoro::Task<Result<Http::Response>> sendRequest(Http::Request request);
    QCoro::Task<Result<Http::Response>> sendOnce(Http::Request request);
    static Http::Headers jsonHeaders(const QString &apiKey);
    /// One request for a streamed answer. `refused` is set when the service said it does
    /// not stream.
    QCoro::Task<Result<ChatAnswer>> postStreamed(
        QUrl url, QByteArray body, QString apiKey, AiRequestHooks hooks, bool *refused);
    QCoro::Task<Result<ChatAnswer>> postPlain(
        QUrl url, QByteArray body, QString apiKey, AiRequestHooks hooks);

    QNetworkAccessManager &m_network;
    const ServiceAddresses &m_services;
    int m_streamSilenceMs = StreamSilenceMs;
    /// Endpoints that refused a streamed request in this run.
    QSet<QString> m_refusingStreams;
};
