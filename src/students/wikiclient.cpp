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

QCoro::Task<WikiClient::JsonResult> WikiClient::fetchJson(QUrl url)
{
    const HttpGet::Reply reply = co_await HttpGet::get(m_network, url, Limits);
    JsonResult result;
    if (!reply.answered()) {
        result.error = reply.error;
        co_return result;
    }
    if (reply.status != 200) {
        result.error = QStringLiteral("HTTP %1: ").arg(reply.status) + url.toString();
        co_return result;
    }
    QJsonParseError parseError {};
    const QJsonDocument document = QJsonDocument::fromJson(reply.body, &parseError);
    if (parseError.error == QJsonParseError::NoError && document.isObject()) {
        result.object = document.object();
        co_return result;
    }
    // A body that is a JSON string holding the object's text is accepted as well.
    const QJsonDocument wrapped = QJsonDocument::fromJson("[" + reply.body + "]", &parseError);
    if (parseError.error == QJsonParseError::NoError && wrapped.array().size() == 1
        && wrapped.array().first().isString()) {
        const QJsonDocument inner
            = QJsonDocument::fromJson(wrapped.array().first().toString().toUtf8());
        if (inner.isObject()) {
            result.object = inner.object();
            co_return result;
        }
    }
    result.error = QStringLiteral("响应格式异常: ") + url.toString();
    co_return result;
}

QCoro::Task<WikiClient::ListResult> WikiClient::fetchList()
{
    ListResult result;
    const auto takePage = [&result](const QJsonObject &page) {
        const QJsonValue data = page.value(QLatin1String("data"));
        const QJsonValue students = data.toObject().value(QLatin1String("students"));
        if (!data.isObject() || !students.isArray()) {
            result.error = QStringLiteral("列表页缺少 data.students");
            return false;
        }
        for (const QJsonValue &entry : students.toArray())
            result.students.append(entry);
        return true;
    };

    JsonResult first = co_await fetchJson(firstPageUrl());
    if (!first.object) {
        result.error = first.error;
        co_return result;
    }
    if (!takePage(*first.object))
        co_return result;
    const QJsonValue maxPage
        = first.object->value(QLatin1String("data")).toObject().value(QLatin1String("max_page"));
    const int pages = maxPage.isDouble() ? maxPage.toInt(1) : 1;
    for (int n = 2; n <= pages; ++n) {
        co_await Async::pause(PauseMs);
        JsonResult page = co_await fetchJson(pageUrl(n));
        if (!page.object) {
            result.error = page.error;
            co_return result;
        }
        if (!takePage(*page.object))
            co_return result;
    }
    result.ok = true;
    co_return result;
}

QCoro::Task<std::optional<QJsonObject>> WikiClient::fetchDetail(qint64 wikiId)
{
    const JsonResult detail = co_await fetchJson(detailUrl(wikiId));
    if (!detail.object)
        co_return std::nullopt;
    const QJsonValue data = detail.object->value(QLatin1String("data"));
    if (!data.isObject())
        co_return std::nullopt;
    co_return data.toObject();
}
