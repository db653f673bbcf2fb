#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <optional>

class CatalogueLoader;
class DataPaths;
class Interaction;
class QNetworkAccessManager;
class StudentCatalogue;
class WikiClient;
struct ServiceAddresses;

/// Refreshes the game characters from the wiki's public student API once per run.
///
/// It reads the paged list, fetches every student's detail (six at a time, started 60 ms
/// apart) and the details of their skins (six at a time), maps them into catalogue-form
/// objects, checks that at least 90 % of the listed students read back as records, writes
/// only those records as the catalogue cache and swaps them into the catalogue, so a
/// field the record reader refuses never shrinks the catalogue nor leaves a cache the next
/// start cannot use. Characters the catalogue asset
/// knows keep their local ids; others get free ids from 100 up. A sync that fails for
/// any reason leaves the catalogue as it was and says that local data is in use.
///
/// `syncing` and `progress` feed the progress chip beside the title; progress only grows
/// during a sync and ends at 100.
class WikiSync : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool syncing READ syncing NOTIFY syncingChanged)
    Q_PROPERTY(int progress READ progress NOTIFY progressChanged)
public:
    static constexpr int ChunkSize = 6;

    WikiSync(QNetworkAccessManager &network, const ServiceAddresses &services,
        StudentCatalogue &catalogue, CatalogueLoader &loader, const DataPaths &paths,
        Interaction &ui, QObject *parent = nullptr);

    bool syncing() const { return m_syncing; }
    int progress() const { return m_progress; }

    /// The whole sync. Completes with true when the catalogue was replaced. A second call
    /// while one runs returns false at once.
    QCoro::Task<bool> run();
    /// Starts `run` without waiting for it (the start screen's last step).
    Q_INVOKABLE void start();

    /// What the wiki gave: the anonymous student followed by one object per student that
    /// arrived, and how many students the list named (skins left out; entries whose id is
    /// not an integer included, since they count against completeness).
    struct Collected {
        QJsonArray elements;
        int listed = 0;
    };

    /// The students of the list to fetch, in order: the integer ids of its entries that are
    /// no skins, and how many such entries there were (those with an id that is no integer
    /// count as listed but cannot be fetched).
    struct Listed {
        QList<qint64> wikiIds;
        int listed = 0;
    };
    static Listed listedStudents(const QJsonArray &list);

    /// Fetches and maps everything; none when the list failed. `pairs` maps wiki ids to
    /// the local ids they must keep.
    QCoro::Task<std::optional<Collected>> collect(QHash<qint64, qint64> pairs);

    /// The elements that read back as catalogue records, or none when no student does or
    /// fewer than 90 % of the listed students do (logged). Only these are written and
    /// swapped in.
    std::optional<QJsonArray> readBack(const Collected &collected) const;

    /// Progress of (done, total): the percentage grows only, clamped to 1..100, and every
    /// 20th step and the last are logged with `label`.
    void reportProgress(int done, int total, const QString &label);

Q_SIGNALS:
    void syncingChanged();
    void progressChanged();
    /// A sync ended; `replaced` when the catalogue now holds its result.
    void finished(bool replaced);

private:
    struct SkinJob;
    struct Counts;
    void setSyncing(bool on);
    void setProgress(int value);
    /// Fetches the skins of `queue` six at a time and adds their groups to their students
    /// in `students`, reporting progress after each six.
    QCoro::Task<> fetchSkins(
        WikiClient &client, QList<SkinJob> queue, QList<QJsonObject> &students, Counts &counts);

    QNetworkAccessManager &m_network;
    const ServiceAddresses &m_services;
    StudentCatalogue &m_catalogue;
    CatalogueLoader &m_loader;
    const DataPaths &m_paths;
    Interaction &m_ui;
    bool m_syncing = false;
    int m_progress = 0;
};
