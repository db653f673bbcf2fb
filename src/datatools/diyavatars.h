#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

/// Custom students' avatar pictures that travel with a data folder.
///
/// An avatar text "NIY://" + file name (or the older "NIY:://" + file name) names the
/// picture of that name in PictureCache/DIY of the data folder it is read from, so avatars
/// stay valid when a data folder moves to another place or machine.
namespace DiyAvatars {

inline const QString Prefix = QStringLiteral("NIY://");
inline const QString OlderPrefix = QStringLiteral("NIY:://");

/// The DIY.json text with every matching "avatar" turned into "NIY://" + the old value's
/// last path component. With a `prefix`, an avatar matches when it starts with it;
/// without one, when it contains "PictureCache/DIY/" (or the same with backslashes).
/// Nothing when nothing changes or the text is not an array of objects; member order and
/// everything else stay as they were.
std::optional<QByteArray> rewrite(const QByteArray &diyJson, const std::optional<QString> &prefix);

/// The picture file names that the avatars of a DIY.json text name in either "NIY" form,
/// in order, each once; names that would leave the folder are left out.
QStringList localPictureNames(const QByteArray &diyJson);

} // namespace DiyAvatars
