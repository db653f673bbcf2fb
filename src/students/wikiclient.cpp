#include "students/wikiclient.h"

#include "base/async.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace {
const QString StudentsPath = QStringLiteral("/api/v1/data/students");
}

WikiClient::WikiClient(QNetworkAccessManager &network, const QString &baseUrl)
    : m_network(network)
    , m_base(baseUrl)
{
    while (m_base.endsWith(QLatin1Char('/')))
        m_base.chop(1);
}

QUrl WikiClient::firstPageUrl() const
{
    return QUrl(m_base + StudentsPath + QStringLiteral("/?page=1&page_size=100"));
}

QUrl WikiClient::pageUrl(int page) const
{
    return QUrl(m_base + StudentsPath + QStringLiteral("/?page=") + QString::number(page)
        + QStringLiteral("&page_size=") + QString::number(PageSize));
}

QUrl WikiClient::detailUrl(qint64 wikiId) const
{
    return QUrl(
        m_base + StudentsPath + QLatin1Char('/') + QString::number(wikiId) + QLatin1Char('/'));
}

QCoro::Task<Result<QJsonObject>> WikiClient::fetchJson(QUrl url)
{
    const Result<Http::Response> reply = co_await Http::get(m_network, url, Limits);
    if (!reply && reply.error().code == 0)
        co_return reply.error();
    const int status = reply ? reply->status : reply.error().code;
    if (status != 200)
        co_return Result<QJsonObject>::failure(
            QStringLiteral("HTTP %1: ").arg(status) + url.toString());
    if (std::optional<QJsonObject> object = decodeBody(reply->body))
        co_return std::move(*object);
    co_return Result<QJsonObject>::failure(QStringLiteral("响应格式异常: ") + url.toString());
}

QCoro::Task<Result<QJsonArray>> WikiClient::fetchList()
{
    QJsonArray students;
    const QString missing = QStringLiteral("列表页缺少 data.students");

    const Result<QJsonObject> first = co_await fetchJson(firstPageUrl());
    if (!first)
        co_return first.error();
    if (!takePage(*first, students))
        co_return Result<QJsonArray>::failure(missing);
    const Result<int> claimed = pageCount(*first);
    if (!claimed)
        co_return claimed.error();
    const int pages = *claimed;
    for (int n = 2; n <= pages; ++n) {
        co_await Async::pause(PauseMs);
        const Result<QJsonObject> page = co_await fetchJson(pageUrl(n));
        if (!page)
            co_return page.error();
        if (!takePage(*page, students))
            co_return Result<QJsonArray>::failure(missing);
    }
    co_return students;
}

QCoro::Task<std::optional<QJsonObject>> WikiClient::fetchDetail(qint64 wikiId)
{
    const Result<QJsonObject> detail = co_await fetchJson(detailUrl(wikiId));
    if (!detail)
        co_return std::nullopt;
    const QJsonValue data = detail->value(QLatin1String("data"));
    if (!data.isObject())
        co_return std::nullopt;
    co_return data.toObject();
}

std::optional<QJsonObject> WikiClient::decodeBody(const QByteArray &body)
{
    QJsonParseError parseError {};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error == QJsonParseError::NoError && document.isObject())
        return document.object();
    // A body that is a JSON string holding the object's text is accepted as well.
    const QJsonDocument wrapped = QJsonDocument::fromJson("[" + body + "]", &parseError);
    if (parseError.error == QJsonParseError::NoError && wrapped.array().size() == 1
        && wrapped.array().first().isString()) {
        const QJsonDocument inner
            = QJsonDocument::fromJson(wrapped.array().first().toString().toUtf8());
        if (inner.isObject())
            return inner.object();
    }
    return std::nullopt;
}

bool WikiClient::takePage(const QJsonObject &page, QJsonArray &students)
{
    const QJsonValue data = page.value(QLatin1String("data"));
    const QJsonValue list = data.toObject().value(QLatin1String("students"));
    if (!data.isObject() || !list.isArray())
        return false;
    for (const QJsonValue &entry : list.toArray())
        students.append(entry);
    return true;
}

Result<int> WikiClient::pageCount(const QJsonObject &firstPage)
{
    const QJsonValue maxPage
        = firstPage.value(QLatin1String("data")).toObject().value(QLatin1String("max_page"));
    const double claimed = maxPage.isDouble() ? maxPage.toDouble() : 1;
    if (claimed > MaxPages)
        return Result<int>::failure(QStringLiteral("列表页数超出上限: %1").arg(maxPage.toDouble()));
    return maxPage.toInt(1);
}
