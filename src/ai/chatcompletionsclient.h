#pragma once

#include "base/httpclient.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonValue>
#include <QList>
#include <QNetworkRequest>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoroTask>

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

    bool toolsOffered() const { return diffTools || workspace; }
};

/// A chat-completions answer: its status and the decoded body (a body that is not JSON is
/// kept as its text).
struct ChatAnswer {
    int status = 0;
    QJsonValue body;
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
    /// The request body: `model`, `messages`, `stream` false, and with tools `tools` and
    /// `tool_choice` "auto", in this order. Adds the note when tools are offered.
    static QByteArray requestBody(
        const QString &model, const QJsonArray &messages, bool withTools, bool withWorkspace);
    /// The list without tool traffic and pictures, absent contents as "" (second chance).
    static QJsonArray reducedMessages(const QJsonArray &messages);
    /// Decodes a response body; text that is not JSON stays text.
    static QJsonValue decodeBody(const QByteArray &body);

    /// One POST to the chat-completions endpoint.
    QCoro::Task<Result<ChatAnswer>> postChatCompletion(
        AiConnection connection, QJsonArray messages, bool withTools);
    /// The request of every model round, with its simpler fallbacks on failure.
    QCoro::Task<Result<ChatAnswer>> sendWithFallback(AiConnection connection, QJsonArray messages);
    /// The candidate model-list addresses of a base address, in the order they are asked
    /// (without the http retries of local endpoints).
    static QStringList modelListCandidates(const QString &baseUrl);
    /// The model ids a service offers, or nothing. Never fails.
    QCoro::Task<std::optional<QStringList>> fetchModelList(QString apiKey, QString baseUrl);
    /// GET of a picture with the expression-image limits and a size cap.
    QCoro::Task<Result<Http::Response>> downloadBytes(QString url);

    /// Largest expression image accepted.
    static constexpr qint64 MaxImageBytes = 32 * 1024 * 1024;
    /// A chat reply larger than this is abandoned; a reply still arriving after the
    /// deadline is too, however steadily it trickles.
    static constexpr qint64 MaxReplyBytes = 8 * 1024 * 1024;
    static constexpr int ReplyDeadlineMs = 600000;

    /// The data URL of a picture file: scaled to at most 192 pixels on the longer side and
    /// JPEG quality 60, or the file's own bytes when it does not decode. Fails when the file
    /// cannot be read.
    static Result<QString> toDataUrl(const QString &path);

    /// One HTTP exchange with its limits, retried once over http for a local https address.
    QCoro::Task<Result<Http::Response>> send(
        QByteArray method, QUrl url, Http::Headers headers, QByteArray body, Http::Limits limits);

private:
    QCoro::Task<Result<Http::Response>> sendOnce(
        QByteArray method, QUrl url, Http::Headers headers, QByteArray body, Http::Limits limits);
    static Http::Headers jsonHeaders(const QString &apiKey);

    QNetworkAccessManager &m_network;
    const ServiceAddresses &m_services;
};
