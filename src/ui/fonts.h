#pragma once

#include "base/result.h"

#include <QString>

class AppSettings;

/// Font families of the application.
namespace Fonts {

/// The built-in display family used for titles. It is mapped onto the system's Noto Sans
/// CJK (installed with the application's dependencies), so Chinese text renders in a real
/// CJK face.
inline const QString BuiltIn = QStringLiteral("ResourceHanCN");
/// The family under which the user's own font file is registered.
inline const QString Custom = QStringLiteral("CustomFont");

/// Maps "ResourceHanCN" onto the CJK faces of the system.
void mapBuiltInFamily();

enum class CustomFontOutcome {
    NotConfigured, ///< `customFont` is empty: the built-in family stays.
    Loaded, ///< registered as "CustomFont".
    Cleared, ///< the file is gone: the setting was cleared (in memory and in the store).
};

/// Loads `customFont` as the family "CustomFont". Fails when the file exists but cannot be
/// read or registered.
Result<CustomFontOutcome> loadCustomFont(AppSettings &settings);

} // namespace Fonts
