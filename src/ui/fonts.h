#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class AppSettings;

/// Font families of the application.
namespace Fonts {

/// The built-in display family used for titles. It is mapped onto the system's Noto Sans
/// CJK (installed with the application's dependencies), so Chinese text renders in a real
/// CJK face.
inline const QString BuiltIn = QStringLiteral("ResourceHanCN");
/// The family under which the user's own font file is registered.
inline const QString Custom = QStringLiteral("CustomFont");

/// The small face cut from the system's CJK face at build time: the characters of the
/// interface and of everyday Chinese. Opening it instead of the 19 MB collection keeps the
/// collection unmapped while every character shown is in the small face.
inline const QString Subset = QStringLiteral("Wrenlet UI Sans");

/// Maps "ResourceHanCN" onto the CJK faces of the system.
void mapBuiltInFamily();

/// The folders the small face's files are looked for in: the build tree's, then the
/// installed one beside the binary (share/wrenlet/fonts next to its bin folder).
QStringList subsetFolders();

/// Registers the small face (WrenletUISans-Regular.otf and -Bold.otf) from the first of
/// `folders` holding both files and puts "Wrenlet UI Sans" first among the faces of
/// "ResourceHanCN" (call after `mapBuiltInFamily`); characters it lacks fall back to the
/// full face one by one. It is used only when both files register as that family and the
/// system's face has exactly the two weights the small face has (with more weights
/// installed, text would look different). Returns whether it is used; otherwise nothing
/// changes.
bool loadBuiltInSubset(const QStringList &folders = subsetFolders());

/// The two steps of `loadBuiltInSubset`, for a start that lets other threads look fonts up
/// meanwhile (Qt's table of substitutes is not guarded, so it changes only while no other
/// thread reads it): whether both files are in one of `folders` (cheap, nothing
/// registered); registering and checking them (thread-safe); and putting "Wrenlet UI Sans"
/// first among the faces of "ResourceHanCN", or taking it out (changes nothing when it
/// already is so).
bool hasSubsetFiles(const QStringList &folders = subsetFolders());
bool registerBuiltInSubset(const QStringList &folders = subsetFolders());
void preferSubset(bool prefer);

/// Makes `family` the application font's family, before any view is made. Views lay their
/// text out once before they join the window, with the application font; with the family
/// they will show, that loads no second set of faces (the desktop's default family and its
/// CJK fallback). Every view sets its family itself, so this changes no text on screen.
void useForViews(const QString &family);

enum class CustomFontOutcome {
    NotConfigured, ///< `customFont` is empty: the built-in family stays.
    Loaded, ///< registered as "CustomFont".
    Cleared, ///< the file is gone: the setting was cleared (in memory and in the store).
    FellBack, ///< the file cannot be read or is no font: cleared, the built-in family stays.
};

/// What start-up tells the user once when the custom font fell back.
inline const QString FallbackNotice = QStringLiteral("自定义字体无法使用，已恢复默认字体");

/// Whether `bytes` register as a font with at least one family (nothing stays registered).
bool isUsableFont(const QByteArray &bytes);

/// Loads `customFont` as the family "CustomFont". It never fails: a file that is gone, or
/// one that cannot be read or registered, clears the setting and leaves the built-in
/// family (the latter is logged and reported as `FellBack`).
CustomFontOutcome loadCustomFont(AppSettings &settings);

} // namespace Fonts
