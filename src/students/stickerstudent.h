#pragma once

#include "students/estudent.h"

#include <QStringList>

/// The club stickers, kept as the built-in pseudo-student with id 7 whose only gallery
/// group holds the sticker set. The pictures stay on the wiki's static image host; only
/// their addresses are kept.
namespace StickerStudent {

/// File names of the 367 stickers, ordered by code point (so "09" sorts before "100",
/// "100" before "10_", "CN" before "Jp" before "Kr", and " (1)" before the plain variant).
QStringList fileNames();

/// Protocol-relative address of one sticker file on `staticHost`: files of the CN region
/// live in the folder "3.游戏内-表情包", all others in "16".
QString address(const QString &staticHost, const QString &fileName);

/// The 367 addresses in the order of `fileNames()`.
QStringList addresses(const QString &staticHost);

} // namespace StickerStudent

/// Builds the pseudo-student: family "社团", given "表情", no avatar, one gallery group
/// "社团表情" holding every sticker address on `staticHost`.
EStudent buildStickerStudent(const QString &staticHost);
