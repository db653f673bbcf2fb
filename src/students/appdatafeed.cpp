#include "students/appdatafeed.h"

#include "base/async.h"
#include "base/interaction.h"
#include "base/log.h"
#include "storage/datapaths.h"
#include "storage/safewriter.h"
#include "storage/serviceaddresses.h"
#include "storage/storefiles.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

std::optional<QStringList> AppDataFeed::schoolListOf(const QJsonObject &feed)
{
    const QJsonValue value = feed.value(QLatin1String("schoolList"));
    if (!value.isArray())
        return std::nullopt;
    QStringList names;
    for (const QJsonValue &name : value.toArray()) {
        if (!name.isString())
            return std::nullopt;
        names.append(name.toString());
    }
    return names;
}

AppDataFeed::AppDataFeed(QNetworkAccessManager &network, const ServiceAddresses &services,
    const DataPaths &paths, Interaction &ui, QObject *parent)
    : QObject(parent)
    , m_network(network)
    , m_services(services)
    , m_paths(paths)
    , m_ui(ui)
    , m_assetPath(QStringLiteral(":/assets/datas/appDatas.json"))
{
}

QString AppDataFeed::schoolName(int index) const
{
    return index >= 0 && index < m_schools.size() ? m_schools.at(index) : QString();
}

QString AppDataFeed::feedUrl() const
{
    return m_services.serverBase() + QStringLiteral("/wlt/public/appDatas.json");
}

void AppDataFeed::setSchools(QStringList schools)
{
    if (m_schools == schools)
        return;
    m_schools = std::move(schools);
    Q_EMIT schoolListChanged();
}

void AppDataFeed::loadSchoolListFromAsset()
{
    const Result<QByteArray> text = StoreFiles::readFile(m_assetPath);
    if (!text)
        return;
    const Result<QJsonValue> decoded = StoreFiles::decodeStoreText(*text);
    if (!decoded.ok() || !decoded->isObject() || !m_schools.isEmpty())
        return;
    if (const auto names = schoolListOf(decoded->toObject()))
        setSchools(*names);
}

void AppDataFeed::startFetch()
{
    Async::start(fetch(), QStringLiteral("获取应用数据"));
}

QCoro::Task<> AppDataFeed::fetch()
{
    QPointer<AppDataFeed> self(this);
    const QUrl url(feedUrl());
    const Result<Http::Response> reply = co_await Http::get(m_network, url, Limits);
    if (!self)
        co_return;
    if (!reply) {
        const int status = reply.error().code;
        Log::line(QStringLiteral("发送请求异常:")
            + (status ? QStringLiteral("HTTP %1").arg(status) : reply.error().text));
        m_ui.toast(QStringLiteral("网络请求异常，请稍后再试"));
        co_return;
    }
    const QJsonDocument document = QJsonDocument::fromJson(reply->body);
    if (!document.isObject())
        co_return;
    const QString copy = m_paths.appDataCopyFile();
    if (!QFileInfo::exists(copy))
        Async::start(downloadCopy(url, copy), QStringLiteral("下载应用数据副本"));
    if (const auto names = schoolListOf(document.object()))
        setSchools(*names);
}

QCoro::Task<> AppDataFeed::downloadCopy(QUrl url, QString target)
{
    QPointer<AppDataFeed> self(this);
    const Result<Http::Response> reply = co_await Http::get(m_network, url, Limits);
    if (!self)
        co_return;
    bool ok = reply.ok();
    if (ok)
        ok = SafeWriter::writeOnce(target, reply->body).ok();
    if (!ok)
        m_ui.toast(QStringLiteral("资源下载失败，请检查网络问题"));
    Q_EMIT copyFinished(ok);
}
