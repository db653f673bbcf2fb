#pragma once

#include <QCache>
#include <QHash>
#include <QImage>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <QCoroTask>

/// Loads pictures for the views: local files, "qrc:" assets and network addresses.
///
/// Network pictures go through a disk cache in the user's cache folder, so avatars and
/// stickers are not fetched again at every start; decoded pictures are kept in a small
/// memory cache shared by every view. Each load reports progress and ends with the image
/// or an error. The application context owns the one loader of a run.
class ImageLoader : public QObject
{
    Q_OBJECT
public:
    /// `cacheFolder` empty: the platform cache location joined with "images".
    explicit ImageLoader(const QString &cacheFolder = {}, QObject *parent = nullptr);

    /// A network client with the same disk cache, for QML's own Image elements.
    QNetworkAccessManager *createNetworkAccess(QObject *parent) const;
    QString cacheFolder() const { return m_cacheFolder; }

    /// Starts (or joins) the load of `url`. `progress(received, total)` may be called
    /// several times; `done(image, ok)` exactly once, on the caller's thread, unless
    /// `context` is destroyed first.
    void load(const QUrl &url, QObject *context, std::function<void(qint64, qint64)> progress,
        std::function<void(const QImage &, bool)> done);

    /// While held, pictures that must come from the network wait; files, assets and
    /// pictures of the memory and disk caches still load. The start holds them until the main page
    /// is on screen, as the first request loads the TLS library.
    void holdNetwork();
    void releaseNetwork();

private:
    QCoro::Task<> fetch(QString key, QUrl url);

    struct Waiter {
        QPointer<QObject> context;
        std::function<void(qint64, qint64)> progress;
        std::function<void(const QImage &, bool)> done;
    };
    void finish(const QString &key, const QImage &image, bool ok);

    QString m_cacheFolder;
    QNetworkAccessManager *m_network;
    QCache<QString, QImage> m_memory;
    QHash<QString, QList<Waiter>> m_waiting;
    bool m_networkHeld = false;
    QList<QPair<QString, QUrl>> m_heldFetches;
};
