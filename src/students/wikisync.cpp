#include "students/wikisync.h"

#include "base/async.h"
#include "base/interaction.h"
#include "base/log.h"
#include "storage/datapaths.h"
#include "storage/serviceaddresses.h"
#include "students/catalogueloader.h"
#include "students/estudent.h"
#include "students/studentcatalogue.h"
#include "students/wikiclient.h"
#include "students/wikimapping.h"

#include <QFuture>
#include <QSet>

#include <QCoroFuture>

#include <algorithm>
#include <cmath>
#include <exception>
#include <vector>

namespace {

/// Serialising and flushing a cache of several megabytes takes a noticeable moment, so it
/// runs on a worker thread while the window keeps drawing.
QFuture<Result<bool>> writeCacheOnWorker(QJsonArray elements, QString path)
{
    return Async::onWorker([elements = std::move(elements), path = std::move(path)] {
        return CatalogueLoader::writeCache(elements, path);
    });
}

bool integerId(const QJsonValue &v, qint64 *out)
{
    if (!v.isDouble() || v.toDouble() != std::floor(v.toDouble())
        || std::abs(v.toDouble()) >= 9.0e18)
        return false;
    *out = v.toInteger();
    return true;
}

/// Local ids for the wiki's students: those the asset pairs with a wiki id keep theirs,
/// every other student takes the next id from 100 up that nobody uses.
class LocalIds
{
public:
    explicit LocalIds(QHash<qint64, qint64> pairs)
        : m_pairs(std::move(pairs))
    {
        m_used.insert(StudentIds::Anonymous);
        for (auto it = m_pairs.cbegin(); it != m_pairs.cend(); ++it)
            m_used.insert(it.value());
    }

    qint64 of(qint64 wikiId)
    {
        if (const auto it = m_pairs.constFind(wikiId); it != m_pairs.cend())
            return it.value();
        while (m_used.contains(m_candidate))
            ++m_candidate;
        m_used.insert(m_candidate);
        return m_candidate;
    }

private:
    QHash<qint64, qint64> m_pairs;
    QSet<qint64> m_used;
    qint64 m_candidate = StudentIds::FirstWikiOnly;
};

/// Fetches the details of `ids` at once, each started `pauseMs` after the one before.
QCoro::Task<std::vector<std::optional<QJsonObject>>> fetchDetails(
    WikiClient &client, QList<qint64> ids, int pauseMs)
{
    std::vector<QCoro::Task<std::optional<QJsonObject>>> pending;
    for (const qint64 id : std::as_const(ids)) {
        pending.push_back(client.fetchDetail(id));
        if (pauseMs > 0)
            co_await Async::pause(pauseMs);
    }
    std::vector<std::optional<QJsonObject>> details;
    for (auto &task : pending)
        details.push_back(co_await task);
    co_return details;
}

QString givenNameOf(const QJsonObject &element)
{
    const QJsonObject given = element.value(QLatin1String("givenName")).toObject();
    return jsonText(given.value(QLatin1String("nm")));
}

} // namespace

/// A skin whose groups are fetched after its student's chunk.
struct WikiSync::SkinJob {
    qsizetype resultIndex;
    QString name;
    qint64 skinId;

    /// The skins of a student's detail: every entry of its skin list with an integer id of
    /// its own and a name ("skin_cn", else "skin").
    static QList<SkinJob> of(const QJsonObject &detail, qint64 wikiId, qsizetype resultIndex)
    {
        QList<SkinJob> jobs;
        for (const QJsonValue &element : detail.value(QLatin1String("skin_list")).toArray()) {
            const QJsonObject skin = element.toObject();
            qint64 skinId = 0;
            if (!element.isObject() || !integerId(skin.value(QLatin1String("id")), &skinId)
                || skinId == wikiId)
                continue;
            QString name = jsonText(skin.value(QLatin1String("skin_cn")));
            if (name.isEmpty())
                name = jsonText(skin.value(QLatin1String("skin")));
            if (!name.isEmpty())
                jobs.append({ resultIndex, name, skinId });
        }
        return jobs;
    }

    /// Adds the groups of the skin's detail that keep pictures to `student`'s gallery, each
    /// titled "<skin>·<group>".
    void addGroupsTo(
        QJsonObject &student, const QJsonObject &skinDetail, const ServiceAddresses &services) const
    {
        QJsonArray gallery = student.value(QLatin1String("gallery")).toArray();
        const qsizetype before = gallery.size();
        for (const QJsonValue &element : skinDetail.value(QLatin1String("gallery")).toArray()) {
            if (!element.isObject())
                continue;
            const QJsonObject group = element.toObject();
            const QJsonArray images
                = WikiMapping::keptImages(group.value(QLatin1String("images")), services);
            if (images.isEmpty())
                continue;
            QJsonObject titled;
            titled.insert(QStringLiteral("title"),
                name + QStringLiteral("·") + jsonText(group.value(QLatin1String("title"))));
            titled.insert(QStringLiteral("images"), images);
            gallery.append(titled);
        }
        if (gallery.size() != before)
            student.insert(QStringLiteral("gallery"), gallery);
    }
};

/// How far a sync is: the students fetched of those listed, the skins fetched of those
/// found so far.
struct WikiSync::Counts {
    int total = 0;
    int studentsDone = 0;
    int skinsDone = 0;
    int skinsQueued = 0;

    int done() const { return studentsDone + skinsDone; }
    int planned() const { return total + skinsQueued; }
};

WikiSync::WikiSync(QNetworkAccessManager &network, const ServiceAddresses &services,
    StudentCatalogue &catalogue, CatalogueLoader &loader, const DataPaths &paths, Interaction &ui,
    QObject *parent)
    : QObject(parent)
    , m_network(network)
    , m_services(services)
    , m_catalogue(catalogue)
    , m_loader(loader)
    , m_paths(paths)
    , m_ui(ui)
{
}

void WikiSync::setSyncing(bool on)
{
    if (m_syncing == on)
        return;
    m_syncing = on;
    Q_EMIT syncingChanged();
}

void WikiSync::setProgress(int value)
{
    if (m_progress == value)
        return;
    m_progress = value;
    Q_EMIT progressChanged();
}

void WikiSync::reportProgress(int done, int total, const QString &label)
{
    const int percent = total < 1 ? 0 : int(qint64(done) * 100 / total);
    if (m_progress < percent)
        setProgress(std::clamp(percent, 1, 100));
    if (done % 20 == 0 || done == total)
        Log::line(QStringLiteral("Kivo同步: %1/%2 %3 (%4%)")
                      .arg(done)
                      .arg(total)
                      .arg(label)
                      .arg(percent));
}

void WikiSync::start()
{
    // run() catches its own failures, so nobody needs to wait for it.
    Async::start(run(), QStringLiteral("Kivo同步"));
}

QCoro::Task<bool> WikiSync::run()
{
    if (m_syncing)
        co_return false;
    setSyncing(true);
    setProgress(0);
    bool replaced = false;
    try {
        const QHash<qint64, qint64> pairs = m_loader.assetIdPairs();
        const std::optional<Collected> collected = co_await collect(pairs);
        // Only what reads back as records counts, is written and is swapped in: a field
        // the record reader refuses must not shrink the catalogue, nor leave a cache that
        // the next start cannot use.
        const std::optional<QJsonArray> records
            = collected ? readBack(*collected) : std::optional<QJsonArray>();
        if (!records) {
            m_ui.toast(QStringLiteral("学生数据同步失败，已使用本地数据"));
        } else {
            const Result<bool> written
                = co_await writeCacheOnWorker(*records, m_paths.catalogueCacheFile());
            if (!written.valueOr(false)) {
                Log::line(QStringLiteral("Kivo同步失败: ") + written.error().text);
            } else {
                CatalogueRead read
                    = CatalogueLoader::readElements(*records, m_loader.today(), false);
                if (!read.students.isEmpty()) {
                    const qsizetype count = read.students.size();
                    m_catalogue.replaceGameCharacters(
                        std::move(read.students), std::move(read.birthdays));
                    m_ui.toast(QStringLiteral("学生数据已从基沃托斯古书馆同步（%1人）").arg(count));
                    replaced = true;
                }
            }
        }
    } catch (const std::exception &e) {
        Log::line(QStringLiteral("Kivo同步失败: ") + QString::fromUtf8(e.what()));
    }
    setProgress(100);
    setSyncing(false);
    Q_EMIT finished(replaced);
    co_return replaced;
}

std::optional<QJsonArray> WikiSync::readBack(const Collected &collected) const
{
    // The first element is the anonymous student; the rest are the wiki's students.
    QJsonArray records;
    qsizetype students = 0;
    for (qsizetype i = 0; i < collected.elements.size(); ++i) {
        const QJsonValue element = collected.elements.at(i);
        if (CatalogueLoader::readElements(QJsonArray { element }, m_loader.today(), false).good
            != 1)
            continue;
        records.append(element);
        if (i > 0)
            ++students;
    }
    const qsizetype unread = collected.elements.size() - records.size();
    if (unread > 0)
        Log::line(QStringLiteral("Kivo同步: %1 条记录无法读取").arg(unread));
    const qsizetype listed = collected.listed;
    if (listed < 1)
        return std::nullopt;
    if (students == 0 || students * 10 < listed * 9) {
        Log::line(QStringLiteral("Kivo同步: 完整性校验失败（获取 %1/%2），本次同步作废")
                      .arg(students)
                      .arg(listed));
        return std::nullopt;
    }
    return records;
}

WikiSync::Listed WikiSync::listedStudents(const QJsonArray &list)
{
    // Skins listed as students arrive through their base student's "skin_list". An entry
    // whose id is no integer cannot be fetched, but it still counts as listed.
    Listed listing;
    for (const QJsonValue &entry : list) {
        const QJsonObject object = entry.toObject();
        if (!jsonText(object.value(QLatin1String("skin"))).isEmpty())
            continue;
        ++listing.listed;
        qint64 wikiId = 0;
        if (entry.isObject() && integerId(object.value(QLatin1String("id")), &wikiId))
            listing.wikiIds.append(wikiId);
    }
    return listing;
}

QCoro::Task<std::optional<WikiSync::Collected>> WikiSync::collect(QHash<qint64, qint64> pairs)
{
    WikiClient client(m_network, m_services.kivoApiBaseUrl);
    const Result<QJsonArray> list = co_await client.fetchList();
    if (!list) {
        Log::line(QStringLiteral("Kivo同步: 学生列表获取失败: ") + list.error().text);
        co_return std::nullopt;
    }

    const Listed listing = listedStudents(*list);
    const QList<qint64> &kept = listing.wikiIds;
    const QJsonObject anonymous = m_catalogue.anonymousStudentJson();
    const QString fallbackAvatar = anonymous.value(QLatin1String("avatar")).toString();
    QList<QJsonObject> students { anonymous };
    LocalIds localIds(std::move(pairs));
    QSet<qint64> taken;
    Counts counts;
    counts.total = int(kept.size());
    for (qsizetype start = 0; start < kept.size(); start += ChunkSize) {
        const QList<qint64> chunk = kept.mid(start, ChunkSize);
        QCoro::Task<std::vector<std::optional<QJsonObject>>> fetching
            = fetchDetails(client, chunk, WikiClient::PauseMs);
        const std::vector<std::optional<QJsonObject>> details = co_await std::move(fetching);
        // A student listed twice is taken once.
        QList<SkinJob> queue;
        for (qsizetype i = 0; i < chunk.size(); ++i) {
            const qint64 wikiId = chunk.at(i);
            if (!details[size_t(i)] || taken.contains(wikiId))
                continue;
            taken.insert(wikiId);
            const QJsonObject &detail = *details[size_t(i)];
            students.append(
                WikiMapping::mapDetail(detail, localIds.of(wikiId), m_services, fallbackAvatar));
            queue += SkinJob::of(detail, wikiId, students.size() - 1);
            ++counts.studentsDone;
            reportProgress(counts.done(), counts.planned(), givenNameOf(students.last()));
        }
        counts.skinsQueued += int(queue.size());
        QCoro::Task<> skins = fetchSkins(client, std::move(queue), students, counts);
        co_await std::move(skins);
    }

    reportProgress(counts.planned(), counts.planned(), QString());

    Collected collected;
    collected.listed = listing.listed;
    for (const QJsonObject &object : std::as_const(students))
        collected.elements.append(object);
    co_return collected;
}

QCoro::Task<> WikiSync::fetchSkins(
    WikiClient &client, QList<SkinJob> queue, QList<QJsonObject> &students, Counts &counts)
{
    for (qsizetype first = 0; first < queue.size(); first += ChunkSize) {
        const QList<SkinJob> slice = queue.mid(first, ChunkSize);
        QList<qint64> ids;
        for (const SkinJob &job : slice)
            ids.append(job.skinId);
        QCoro::Task<std::vector<std::optional<QJsonObject>>> fetching
            = fetchDetails(client, ids, 0);
        const std::vector<std::optional<QJsonObject>> details = co_await std::move(fetching);
        for (qsizetype k = 0; k < slice.size(); ++k) {
            if (details[size_t(k)])
                slice.at(k).addGroupsTo(
                    students[slice.at(k).resultIndex], *details[size_t(k)], m_services);
        }
        counts.skinsDone += int(slice.size());
        reportProgress(counts.done(), counts.planned(), QStringLiteral("皮肤差分"));
    }
}
