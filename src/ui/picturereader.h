#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <functional>

class QIODevice;
class QImageReader;

/// Reads pictures in the format they are in, asking no other format plugin.
///
/// A reader left to guess asks every installed format plugin whether it can read the picture
/// (even a PNG, which needs none of them), and so loads them all with their codec libraries.
/// Here the format comes from the picture's first bytes, or from the name's suffix when the
/// content does not announce one (SVG); only when neither tells, or reading as that format
/// fails, does the reader guess as before.
namespace PictureReader {

/// The reader format the first bytes of a picture announce ("png", "jpeg", "gif", "webp",
/// "bmp"), or empty.
QByteArray formatOfContent(const QByteArray &head);

/// The reader format a file name's suffix names ("jpg" gives "jpeg"), or empty.
QByteArray formatOfName(const QString &name);

/// Reads the picture at the current position of `device` (open for reading); `name` (a path
/// or address) lends its suffix when the content has no signature. `configure` is called on
/// the reader before it reads (scaled size, transformation); it may be called twice when the
/// first format was wrong. A null image when the picture cannot be read.
QImage read(QIODevice &device, const QString &name,
    const std::function<void(QImageReader &)> &configure = {});

} // namespace PictureReader
