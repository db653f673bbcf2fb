#pragma once

#include "base/httpclient.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <optional>

class QNetworkAccessManager;

/// The three requests of the wiki's public student API: list pages, details (of a
/// student or of a skin listed as a student). All are plain GETs without extra headers.
class WikiClient
{
public:
    /// 15 s to get connected, 30 s without bytes while receiving, and no answer above
    /// 8 MB (a list page of 100 students or one detail is a small fraction of that).
    static constexpr Http::Limits Limits { 15000, 30000, 8 * 1024 * 1024 };
    /// The most list pages read: 100 pages of 100 students. A list claiming more fails.
    static constexpr int MaxPages = 100;
    /// The pause between list pages (and, in the sync, between detail requests).
    static constexpr int PauseMs = 60;
    static constexpr int PageSize = 100;

    /// `baseUrl` is the API's base address (a trailing "/" is ignored).
    WikiClient(QNetworkAccessManager &network, const QString &baseUrl);

    QUrl firstPageUrl() const;
    QUrl pageUrl(int page) const;
    QUrl detailUrl(qint64 wikiId) const;

    /// A JSON object, or the error: transport failure, a status other than 200 ("HTTP
    /// <status>: " + the address), or a body that is not a JSON object ("响应格式异常: " +
    /// the address).
    QCoro::Task<Result<QJsonObject>> fetchJson(QUrl url);

    /// Every page's "students", in order. Any failing page fails the whole list, and so
    /// does a "max_page" above `MaxPages`.
    QCoro::Task<Result<QJsonArray>> fetchList();

    /// The "data" object of a detail; none on any error.
    QCoro::Task<std::optional<QJsonObject>> fetchDetail(qint64 wikiId);

    // Reading the answers, without the network.

    /// The object a 200 answer's body holds: a JSON object, or a JSON string whose text is
    /// an object; none otherwise.
    static std::optional<QJsonObject> decodeBody(const QByteArray &body);
    /// Appends a list page's "data.students" to `students`; false (nothing appended) when
    /// the page has no such array.
    static bool takePage(const QJsonObject &page, QJsonArray &students);
    /// How many pages the first list page claims: its "data.max_page" (1 when that is no
    /// number), or the error when it claims more than `MaxPages`.
    static Result<int> pageCount(const QJsonObject &firstPage);

private:
    QNetworkAccessManager &m_network;
    QString m_base;
};
