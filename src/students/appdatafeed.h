#pragma once

#include "base/httpclient.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <optional>

class DataPaths;
class Interaction;
class QJsonObject;
class QNetworkAccessManager;
struct ServiceAddresses;

/// The application data feed: the list of school names that a student's `school` index
/// points into. The list ships as an asset and is replaced by the feed on the application
/// server when that arrives; the first feed ever fetched is also kept as
/// Resources/appDatas.json (nothing reads that copy back).
class AppDataFeed : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList schoolList READ schoolList NOTIFY schoolListChanged)
public:
    /// 30 s to get connected and sent, 30 s without bytes while receiving, and no feed
    /// above 1 MB (it is a short list of names).
    static constexpr Http::Limits Limits { 30000, 30000, 1024 * 1024 };

    AppDataFeed(QNetworkAccessManager &network, const ServiceAddresses &services,
        const DataPaths &paths, Interaction &ui, QObject *parent = nullptr);

    const QStringList &schoolList() const { return m_schools; }
    /// The name of school `index`, "" when the list has none.
    QString schoolName(int index) const;

    /// Fills the school list from the asset when it is still empty; failures are ignored.
    void loadSchoolListFromAsset();
    /// Fetches the feed and replaces the school list (see the class comment). Completes
    /// when the list is set or the fetch gave up; the one-time copy is still downloading
    /// then and reports through `copyFinished`.
    QCoro::Task<> fetch();
    /// `fetch` without waiting (the start screen does not wait for the feed).
    void startFetch();

    /// The application server's base address + "/wlt/public/appDatas.json".
    QString feedUrl() const;

    /// The school names of a feed (or of the asset): its "schoolList" when that is an array
    /// of texts, else none (the list shown stays as it is).
    static std::optional<QStringList> schoolListOf(const QJsonObject &feed);

Q_SIGNALS:
    void schoolListChanged();
    /// The one-time copy into Resources/appDatas.json ended.
    void copyFinished(bool ok);

private:
    QCoro::Task<> downloadCopy(QUrl url, QString target);
    void setSchools(QStringList schools);

    QNetworkAccessManager &m_network;
    const ServiceAddresses &m_services;
    const DataPaths &m_paths;
    Interaction &m_ui;
    QString m_assetPath;
    QStringList m_schools;
};
