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

/// A skin whose groups are fetched after its student's chunk.
struct SkinJob {
    qsizetype resultIndex;
    QString name;
    qint64 skinId;
};

} // namespace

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
    const int listed = listing.listed;
    const int total = int(kept.size());

    const QJsonObject anonymous = m_catalogue.anonymousStudentJson();
    const QString fallbackAvatar = anonymous.value(QLatin1String("avatar")).toString();
    QList<QJsonObject> result { anonymous };

    QSet<qint64> used { StudentIds::Anonymous };
    for (auto it = pairs.cbegin(); it != pairs.cend(); ++it)
        used.insert(it.value());
    qint64 candidate = StudentIds::FirstWikiOnly;
    const auto localIdOf = [&](qint64 wikiId) {
        if (const auto it = pairs.constFind(wikiId); it != pairs.cend())
            return it.value();
        while (used.contains(candidate))
            ++candidate;
        used.insert(candidate);
        return candidate;
    };

    QSet<qint64> taken;
    int studentsDone = 0;
    int skinsDone = 0;
    int skinsQueued = 0;
    for (qsizetype start = 0; start < kept.size(); start += ChunkSize) {
        const QList<qint64> chunk = kept.mid(start, ChunkSize);
        std::vector<QCoro::Task<std::optional<QJsonObject>>> pending;
        for (qint64 wikiId : chunk) {
            pending.push_back(client.fetchDetail(wikiId));
            co_await Async::pause(WikiClient::PauseMs);
        }
        std::vector<std::optional<QJsonObject>> details;
        for (auto &task : pending)
            details.push_back(co_await task);

        QList<SkinJob> queue;
        for (qsizetype i = 0; i < chunk.size(); ++i) {
            const qint64 wikiId = chunk.at(i);
            if (!details[i] || taken.contains(wikiId))
                continue;
            taken.insert(wikiId);
            const QJsonObject &detail = *details[i];
            result.append(
                WikiMapping::mapDetail(detail, localIdOf(wikiId), m_services, fallbackAvatar));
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
                    queue.append({ result.size() - 1, name, skinId });
            }
            ++studentsDone;
            const QJsonObject given = result.last().value(QLatin1String("givenName")).toObject();
            reportProgress(studentsDone + skinsDone, total + skinsQueued,
                jsonText(given.value(QLatin1String("nm"))));
        }
        skinsQueued += int(queue.size());

        for (qsizetype first = 0; first < queue.size(); first += ChunkSize) {
            const QList<SkinJob> slice = queue.mid(first, ChunkSize);
            std::vector<QCoro::Task<std::optional<QJsonObject>>> skinTasks;
            for (const SkinJob &job : slice)
                skinTasks.push_back(client.fetchDetail(job.skinId));
            for (qsizetype k = 0; k < slice.size(); ++k) {
                const std::optional<QJsonObject> skinDetail = co_await skinTasks[k];
                if (!skinDetail)
                    continue;
                const SkinJob &job = slice.at(k);
                QJsonObject &target = result[job.resultIndex];
                QJsonArray gallery = target.value(QLatin1String("gallery")).toArray();
                const qsizetype before = gallery.size();
                for (const QJsonValue &element :
                    skinDetail->value(QLatin1String("gallery")).toArray()) {
                    if (!element.isObject())
                        continue;
                    const QJsonObject group = element.toObject();
                    const QJsonArray images
                        = WikiMapping::keptImages(group.value(QLatin1String("images")), m_services);
                    if (images.isEmpty())
                        continue;
                    QJsonObject titled;
                    titled.insert(QStringLiteral("title"),
                        job.name + QStringLiteral("·")
                            + jsonText(group.value(QLatin1String("title"))));
                    titled.insert(QStringLiteral("images"), images);
                    gallery.append(titled);
                }
                if (gallery.size() != before)
                    target.insert(QStringLiteral("gallery"), gallery);
            }
            skinsDone += int(slice.size());
            reportProgress(
                skinsDone + studentsDone, total + skinsQueued, QStringLiteral("皮肤差分"));
        }
    }

    reportProgress(total + skinsQueued, total + skinsQueued, QString());

    Collected collected;
    collected.listed = listed;
    for (const QJsonObject &object : std::as_const(result))
        collected.elements.append(object);
    co_return collected;
}
