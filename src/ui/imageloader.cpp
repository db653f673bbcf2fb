#include "ui/imageloader.h"

#include "base/async.h"
#include "base/httpclient.h"
#include "ui/picturereader.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QImageReader>
#include <QNetworkDiskCache>
#include <QStandardPaths>
#include <QTimer>

#include <memory>
#include <utility>

namespace {
constexpr qint64 MaxPictureBytes = 32 * 1024 * 1024;
/// Longest wait for a picture to connect, and longest silence while it arrives.
constexpr int PictureTimeLimitMs = 60000;

QNetworkDiskCache *diskCache(const QString &folder, QObject *parent)
{
    auto *cache = new QNetworkDiskCache(parent);
    cache->setCacheDirectory(folder);
    cache->setMaximumCacheSize(256 * 1024 * 1024);
    return cache;
}

QImage decode(const QByteArray &bytes, const QUrl &url)
{
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    return PictureReader::read(buffer, url.path());
}

QImage readFile(const QString &path)
{
    const auto transformed = [](QImageReader &reader) { reader.setAutoTransform(true); };
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        return PictureReader::read(file, path, transformed);
    // A name that does not open: the reader also tries it with each format's suffix.
    QImageReader reader(path);
    transformed(reader);
    return reader.read();
}
} // namespace

ImageLoader::ImageLoader(const QString &cacheFolder, QObject *parent)
    : QObject(parent)
    , m_cacheFolder(cacheFolder.isEmpty()
              ? QStandardPaths::writableLocation(QStandardPaths::CacheLocation)
                  + QStringLiteral("/images")
              : cacheFolder)
    , m_network(new QNetworkAccessManager(this))
    , m_memory(64 * 1024) // in KiB of decoded pixels
{
    m_network->setCache(diskCache(m_cacheFolder, m_network));
    m_network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

QNetworkAccessManager *ImageLoader::createNetworkAccess(QObject *parent) const
{
    auto *network = new QNetworkAccessManager(parent);
    network->setCache(diskCache(m_cacheFolder, network));
    network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    return network;
}

void ImageLoader::load(const QUrl &url, QObject *context,
    std::function<void(qint64, qint64)> progress, std::function<void(const QImage &, bool)> done)
{
    const QString key = url.toString();
    if (const QImage *cached = m_memory.object(key)) {
        const QImage image = *cached;
        QTimer::singleShot(0, context, [done, image] { done(image, true); });
        return;
    }
    const bool started = m_waiting.contains(key);
    m_waiting[key].append({ context, std::move(progress), std::move(done) });
    if (started)
        return;

    if (url.isLocalFile() || url.scheme() == QLatin1String("qrc") || url.scheme().isEmpty()) {
        const QString path = url.scheme() == QLatin1String("qrc") ? QLatin1Char(':') + url.path()
            : url.isLocalFile()                                   ? url.toLocalFile()
                                                                  : url.toString();
        QTimer::singleShot(0, this, [this, key, path] {
            const QImage image = readFile(path);
            finish(key, image, !image.isNull());
        });
        return;
    }

    if (m_networkHeld) {
        // A picture of the disk cache needs no request; the rest waits for the release.
        const std::unique_ptr<QIODevice> cached(m_network->cache()->data(url));
        const QImage image = cached ? decode(cached->readAll(), url) : QImage();
        if (!image.isNull()) {
            QTimer::singleShot(0, this, [this, key, image] { finish(key, image, true); });
            return;
        }
        m_heldFetches.append({ key, url });
        return;
    }
    Async::start(fetch(key, url), QStringLiteral("加载图片"));
}

void ImageLoader::holdNetwork()
{
    m_networkHeld = true;
}

void ImageLoader::releaseNetwork()
{
    m_networkHeld = false;
    const QList<QPair<QString, QUrl>> held = std::exchange(m_heldFetches, {});
    for (const auto &[key, url] : held)
        Async::start(fetch(key, url), QStringLiteral("加载图片"));
}

QCoro::Task<> ImageLoader::fetch(QString key, QUrl url)
{
    Http::Request request;
    request.url = url;
    request.limits = { PictureTimeLimitMs, PictureTimeLimitMs, MaxPictureBytes };
    request.preferCache = true;
    const QPointer<ImageLoader> self(this);
    request.progress = [self, key](qint64 received, qint64 total) {
        if (!self)
            return;
        for (const Waiter &w : std::as_const(self->m_waiting[key]))
            if (w.context && w.progress)
                w.progress(received, total);
    };
    const Result<Http::Response> reply = co_await Http::send(*m_network, std::move(request));
    if (!self)
        co_return;
    if (!reply) {
        finish(key, {}, false);
        co_return;
    }
    const QImage image = decode(reply->body, url);
    finish(key, image, !image.isNull());
}

void ImageLoader::finish(const QString &key, const QImage &image, bool ok)
{
    if (ok)
        m_memory.insert(key, new QImage(image), qMax<qsizetype>(1, image.sizeInBytes() / 1024));
    const QList<Waiter> waiters = m_waiting.take(key);
    for (const Waiter &w : waiters)
        if (w.context && w.done)
            w.done(image, ok);
}
