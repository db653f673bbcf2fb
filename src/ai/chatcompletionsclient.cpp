#include "ai/chatcompletionsclient.h"

#include "ai/aiproviders.h"
#include "ai/aitooldefinitions.h"
#include "storage/serviceaddresses.h"
#include "base/jsontext.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

#include <QCoroNetworkReply>

#include <memory>

namespace {

const QString CompletionsPath = QStringLiteral("/chat/completions");
constexpr int LongestSide = 192;

/// Member order of the messages we send: a message, a picture part, a tool call.
const Json::KeyOrder &messageOrder()
{
    static const Json::KeyOrder order { QStringLiteral("role"), QStringLiteral("content"),
        QStringLiteral("tool_calls"), QStringLiteral("tool_call_id"), QStringLiteral("id"),
        QStringLiteral("type"), QStringLiteral("text"), QStringLiteral("image_url"),
        QStringLiteral("url"), QStringLiteral("function"), QStringLiteral("name"),
        QStringLiteral("arguments") };
    return order;
}

QString chopSlash(QString text)
{
    if (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

/// Our own words for a transport failure. Qt's error strings name the full address, which
/// may carry credentials, so they are not passed on.
QString transportError(QNetworkReply::NetworkError code, const QUrl &url)
{
    QString what;
    switch (code) {
    case QNetworkReply::ConnectionRefusedError:
        what = QStringLiteral("连接被拒绝");
        break;
    case QNetworkReply::RemoteHostClosedError:
        what = QStringLiteral("连接被服务器关闭");
        break;
    case QNetworkReply::HostNotFoundError:
        what = QStringLiteral("找不到服务器");
        break;
    case QNetworkReply::TimeoutError:
        what = QStringLiteral("连接超时");
        break;
    case QNetworkReply::OperationCanceledError:
        what = QStringLiteral("接收超时");
        break;
    case QNetworkReply::SslHandshakeFailedError:
        what = QStringLiteral("TLS 证书校验失败");
        break;
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        what = QStringLiteral("网络不可用");
        break;
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
        what = QStringLiteral("重定向被拒绝");
        break;
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError:
        what = QStringLiteral("不支持的地址");
        break;
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
        what = QStringLiteral("代理错误");
        break;
    default:
        what = QStringLiteral("网络错误（代码 %1）").arg(int(code));
        break;
    }
    const QString host = url.host();
    return host.isEmpty() ? what : what + QStringLiteral(": ") + host;
}

struct ReplyWatch {
    bool connectTimedOut = false;
    bool tooLarge = false;
};

QString mimeFromPath(const QString &path)
{
    const QString lower = path.toLower();
    if (lower.endsWith(QLatin1String(".gif")))
        return QStringLiteral("image/gif");
    if (lower.endsWith(QLatin1String(".webp")))
        return QStringLiteral("image/webp");
    if (lower.endsWith(QLatin1String(".jpg")) || lower.endsWith(QLatin1String(".jpeg")))
        return QStringLiteral("image/jpeg");
    return QStringLiteral("image/png");
}

QSize shrunkSize(const QSize &size)
{
    if (size.width() <= LongestSide && size.height() <= LongestSide)
        return size;
    if (size.width() < size.height())
        return { qMax(1, qRound(double(size.width()) * LongestSide / size.height())), LongestSide };
    return { LongestSide, qMax(1, qRound(double(size.height()) * LongestSide / size.width())) };
}

} // namespace

ChatCompletionsClient::ChatCompletionsClient(
    QNetworkAccessManager &network, const ServiceAddresses &services)
    : m_network(network)
    , m_services(services)
{
}

QString ChatCompletionsClient::chatCompletionsUrl(const QString &baseUrl) const
{
    QString base = baseUrl.trimmed();
    if (base.isEmpty())
        return chopSlash(m_services.deepseekBaseUrl.trimmed()) + CompletionsPath;
    base = chopSlash(base);
    if (!base.endsWith(CompletionsPath))
        base += CompletionsPath;
    return base;
}

QString ChatCompletionsClient::modelsBaseUrl(const QString &baseUrl)
{
    QString base = baseUrl.trimmed();
    if (base.endsWith(CompletionsPath))
        base.chop(CompletionsPath.size());
    return chopSlash(base);
}

const QString &ChatCompletionsClient::toolDisciplineNote()
{
    static const QString note = QStringLiteral(
        "（工具纪律：list_diff_images 每页只调用一次，禁止重复调用同一页；view_diff_image/"
        "send_diff_image 必须填写完整的 tag（如「初始立绘差分#3」），不要自己编造标签；"
        "工作区文件一律使用相对路径（禁止 .. 与绝对路径），写入后用一句话回复；"
        "如果无法查看图片内容或已完成目标，请立即用文字回复，不要再调用任何工具。"
        "情绪到位时直接调用 send_diff_image 发送对应差分（图片会自动排在你的文字回复后面）。）");
    return note;
}

QJsonArray ChatCompletionsClient::withToolNote(const QJsonArray &messages)
{
    if (messages.isEmpty())
        return messages;
    QJsonObject first = messages.first().toObject();
    if (first.value(QStringLiteral("role")).toString() != QLatin1String("system"))
        return messages;
    const QString content = first.value(QStringLiteral("content")).toString();
    if (content.contains(QStringLiteral("工具纪律")))
        return messages;
    first.insert(QStringLiteral("content"), content + QLatin1Char('\n') + toolDisciplineNote());
    QJsonArray copy = messages;
    copy.replace(0, first);
    return copy;
}

QByteArray ChatCompletionsClient::requestBody(
    const QString &model, const QJsonArray &messages, bool withTools, bool withWorkspace)
{
    QByteArray out;
    out.reserve(4096);
    out += "{\"model\":";
    Json::appendString(out, model);
    out += ",\"messages\":";
    Json::append(out, withTools ? withToolNote(messages) : messages, messageOrder());
    out += ",\"stream\":false";
    if (withTools) {
        out += ",\"tools\":";
        out += AiToolDefinitions::toolsJson(withWorkspace);
        out += ",\"tool_choice\":\"auto\"";
    }
    out += '}';
    return out;
}

QJsonArray ChatCompletionsClient::reducedMessages(const QJsonArray &messages)
{
    QJsonArray reduced;
    for (const QJsonValue &value : messages) {
        QJsonObject message = value.toObject();
        if (message.value(QStringLiteral("role")).toString() == QLatin1String("tool")
            || message.contains(QStringLiteral("tool_calls"))
            || message.value(QStringLiteral("content")).isArray())
            continue;
        const QJsonValue content = message.value(QStringLiteral("content"));
        if (content.isUndefined() || content.isNull())
            message.insert(QStringLiteral("content"), QString());
        reduced.append(message);
    }
    return reduced;
}

QJsonValue ChatCompletionsClient::decodeBody(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        return QJsonValue(QString::fromUtf8(body));
    if (document.isObject())
        return document.object();
    if (document.isArray())
        return document.array();
    return QJsonValue(QString::fromUtf8(body));
}

QList<QPair<QByteArray, QByteArray>> ChatCompletionsClient::jsonHeaders(const QString &apiKey)
{
    QList<QPair<QByteArray, QByteArray>> headers;
    headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    if (!apiKey.isEmpty())
        headers.append(qMakePair(QByteArray("Authorization"), "Bearer " + apiKey.toUtf8()));
    return headers;
}

QCoro::Task<ChatReply> ChatCompletionsClient::postChatCompletion(
    AiConnection connection, QJsonArray messages, bool withTools)
{
    const QUrl url(chatCompletionsUrl(connection.baseUrl));
    QByteArray body = requestBody(connection.model, messages, withTools, connection.workspace);
    HttpLimits limits;
    limits.connectMs = 15000;
    limits.receiveMs = 300000;
    const HttpOutcome outcome
        = co_await send("POST", url, jsonHeaders(connection.apiKey), std::move(body), limits);
    ChatReply reply;
    reply.ok = outcome.ok;
    reply.status = outcome.status;
    reply.error = outcome.error;
    if (outcome.ok)
        reply.body = decodeBody(outcome.body);
    co_return reply;
}

QCoro::Task<ChatReply> ChatCompletionsClient::sendWithFallback(
    AiConnection connection, QJsonArray messages)
{
    const bool tools = connection.toolsOffered();
    bool pictures = false;
    for (const QJsonValue &m : std::as_const(messages))
        pictures = pictures || m.toObject().value(QStringLiteral("content")).isArray();

    const ChatReply full = co_await postChatCompletion(connection, messages, tools);
    if (full.ok)
        co_return full;

    const QJsonArray reduced = reducedMessages(messages);
    if (pictures && tools) {
        const ChatReply withTools = co_await postChatCompletion(connection, reduced, true);
        if (withTools.ok)
            co_return withTools;
    }
    if (!pictures && !tools)
        co_return full;
    co_return co_await postChatCompletion(connection, reduced, false);
}

QStringList ChatCompletionsClient::modelListCandidates(const QString &baseUrl)
{
    const QString base = modelsBaseUrl(baseUrl);
    if (base.isEmpty())
        return {};
    const QString models = QStringLiteral("/models");
    const QString v1 = QStringLiteral("/v1");
    QStringList candidates { base + models };
    if (base.endsWith(v1))
        candidates.append(base.left(base.size() - v1.size()) + models);
    else
        candidates.append(base + v1 + models);
    return candidates;
}

QCoro::Task<std::optional<QStringList>> ChatCompletionsClient::fetchModelList(
    QString apiKey, QString baseUrl)
{
    const QStringList candidates = modelListCandidates(baseUrl);
    HttpLimits limits;
    limits.connectMs = 15000;
    limits.receiveMs = 15000;
    limits.maxBytes = 8 * 1024 * 1024;
    for (const QString &candidate : candidates) {
        QStringList tries { candidate };
        if (candidate.startsWith(QLatin1String("https://"))
            && AiProviders::isLocalEndpoint(candidate))
            tries.append(QStringLiteral("http://") + candidate.mid(8));
        for (const QString &address : std::as_const(tries)) {
            const HttpOutcome outcome = co_await sendOnce(
                "GET", QUrl(address), jsonHeaders(apiKey), QByteArray(), limits);
            if (!outcome.ok || outcome.status != 200)
                continue;
            const QJsonValue body = decodeBody(outcome.body);
            const QJsonValue data = body.toObject().value(QStringLiteral("data"));
            if (!body.isObject() || !data.isArray())
                continue;
            QStringList ids;
            for (const QJsonValue &element : data.toArray()) {
                const QJsonValue id = element.toObject().value(QStringLiteral("id"));
                if (element.isObject() && id.isString())
                    ids.append(id.toString());
            }
            if (!ids.isEmpty())
                co_return ids;
        }
    }
    co_return std::nullopt;
}

QCoro::Task<HttpOutcome> ChatCompletionsClient::downloadBytes(QString url)
{
    HttpLimits limits;
    limits.connectMs = 15000;
    limits.receiveMs = 60000;
    limits.maxBytes = MaxImageBytes;
    co_return co_await send("GET", QUrl(url), {}, QByteArray(), limits);
}

QCoro::Task<HttpOutcome> ChatCompletionsClient::send(QByteArray method, QUrl url,
    QList<QPair<QByteArray, QByteArray>> headers, QByteArray body, HttpLimits limits)
{
    HttpOutcome first = co_await sendOnce(method, url, headers, body, limits);
    const QString address = url.toString();
    if (!first.ok && address.startsWith(QLatin1String("https://"))
        && AiProviders::isLocalEndpoint(address)) {
        QUrl plain = url;
        plain.setScheme(QStringLiteral("http"));
        HttpOutcome second = co_await sendOnce(method, plain, headers, body, limits);
        if (second.ok)
            co_return second;
    }
    co_return first;
}

QCoro::Task<HttpOutcome> ChatCompletionsClient::sendOnce(QByteArray method, QUrl url,
    QList<QPair<QByteArray, QByteArray>> headers, QByteArray body, HttpLimits limits)
{
    HttpOutcome outcome;
    if (!url.isValid()
        || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))
        || url.host().isEmpty()) {
        outcome.error = QStringLiteral("地址无效");
        co_return outcome;
    }

    QNetworkRequest request(url);
    for (const auto &[name, value] : std::as_const(headers))
        request.setRawHeader(name, value);
    request.setTransferTimeout(limits.receiveMs);
    bool carriesKey = false;
    for (const auto &header : std::as_const(headers))
        carriesKey = carriesKey || header.first == "Authorization";
    if (carriesKey) {
        // The key goes to the address the user configured and nowhere else: a redirect
        // would hand the Authorization header to whatever host it names.
        request.setAttribute(
            QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    }
    if (AiProviders::isLocalEndpoint(url.toString())) {
        // A local server may use a certificate of its own; the relaxed check must not travel
        // with a redirect to some other host, so local requests follow none.
        request.setAttribute(
            QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        if (url.scheme() == QLatin1String("https")) {
            QSslConfiguration ssl = request.sslConfiguration();
            ssl.setPeerVerifyMode(QSslSocket::VerifyNone);
            request.setSslConfiguration(ssl);
        }
    }

    std::unique_ptr<QNetworkReply> reply(method == "GET"
            ? m_network.get(request)
            : m_network.sendCustomRequest(request, method, body));
    auto watch = std::make_shared<ReplyWatch>();
    QNetworkReply *raw = reply.get();

    // Qt has no separate connect limit: this timer runs until the request has reached the
    // server (sent, encrypted, or any upload or answer observed) and aborts it otherwise.
    auto *connectTimer = new QTimer(raw);
    connectTimer->setSingleShot(true);
    QObject::connect(connectTimer, &QTimer::timeout, raw, [raw, watch] {
        watch->connectTimedOut = true;
        raw->abort();
    });
    const auto connected = [connectTimer] { connectTimer->stop(); };
    QObject::connect(raw, &QNetworkReply::requestSent, connectTimer, connected);
    QObject::connect(raw, &QNetworkReply::encrypted, connectTimer, connected);
    QObject::connect(raw, &QNetworkReply::metaDataChanged, connectTimer, connected);
    QObject::connect(
        raw, &QNetworkReply::uploadProgress, connectTimer, [connectTimer](qint64 sent, qint64) {
            if (sent > 0)
                connectTimer->stop();
        });
    if (limits.maxBytes >= 0) {
        const qint64 cap = limits.maxBytes;
        QObject::connect(raw, &QNetworkReply::downloadProgress, raw,
            [raw, watch, cap](qint64 received, qint64 total) {
                if (!watch->tooLarge && (received > cap || total > cap)) {
                    watch->tooLarge = true;
                    raw->abort();
                }
            });
    }
    connectTimer->start(limits.connectMs);

    co_await raw;

    outcome.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (watch->connectTimedOut) {
        outcome.error = QStringLiteral("连接超时: ") + url.host();
    } else if (watch->tooLarge) {
        outcome.error
            = QStringLiteral("响应过大（超过 %1 MB）").arg(limits.maxBytes / (1024 * 1024));
    } else if (outcome.status != 0 && (outcome.status < 200 || outcome.status > 299)) {
        outcome.error = QStringLiteral("HTTP 状态 %1").arg(outcome.status);
    } else if (reply->error() != QNetworkReply::NoError) {
        outcome.error = transportError(reply->error(), url);
    } else if (outcome.status == 0) {
        outcome.error = QStringLiteral("没有收到 HTTP 响应");
    } else {
        outcome.body = reply->readAll();
        if (limits.maxBytes >= 0 && outcome.body.size() > limits.maxBytes) {
            outcome.body.clear();
            outcome.error
                = QStringLiteral("响应过大（超过 %1 MB）").arg(limits.maxBytes / (1024 * 1024));
        } else {
            outcome.ok = true;
        }
    }
    co_return outcome;
}

std::optional<QString> ChatCompletionsClient::toDataUrl(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("无法读取图片文件：") + file.errorString();
        return std::nullopt;
    }
    QByteArray bytes = file.readAll();
    file.close();

    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize original = reader.size();
    const QSize target = original.isValid() ? shrunkSize(original) : QSize();
    // Decoders that can (JPEG) shrink while decoding, which is most of the work saved on a
    // large photo; the rest decode fully and are shrunk below.
    if (target.isValid() && target != original)
        reader.setScaledSize(target);
    QImage image = reader.read();
    if (!image.isNull()) {
        const QSize wanted = shrunkSize(image.size());
        if (wanted != image.size())
            image = image.scaled(wanted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (image.hasAlphaChannel()) {
            // JPEG has no transparency: put the picture on white as a viewer would show it.
            QImage flat(image.size(), QImage::Format_RGB32);
            flat.fill(Qt::white);
            QPainter painter(&flat);
            painter.drawImage(0, 0, image);
            painter.end();
            image = flat;
        }
        QByteArray jpeg;
        QBuffer out(&jpeg);
        out.open(QIODevice::WriteOnly);
        if (image.save(&out, "JPEG", 60))
            return QStringLiteral("data:image/jpeg;base64,") + QString::fromLatin1(jpeg.toBase64());
    }
    return QStringLiteral("data:") + mimeFromPath(path) + QStringLiteral(";base64,")
        + QString::fromLatin1(bytes.toBase64());
}
