#pragma once

#include "students/studentcatalogue.h"

#include <QDate>
#include <QFuture>
#include <QJsonArray>
#include <QString>

#include <QCoroTask>

#include <optional>

#include <functional>

class Interaction;
class DataPaths;
struct ServiceAddresses;

/// Records read from a JSON array of catalogue-form objects.
struct CatalogueRead {
    StudentMap students;
    BirthdayCounts birthdays;
    int good = 0;
    int skipped = 0;
};

/// Fills the `StudentCatalogue` at start-up and writes its cache.
///
/// The start-up load takes the game characters from the versioned cache that wiki sync
/// wrote (Resources/students.json next to kivo_cache.ver holding "3"), or else from the
/// catalogue asset; then the functional pseudo-students; then makes sure the anonymous
/// student (id 99) exists. A cache is trusted only when every element read and at least
/// 200 did: a short or damaged one is deleted so that the next sync writes a new one, but
/// what was read from it stays in use for this run (so the asset is not loaded on top).
class CatalogueLoader
{
public:
    /// The cache format this build reads and writes.
    static constexpr const char *CacheVersion = "3";
    /// A cache with fewer good records than this is not kept.
    static constexpr int TrustedMinimum = 200;

    CatalogueLoader(StudentCatalogue &catalogue, const DataPaths &paths, Interaction &ui,
        const ServiceAddresses &services);

    /// The start-up load: cache, else asset; functional students; the anonymous student.
    QCoro::Task<> loadCatalogue();

    /// Starts reading and parsing the cache files on a worker thread (nothing is merged,
    /// logged or deleted there); `loadCatalogue` then takes the result instead of reading
    /// them itself. Start-up calls this before the window is made, so the parse runs while
    /// the interface thread waits for its views.
    void preloadCache();

    // The steps of `loadCatalogue`, public for tests.
    void loadCache();
    void loadCatalogueAsset();
    void loadFunctionalStudents();
    void ensureAnonymousStudent();

    /// The sticker step of the start screen: builds the club-sticker pseudo-student on the
    /// configured static image host and marks the lost-student placeholder released. A
    /// failure is logged ("加载特殊学生失败: …") and start-up goes on without stickers.
    void installStickerStudent();

    /// Reads every element as a student keyed by its integer "id" (a later duplicate
    /// replaces the earlier record in its first position) and counts the released ones
    /// whose birthday is at most four days away. A failing element is skipped; with
    /// `logSkips` it is logged as the cache loader does.
    static CatalogueRead readElements(
        const QJsonArray &elements, const QDate &today, bool logSkips);

    /// Writes `elements` as the catalogue cache at `path` in one attempt (temporary
    /// sibling, flush, rename) and then "3" into kivo_cache.ver next to it, whose failure
    /// is ignored. Writes nothing for an empty list. Blocking; safe on a worker thread.
    static Result<bool> writeCache(const QJsonArray &elements, const QString &path);
    /// The cache's JSON text: catalogue-form key order (the anonymous student's object
    /// with "gallery" right after "mosign").
    static QByteArray cacheText(const QJsonArray &elements);

    /// The catalogue asset's local ids by wiki id (elements whose "kivoId" and "id" are
    /// integers, id 99 left out); what was read before a failure is kept.
    QHash<qint64, qint64> assetIdPairs() const;

    /// Where the two assets are read from (tests point these at their own files).
    void setAssetPaths(const QString &catalogueAsset, const QString &functionalAsset);
    const QString &catalogueAssetPath() const { return m_catalogueAsset; }
    /// The date birthdays are counted from (tests fix it).
    void setToday(std::function<QDate()> today) { m_today = std::move(today); }
    QDate today() const { return m_today(); }

private:
    /// What reading the two cache files found: the part of the cache load that touches
    /// nothing but the files, so it can run on a worker.
    struct CacheFiles {
        enum class State { NoVersion, VersionUnreadable, WrongVersion, NoCache, Unreadable, Read };
        State state = State::NoVersion;
        QString error; ///< why the cache could not be read or parsed
        CatalogueRead read;
        qsizetype elements = 0;
        qsizetype textLength = 0; ///< the text's length in UTF-16 units, for the log line
        QStringList skipLines;
    };
    static CacheFiles readCacheFiles(
        const QString &cachePath, const QString &versionPath, const QDate &today);
    /// Logs, deletes and merges what `readCacheFiles` found (the interface thread's part).
    void applyCacheFiles(CacheFiles files);

    StudentCatalogue &m_catalogue;
    const DataPaths &m_paths;
    Interaction &m_ui;
    const ServiceAddresses &m_services;
    QString m_catalogueAsset;
    QString m_functionalAsset;
    std::function<QDate()> m_today;
    std::optional<QFuture<CacheFiles>> m_preloaded;
};
