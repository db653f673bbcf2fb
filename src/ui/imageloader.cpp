#include "ui/imageloader.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QStandardPaths>
#include <QTimer>

namespace {
ImageLoader *g_shared = nullptr;

constexpr qint64 MaxPictureBytes = 32 * 1024 * 1024;

QNetworkDiskCache *diskCache(const QString &folder, QObject *parent)
{
    auto *cache = new QNetworkDiskCache(parent);
    cache->setCacheDirectory(folder);
    cache->setMaximumCacheSize(256 * 1024 * 1024);
    return cache;
}

QImage decode(const QByteArray &bytes)
{
    QImage image;
    image.loadFromData(bytes);
    return image;
}
} // namespace

ImageLoader::ImageLoader(const QString &cacheFolder, QObject *parent)
    : QObject(parent)
    , m_cacheFolder(cacheFolder.isEmpty()
              ? QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/images")
              : cacheFolder)
    , m_network(new QNetworkAccessManager(this))
    , m_memory(64 * 1024) // in KiB of decoded pixels
{
    m_network->setCache(diskCache(m_cacheFolder, m_network));
    m_network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

ImageLoader *ImageLoader::shared()
{
    if (!g_shared)
        g_shared = new ImageLoader();
    return g_shared;
}

void ImageLoader::setShared(ImageLoader *loader)
{
    g_shared = loader;
}

QNetworkAccessManager *ImageLoader::createNetworkAccess(QObject *parent) const
{
    auto *network = new QNetworkAccessManager(parent);
    network->setCache(diskCache(m_cacheFolder, network));
    network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    return network;
}

void ImageLoader::forget(const QUrl &url)
{
    m_memory.remove(url.toString());
}

void ImageLoader::load(const QUrl &url, QObject *context, std::function<void(qint64, qint64)> progress,
    std::function<void(const QImage &, bool)> done)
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
            QImageReader reader(path);
            reader.setAutoTransform(true);
            const QImage image = reader.read();
            finish(key, image, !image.isNull());
        });
        return;
    }

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
    request.setTransferTimeout(60000);
    QNetworkReply *reply = m_network->get(request);
    connect(reply, &QNetworkReply::downloadProgress, this, [this, key, reply](qint64 received, qint64 total) {
        if (received > MaxPictureBytes || total > MaxPictureBytes) {
            reply->abort();
            return;
        }
        for (const Waiter &w : std::as_const(m_waiting[key]))
            if (w.context && w.progress)
                w.progress(received, total);
    });
    connect(reply, &QNetworkReply::finished, this, [this, key, reply] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError || (status != 0 && (status < 200 || status > 299))) {
            finish(key, {}, false);
            return;
        }
        const QImage image = decode(reply->readAll());
        finish(key, image, !image.isNull());
    });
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
