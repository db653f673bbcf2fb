#pragma once

class QQmlEngine;

/// The pictures bundled with the application ("qrc:" PNG, JPEG, SVG, … shown by Image,
/// IconImage and the controls' icons) are read by a picture provider of ours in their own
/// format. Qt Quick's own reader, at its first picture, lists every format the installed
/// plugins offer, which loads all of them and their codec libraries; ours loads only the
/// plugins of the formats shown (none for PNG).
///
/// The views keep writing "qrc:/…" addresses: a URL interceptor hands those of pictures to
/// the provider when an image loads. Pictures from elsewhere (the user's files, the network)
/// keep Qt Quick's reader, which scales them to the item's fill mode.
namespace AssetPictures {

/// Installs the provider and the interceptor on `engine` (both live as long as it).
void install(QQmlEngine &engine);

} // namespace AssetPictures
