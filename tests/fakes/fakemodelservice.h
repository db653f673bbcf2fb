#pragma once

#include "fakehttpserver.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QQueue>
#include <QString>

/// A fake OpenAI-compatible chat-completions service on 127.0.0.1 for tests.
///
/// It records every request (through `FakeHttpServer`) and answers POSTs to
/// "/v1/chat/completions" from a script the test fills: text answers, tool calls, raw or
/// malformed bodies, error statuses, dropped connections and slow answers, one per
/// request in order (the default answer once the script is spent). GETs of model lists
/// are answered per path.
class FakeModelService : public QObject
{
    Q_OBJECT
public:
    struct ToolCall {
        QString id;
        QString name;
        QString arguments; ///< the raw `arguments` text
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
    void queue(const FakeResponse &response) { m_script.enqueue(response); }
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
        m_modelScripts[model].enqueue(response);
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
    FakeResponse answer(const FakeRequest &request);

    FakeHttpServer m_server;
    QQueue<FakeResponse> m_script;
    FakeResponse m_default;
    QHash<QString, FakeResponse> m_gets;
    QHash<QString, QQueue<FakeResponse>> m_modelScripts;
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
