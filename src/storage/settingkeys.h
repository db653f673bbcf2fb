#pragma once

#include <QColor>
#include <QLatin1String>
#include <QString>

/// A setting the application declares: its stored name and the type of its value (bool,
/// qint64, double, QString, QColor). Its default lives beside it in the settings' key table;
/// `AppSettings` reads and writes it typed, so a misspelt name does not compile.
template <typename T> struct SettingKey {
    using Value = T;
    const char *name;
    QString text() const { return QLatin1String(name); }
};

/// Every setting, one line each. A new one is declared here and given its default in the
/// key table of appsettings.cpp.
namespace Setting {
// Names and student display.
inline constexpr SettingKey<bool> ApplyNameReverse { "applyNameReverse" };
inline constexpr SettingKey<bool> ApplyStudentFamilyName { "applyStudentFamilyName" };
inline constexpr SettingKey<QString> StudentNameLanguage { "studentNameLanguage" };
// Shell and appearance.
inline constexpr SettingKey<bool> ApplyLandscape { "applyLandscape" };
inline constexpr SettingKey<QString> CustomFont { "customFont" };
inline constexpr SettingKey<qint64> ThemeIndex { "themeIndex" };
inline constexpr SettingKey<qint64> DarkModeOption { "darkModeOption" };
inline constexpr SettingKey<bool> UseM3Expressive { "useM3Expressive" };
inline constexpr SettingKey<bool> DenpendTheme { "denpendTheme" };
inline constexpr SettingKey<QColor> CustomAppThemeColor { "customAppThemeColor" };
inline constexpr SettingKey<QColor> ChatBackGroundColor { "chatBackGroundColor" };
inline constexpr SettingKey<double> AppFontSize { "appFontSize" };
inline constexpr SettingKey<double> AppDesktopSize { "appDesktopSize" };
inline constexpr SettingKey<double> CustomWindowWidth { "customWindowWidth" };
inline constexpr SettingKey<double> CustomWindowHeight { "customWindowHeight" };
inline constexpr SettingKey<bool> AutoSaveMessage { "autoSaveMessage" };
inline constexpr SettingKey<bool> NewMessageNotice { "newMessageNotice" };
// Chat style.
inline constexpr SettingKey<double> BoxRadius { "boxRadius" };
inline constexpr SettingKey<double> EmojiSize { "emojiSize" };
inline constexpr SettingKey<QColor> NormalBoxColor { "normalBoxColor" };
inline constexpr SettingKey<QColor> SenseiBoxColor { "senseiBoxColor" };
inline constexpr SettingKey<QColor> FontColor { "fontColor" };
inline constexpr SettingKey<QColor> SenseiFontColor { "senseiFontColor" };
// Greeting (both unset until the user sets them).
inline constexpr SettingKey<qint64> CustomGreetStudent { "customGreetStudent" };
inline constexpr SettingKey<QString> CustomGreetContent { "customGreetContent" };
// AI providers (the older single-provider keys are read once to build the configurations).
inline constexpr SettingKey<QString> AiProviderConfigs { "aiProviderConfigs" };
inline constexpr SettingKey<QString> AiProviderKey { "aiProviderKey" };
inline constexpr SettingKey<QString> AiProviderApiKey { "aiProviderApiKey" };
inline constexpr SettingKey<QString> AiProviderModel { "aiProviderModel" };
inline constexpr SettingKey<QString> AiProviderCustomUrl { "aiProviderCustomUrl" };
// Account.
inline constexpr SettingKey<QString> AccountToken { "accountToken" };
inline constexpr SettingKey<QString> AccountUsername { "accountUsername" };
inline constexpr SettingKey<QString> AccountEmail { "accountEmail" };
inline constexpr SettingKey<bool> AutoBackup { "autoBackup" };
inline constexpr SettingKey<qint64> LastAutoBackup { "lastAutoBackup" };
inline constexpr SettingKey<QString> CelebrationCode { "celebrationCode" };
inline constexpr SettingKey<QString> DeviceId { "deviceId" };
inline constexpr SettingKey<QString> DeviceName { "deviceName" };
} // namespace Setting
