#include "app/qml/assetpictures.h"

#include "ui/picturereader.h"

#include <QFile>
#include <QImageReader>
#include <QQmlAbstractUrlInterceptor>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QUrl>

namespace {

const QString ProviderName = QStringLiteral("assets");

/// The size to decode at for an item's `sourceSize` (`requested`, in device pixels), as Qt
/// Quick decodes a picture whose item neither crops nor fits: a raster picture only shrinks,
/// keeping its aspect ratio, to fit inside the requested size; a vector picture is drawn at
/// the requested size, or scaled by the one dimension given. Invalid: decode as it is.
QSize decodeSize(const QSize &original, const QSize &requested, const QByteArray &format)
{
    const bool scalable = format == "svg" || format == "svgz";
    if (original.isEmpty() || (requested.width() <= 0 && requested.height() <= 0))
        return {};
    if (scalable && requested.width() > 0 && requested.height() > 0)
        return requested;
    qreal ratio = 0;
    if (requested.width() > 0 && (scalable || requested.width() < original.width()))
        ratio = qreal(requested.width()) / original.width();
    if (requested.height() > 0 && (scalable || requested.height() < original.height())) {
        const qreal byHeight = qreal(requested.height()) / original.height();
        if (ratio == 0 || byHeight < ratio)
            ratio = byHeight;
    }
    if (ratio <= 0)
        return {};
    return QSize(qRound(original.width() * ratio), qRound(original.height() * ratio));
}

/// "image://assets/<path>" reads ":/<path>".
class Provider : public QQuickImageProvider
{
public:
    Provider()
        : QQuickImageProvider(QQuickImageProvider::Image)
    {
    }

    // Called on Qt Quick's reader thread for asynchronous items: it touches nothing shared.
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override
    {
        QFile file(QStringLiteral(":/") + QUrl::fromPercentEncoding(id.toUtf8()));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QSize original;
        const QImage image = PictureReader::read(file, file.fileName(), [&](QImageReader &reader) {
            original = reader.size();
            const QSize decoded = decodeSize(original, requestedSize, reader.format());
            if (decoded.isValid())
                reader.setScaledSize(decoded);
        });
        if (size)
            *size = original.isValid() ? original : image.size();
        return image;
    }
};

/// Hands "qrc:" pictures that an image item loads to the provider; everything else (QML
/// files, other schemes, other kinds of file) passes untouched.
class Interceptor : public QQmlAbstractUrlInterceptor
{
public:
    QUrl intercept(const QUrl &url, DataType type) override
    {
        if (type != UrlString || url.scheme() != QLatin1String("qrc")
            || PictureReader::formatOfName(url.path()).isEmpty())
            return url;
        QUrl provided;
        provided.setScheme(QStringLiteral("image"));
        provided.setHost(ProviderName);
        provided.setPath(url.path());
        return provided;
    }
};

/// Lives as a child of its engine, keeping the interceptor as long as the engine.
class Holder : public QObject
{
public:
    explicit Holder(QQmlEngine &engine)
        : QObject(&engine)
    {
    }
    Interceptor interceptor;
};

} // namespace

namespace AssetPictures {

void install(QQmlEngine &engine)
{
    engine.addImageProvider(ProviderName, new Provider);
    auto *holder = new Holder(engine);
    engine.addUrlInterceptor(&holder->interceptor);
}

} // namespace AssetPictures
