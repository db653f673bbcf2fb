/*
 * Talks to a chat-completions service and prepares pictures for it. A request passes from
 * sendWithFallback, which picks how much of the messages to send, to postChatCompletion, which
 * picks streaming or a plain reply, and on to postStreamed or postPlain. The network requests here
 * end in sendOnce, where the rules on redirects and certificates are applied, so a new kind of
 * request should go through it too. m_refusingStreams carries over between requests and holds the
 * addresses that turned streaming down. toDataUrl stands apart and works on local files alone.
 */
#include "ai/chatcompletionsclient.h"

#include "ai/aiproviders.h"
#include "ai/aitooldefinitions.h"
#include "base/json.h"
#include "base/log.h"
#include "storage/serviceaddresses.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QPainter>

#include <memory>

namespace {

const QString CompletionsPath = QStringLiteral("/chat/completions");
// Longest edge, in pixels, of a picture that toDataUrl could decode.
constexpr int LongestSide = 192;

/// Member order of the messages we send: a message, a picture part, a tool call.
const Json::KeyOrder &messageOrder()
{
    // QJsonObject keeps its keys sorted by name, so the wanted order has to be given when writing.
    // One list serves the message and the objects nested in it.
    static const Json::KeyOrder order { QStringLiteral("role"), QStringLiteral("content"),
        QStringLiteral("tool_calls"), QStringLiteral("tool_call_id"), QStringLiteral("id"),
        QStringLiteral("type"), QStringLiteral("text"), QStringLiteral("image_url"),
        QStringLiteral("url"), QStringLiteral("function"), QStringLiteral("name"),
        QStringLiteral("arguments") };
    return order;
}

// Takes off a single slash; a text ending in two keeps one.
QString chopSlash(QString text)
{
    if (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

// Goes by the file name alone and falls back to PNG. toDataUrl needs it only when it sends the
// file's own bytes.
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

// Scales the longer side to 192 and never enlarges: 1000x400 gives 192x77 and 300x600 gives
// 96x192. The minimum of 1 matters for extreme shapes, since 4000x10 would otherwise round to a
// height of 0.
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
    // A blank address means the configured default service. That one gets the path added without a
    // check, so it must be a base address.
    if (base.isEmpty())
        return chopSlash(m_services.deepseekBaseUrl.trimmed()) + CompletionsPath;
    base = chopSlash(base);
    // Accepts a base address as well as a full one: "host/v1/" becomes "host/v1/chat/completions",
    // and an address that already ends in the path stays as it is.
    if (!base.endsWith(CompletionsPath))
        base += CompletionsPath;
    return base;
}

// Undoes what chatCompletionsUrl adds, so a full address such as "host/v1/chat/completions" leads
// back to "host/v1". A blank address stays empty; there is no default here.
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
    // The note is only ever added to an opening system message; a list without one goes out
    // unchanged.
    if (first.value(QStringLiteral("role")).toString() != QLatin1String("system"))
        return messages;
    const QString content = first.value(QStringLiteral("content")).toString();
    // This phrase stands in the note itself, so a prompt that already carries it is not given a
    // second copy. Rewording the note must keep the phrase.
    if (content.contains(QStringLiteral("工具纪律")))
        return messages;
    first.insert(QStringLiteral("content"), content + QLatin1Char('\n') + toolDisciplineNote());
    // The note goes into a copy, so the caller's context does not pick it up.
    QJsonArray copy = messages;
    copy.replace(0, first);
    return copy;
}

QByteArray ChatCompletionsClient::requestBody(const QString &model, const QJsonArray &messages,
    bool withTools, bool withWorkspace, bool stream)
{
    // The body is put together as text to fix the order of its members, which a QJsonObject would
    // sort.
    QByteArray out;
    out.reserve(4096);
    out += "{\"model\":";
    Json::appendString(out, model);
    out += ",\"messages\":";
    Json::append(out, withTools ? withToolNote(messages) : messages, messageOrder());
    out += stream ? ",\"stream\":true" : ",\"stream\":false";
    // The tool list and tool_choice go in together; without tools both are missing, and so is the
    // note in the system message.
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
        // Drops tool answers together with the messages that made the calls, so neither is left
        // without the other, and drops picture messages. Of system, text, picture, call and tool
        // answer, the system message and the text remain.
        if (message.value(QStringLiteral("role")).toString() == QLatin1String("tool")
            || message.contains(QStringLiteral("tool_calls"))
            || message.value(QStringLiteral("content")).isArray())
            continue;
        const QJsonValue content = message.value(QStringLiteral("content"));
        // Missing or null content becomes an empty string, so each message kept has a content
        // member.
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
    // A body that is not JSON, an empty one included, is handed on as a string. Callers therefore
    // test for an object before reading members.
    if (error.error != QJsonParseError::NoError)
        return QJsonValue(QString::fromUtf8(body));
    if (document.isObject())
        return document.object();
    if (document.isArray())
        return document.array();
    return QJsonValue(QString::fromUtf8(body));
}

Http::Headers ChatCompletionsClient::jsonHeaders(const QString &apiKey)
{
    Http::Headers headers;
    headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    // Without a key no Authorization header is sent. sendOnce looks for the header by this exact
    // name to decide about redirects.
    if (!apiKey.isEmpty())
        headers.append(qMakePair(QByteArray("Authorization"), "Bearer " + apiKey.toUtf8()));
    return headers;
}

bool ChatCompletionsClient::refusesStreaming(int status, const QByteArray &body)
{
    // Only client errors and 501 can count as a refusal: a 400 whose body mentions "stream" does,
    // a 500 with the same body does not.
    if ((status < 400 || status > 499) && status != 501)
        return false;
    return body.toLower().contains("stream");
}

// Takes its arguments by value, because the coroutine still needs them after it has waited and the
// caller's objects may have changed by then.
QCoro::Task<Result<ChatAnswer>> ChatCompletionsClient::postChatCompletion(
    AiConnection connection, QJsonArray messages, bool withTools, AiRequestHooks hooks)
{
    const QUrl url(chatCompletionsUrl(connection.baseUrl));
    const QString endpoint = url.toString();
    // Remembered by the full address, so another service, or the same one under another path, is
    // still tried with streaming.
    if (connection.stream && !m_refusingStreams.contains(endpoint)) {
        bool refused = false;
        QByteArray body
            = requestBody(connection.model, messages, withTools, connection.workspace, true);
        Result<ChatAnswer> streamed
            = co_await postStreamed(url, std::move(body), connection.apiKey, hooks, &refused);
        // Every other outcome, errors included, goes back as it is; simpler forms of the request
        // are left to sendWithFallback.
        if (!refused)
            co_return streamed;
        // Said once per address and run: later rounds go without streaming at once.
        m_refusingStreams.insert(endpoint);
        Log::line(QStringLiteral("模型服务不支持流式输出，改用普通请求: ") + url.host());
        QByteArray plainBody
            = requestBody(connection.model, messages, withTools, connection.workspace);
        Result<ChatAnswer> plain
            = co_await postPlain(url, std::move(plainBody), connection.apiKey, hooks);
        // Marks only the answer during which the refusal was found; later ones go straight to the
        // plain request below.
        if (plain)
            plain->streamingRefused = true;
        co_return plain;
    }
    QByteArray body = requestBody(connection.model, messages, withTools, connection.workspace);
    co_return co_await postPlain(url, std::move(body), connection.apiKey, hooks);
}

QCoro::Task<Result<ChatAnswer>> ChatCompletionsClient::postPlain(
    QUrl url, QByteArray body, QString apiKey, AiRequestHooks hooks)
{
    Http::Request request;
    request.method = "POST";
    request.url = url;
    request.headers = jsonHeaders(apiKey);
    request.body = std::move(body);
    request.limits.connectMs = 15000;
    // Five minutes, since a plain reply may stay silent until the model has finished writing.
    request.limits.receiveMs = 300000;
    request.limits.maxBytes = MaxReplyBytes;
    request.limits.totalMs = ReplyDeadlineMs;
    request.cancel = hooks.cancel;
    const Result<Http::Response> outcome = co_await sendRequest(std::move(request));
    if (!outcome)
        co_return outcome.error();
    co_return ChatAnswer { outcome->status, decodeBody(outcome->body), std::nullopt, false };
}

QCoro::Task<Result<ChatAnswer>> ChatCompletionsClient::postStreamed(
    QUrl url, QByteArray body, QString apiKey, AiRequestHooks hooks, bool *refused)
{
    // Shared with the callback, which is copied along with the request, so the collected text
    // outlives any single copy. A second attempt over http feeds the same object.
    const auto answer = std::make_shared<StreamedAnswer>(hooks.textArrived);
    // Kept apart from the answer's own state: bytes may have arrived that do not yet amount to any
    // part of an answer, and they too rule out a second attempt.
    auto received = std::make_shared<bool>(false);
    Http::Request request;
    request.method = "POST";
    request.url = url;
    request.headers = jsonHeaders(apiKey);
    request.headers.append(qMakePair(QByteArray("Accept"), QByteArray("text/event-stream")));
    request.body = std::move(body);
    request.limits.connectMs = 15000;
    request.limits.receiveMs = 300000;
    request.limits.maxBytes = MaxStreamBytes;
    request.limits.silenceMs = m_streamSilenceMs;
    // A refusal of streaming is read from the error's body.
    request.anyStatus = true;
    request.cancel = hooks.cancel;
    request.received = [answer, received](const QByteArray &bytes) {
        *received = true;
        answer->feed(bytes);
    };
    // The http retry of a local https address only while nothing has arrived: a stream
    // that broke off is not asked again (its text would come twice).
    Result<Http::Response> outcome = co_await sendOnce(request);
    const QString address = url.toString();
    if (!outcome && !*received && outcome.error().code != Http::CancelledCode
        && address.startsWith(QLatin1String("https://")) && AiProviders::isLocalEndpoint(address)) {
        Http::Request plainHttp = request;
        plainHttp.url.setScheme(QStringLiteral("http"));
        Result<Http::Response> second = co_await sendOnce(std::move(plainHttp));
        // If the second attempt fails as well, the first error is the one reported.
        if (second)
            outcome = std::move(second);
    }
    if (!outcome) {
        const Error &error = outcome.error();
        // Nothing of an answer yet: a failed request like any other (the fallbacks apply).
        if (error.code == Http::CancelledCode || !answer->hasAnything())
            co_return error;
        // Divides by a floating-point number, so a limit of 1500 ms is shown as 1.5 seconds and
        // not as 1.
        const QString why = error.code == Http::StalledCode
            ? QStringLiteral("流式输出中断：超过 %1 秒没有收到新内容")
                  .arg(m_streamSilenceMs / 1000.0)
            : QStringLiteral("流式输出中断：连接在回复途中断开");
        // A broken-off stream comes back as an answer with status 200 and the reason beside it.
        // Being no error, it keeps sendWithFallback from asking again and losing the text already
        // received.
        co_return ChatAnswer { 200, answer->body(), why, false };
    }
    const int status = outcome->status;
    if (status < 200 || status > 299) {
        if (refusesStreaming(status, outcome->body))
            *refused = true;
        // The status doubles as the error code. As an error it lets sendWithFallback try a simpler
        // request.
        co_return Result<ChatAnswer>::failure(QStringLiteral("HTTP 状态 %1").arg(status), status);
    }
    answer->finish();
    // The service may report an error inside a stream that began with success; the text received
    // before it is kept.
    if (answer->error())
        co_return ChatAnswer { 200, answer->body(),
            QStringLiteral("流式输出出错：") + *answer->error(), false };
    // A successful reply without any content is passed on as an empty text value, not an object,
    // which AiTurn::readChoice reports as an unusable answer.
    if (!answer->hasAnything())
        co_return ChatAnswer { status, decodeBody({}), std::nullopt, false };
    // The connection closed in good order but the answer lacks its end, so it counts as broken
    // off.
    if (!answer->isComplete())
        co_return ChatAnswer { 200, answer->body(),
            QStringLiteral("流式输出中断：连接在回复途中断开"), false };
    co_return ChatAnswer { status, answer->body(), std::nullopt, false };
}

// Makes up to three attempts, each with less in it. With pictures and tools: everything, then the
// reduced messages with tools, then the reduced messages without. With only one of the two:
// everything, then reduced without tools. With neither: a single attempt.
QCoro::Task<Result<ChatAnswer>> ChatCompletionsClient::sendWithFallback(
    AiConnection connection, QJsonArray messages, AiRequestHooks hooks)
{
    const bool tools = connection.toolsOffered();
    bool pictures = false;
    // A picture message is recognised by its array content, the form AiTurn::appendUserPicture
    // gives it.
    for (const QJsonValue &m : std::as_const(messages))
        pictures = pictures || m.toObject().value(QStringLiteral("content")).isArray();

    const Result<ChatAnswer> full = co_await postChatCompletion(connection, messages, tools, hooks);
    // A cancelled request is not asked again in a simpler form.
    if (full || hooks.cancelled())
        co_return full;

    // This also removes the tool exchange of the running turn, so the model then answers without
    // the results it had asked for.
    const QJsonArray reduced = reducedMessages(messages);
    if (pictures && tools) {
        const Result<ChatAnswer> withTools
            = co_await postChatCompletion(connection, reduced, true, hooks);
        if (withTools || hooks.cancelled())
            co_return withTools;
    }
    // Nothing was left to take out, so the same request would only be repeated.
    if (!pictures && !tools)
        co_return full;
    co_return co_await postChatCompletion(connection, reduced, false, hooks);
}

QStringList ChatCompletionsClient::modelListCandidates(const QString &baseUrl)
{
    const QString base = modelsBaseUrl(baseUrl);
    // No address gives no candidates, and fetchModelList then returns nothing without sending a
    // request.
    if (base.isEmpty())
        return {};
    const QString models = QStringLiteral("/models");
    const QString v1 = QStringLiteral("/v1");
    QStringList candidates { base + models };
    // Tries the address as given first, then with the version part toggled: "host/v1" gives
    // "host/v1/models" and "host/models", while "host" gives "host/models" and "host/v1/models".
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
    Http::Limits limits;
    limits.connectMs = 15000;
    limits.receiveMs = 15000;
    limits.maxBytes = 8 * 1024 * 1024;
    for (const QString &candidate : candidates) {
        QStringList tries { candidate };
        if (candidate.startsWith(QLatin1String("https://"))
            && AiProviders::isLocalEndpoint(candidate))
            tries.append(QStringLiteral("http://") + candidate.mid(8));
        for (const QString &address : std::as_const(tries)) {
            Http::Request request;
            request.url = QUrl(address);
            request.headers = jsonHeaders(apiKey);
            request.limits = limits;
            // Uses sendOnce because the http variant is already in the list. It therefore gets its
            // turn even when https did answer, but without a usable list.
            const Result<Http::Response> outcome = co_await sendOnce(std::move(request));
            if (!outcome || outcome->status != 200)
                continue;
            const QJsonValue body = decodeBody(outcome->body);
            const QJsonValue data = body.toObject().value(QStringLiteral("data"));
            if (!body.isObject() || !data.isArray())
                continue;
            QStringList ids;
            for (const QJsonValue &element : data.toArray()) {
                const QJsonValue id = element.toObject().value(QStringLiteral("id"));
                // Entries without a text id are passed over; the rest keep the service's order.
                if (element.isObject() && id.isString())
                    ids.append(id.toString());
            }
            // An empty list counts as a miss and the search goes on, so a returned list has at
            // least one name.
            if (!ids.isEmpty())
                co_return ids;
        }
    }
    // Network errors, other statuses and unreadable bodies all end here; the caller does not learn
    // which it was.
    co_return std::nullopt;
}

QCoro::Task<Result<Http::Response>> ChatCompletionsClient::downloadBytes(
    QString url, std::shared_ptr<Http::Cancel> cancel)
{
    Http::Request request;
    request.url = QUrl(url);
    // Carries no key, so sendOnce refuses redirects only when the address is local.
    request.limits.connectMs = 15000;
    request.limits.receiveMs = 60000;
    request.limits.maxBytes = MaxImageBytes;
    request.cancel = std::move(cancel);
    co_return co_await sendRequest(std::move(request));
}

// Takes the headers as given; if they include Authorization, sendOnce refuses redirects for this
// request too.
QCoro::Task<Result<Http::Response>> ChatCompletionsClient::send(
    QByteArray method, QUrl url, Http::Headers headers, QByteArray body, Http::Limits limits)
{
    Http::Request request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.headers = std::move(headers);
    request.body = std::move(body);
    request.limits = limits;
    co_return co_await sendRequest(std::move(request));
}

QCoro::Task<Result<Http::Response>> ChatCompletionsClient::sendRequest(Http::Request request)
{
    // Passes a copy, since the request may be needed again below.
    Result<Http::Response> first = co_await sendOnce(request);
    const QString address = request.url.toString();
    // The same request goes out once more over http only for a local https address, and not after
    // a cancel. Only the scheme changes; body, headers and limits stay.
    if (!first && first.error().code != Http::CancelledCode
        && address.startsWith(QLatin1String("https://")) && AiProviders::isLocalEndpoint(address)) {
        request.url.setScheme(QStringLiteral("http"));
        Result<Http::Response> second = co_await sendOnce(std::move(request));
        if (second)
            co_return second;
    }
    // Reached with a success or with the first error, which is kept when the http attempt failed
    // too.
    co_return first;
}

QCoro::Task<Result<Http::Response>> ChatCompletionsClient::sendOnce(Http::Request request)
{
    const QUrl url = request.url;
    bool carriesKey = false;
    // Checks the headers themselves rather than relying on the caller, so the rule below covers
    // requests built by any method here.
    for (const auto &header : std::as_const(request.headers))
        carriesKey = carriesKey || header.first == "Authorization";
    // The key goes to the address the user configured and nowhere else: a redirect would
    // hand the Authorization header to whatever host it names. A local server may use a
    // certificate of its own; the relaxed check must not travel with a redirect to some
    // other host, so local requests follow none either.
    const bool local = AiProviders::isLocalEndpoint(url.toString());
    if (carriesKey || local)
        request.redirects = Http::Redirects::Refused;
    request.acceptAnyCertificate = local;
    co_return co_await Http::send(m_network, std::move(request));
}

Result<QString> ChatCompletionsClient::toDataUrl(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Result<QString>::failure(QStringLiteral("无法读取图片文件：") + file.errorString());
    // The original bytes are kept to the end, because they are what is sent when the picture
    // cannot be decoded or written as JPEG.
    QByteArray bytes = file.readAll();
    file.close();

    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize original = reader.size();
    // Some formats do not tell their size before decoding; the target is then invalid and the
    // shrinking happens after the read.
    const QSize target = original.isValid() ? shrunkSize(original) : QSize();
    // Decoders that can (JPEG) shrink while decoding, which is most of the work saved on a
    // large photo; the rest decode fully and are shrunk below.
    if (target.isValid() && target != original)
        reader.setScaledSize(target);
    QImage image = reader.read();
    if (!image.isNull()) {
        // After a shrunken decode the size already fits and nothing more is done. The aspect ratio
        // can be ignored because shrunkSize has worked it out.
        const QSize wanted = shrunkSize(image.size());
        if (wanted != image.size())
            image = image.scaled(wanted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (image.hasAlphaChannel()) {
            // JPEG has no transparency: put the picture on white as a viewer would show it.
            QImage flat(image.size(), QImage::Format_RGB32);
            // A new QImage starts with undefined pixels, so it has to be filled before the picture
            // is drawn over it.
            flat.fill(Qt::white);
            QPainter painter(&flat);
            painter.drawImage(0, 0, image);
            // The painter has to let go of the image before it is assigned.
            painter.end();
            image = flat;
        }
        QByteArray jpeg;
        QBuffer out(&jpeg);
        out.open(QIODevice::WriteOnly);
        if (image.save(&out, "JPEG", 60))
            return QStringLiteral("data:image/jpeg;base64,") + QString::fromLatin1(jpeg.toBase64());
    }
    // An undecodable file is sent at full size under the type its name suggests, so the only
    // failure reported is a file that cannot be opened.
    return QStringLiteral("data:") + mimeFromPath(path) + QStringLiteral(";base64,")
        + QString::fromLatin1(bytes.toBase64());
}
