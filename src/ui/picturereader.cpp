#include "ui/picturereader.h"

#include <QFileInfo>
#include <QIODevice>
#include <QImageReader>

namespace PictureReader {

QByteArray formatOfContent(const QByteArray &head)
{
    if (head.startsWith("\x89PNG\r\n\x1a\n"))
        return QByteArrayLiteral("png");
    if (head.startsWith("\xff\xd8\xff"))
        return QByteArrayLiteral("jpeg");
    if (head.startsWith("GIF87a") || head.startsWith("GIF89a"))
        return QByteArrayLiteral("gif");
    if (head.size() >= 12 && head.startsWith("RIFF") && head.mid(8, 4) == "WEBP")
        return QByteArrayLiteral("webp");
    if (head.startsWith("BM"))
        return QByteArrayLiteral("bmp");
    return {};
}

QByteArray formatOfName(const QString &name)
{
    const QString suffix = QFileInfo(name).suffix().toLower();
    if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg"))
        return QByteArrayLiteral("jpeg");
    static const char *const known[] = { "png", "gif", "webp", "bmp", "svg", "svgz" };
    for (const char *format : known)
        if (suffix == QLatin1String(format))
            return format;
    return {};
}

QImage read(
    QIODevice &device, const QString &name, const std::function<void(QImageReader &)> &configure)
{
    const qint64 start = device.pos();
    QByteArray format = formatOfContent(device.peek(16));
    if (format.isEmpty())
        format = formatOfName(name);
    if (!format.isEmpty()) {
        QImageReader reader(&device, format);
        reader.setAutoDetectImageFormat(false);
        if (configure)
            configure(reader);
        const QImage image = reader.read();
        if (!image.isNull())
            return image;
        // Named as something it is not: guess from the start, as a plain reader would.
        if (!device.seek(start))
            return {};
    }
    QImageReader reader(&device);
    if (configure)
        configure(reader);
    return reader.read();
}

} // namespace PictureReader
