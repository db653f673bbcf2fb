#pragma once

#include "base/async.h"

#include "ui/theme.h"

#include <QColor>
#include <QObject>
#include <QVariant>

#include <QCoroTask>

#include <functional>

class AppSettings;
class Interaction;

/// The process-wide theme state: the four built themes, the current one, the dark flag,
/// the application font family and a version counter that views redraw on.
///
/// Themes come from the settings (`themeIndex`, `darkModeOption`, `useM3Expressive`,
/// `customAppThemeColor`, `appFontSize`) and the font loaded at start-up. The setters are
/// what the software settings page calls; each stores its setting and re-applies, and
/// every open screen follows at once through the properties below.
class ThemeSet : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int version READ version NOTIFY changed)
    Q_PROPERTY(bool dark READ dark NOTIFY changed)
    Q_PROPERTY(bool expressive READ expressive NOTIFY changed)
    Q_PROPERTY(QString fontFamily READ fontFamily NOTIFY changed)
    Q_PROPERTY(QString titleFamily READ titleFamily CONSTANT)
    Q_PROPERTY(int titleSize READ titleSize CONSTANT)
    Q_PROPERTY(double bodyLarge READ bodyLarge NOTIFY changed)
    Q_PROPERTY(double bodyMedium READ bodyMedium NOTIFY changed)
    /// Sizes the views use: the sized body text, else the toolkit's 14 and 16.
    Q_PROPERTY(double textSize READ textSize NOTIFY changed)
    Q_PROPERTY(double largeTextSize READ largeTextSize NOTIFY changed)
    Q_PROPERTY(QColor appBarColor READ appBarColor NOTIFY changed)
    Q_PROPERTY(QColor appBarTitleColor READ appBarTitleColor NOTIFY changed)
    Q_PROPERTY(QColor primary READ primary NOTIFY changed)
    Q_PROPERTY(QColor onPrimary READ onPrimary NOTIFY changed)
    Q_PROPERTY(QColor primaryContainer READ primaryContainer NOTIFY changed)
    Q_PROPERTY(QColor secondary READ secondary NOTIFY changed)
    Q_PROPERTY(QColor tertiary READ tertiary NOTIFY changed)
    Q_PROPERTY(QColor accent READ accent NOTIFY changed)
    Q_PROPERTY(QColor highlight READ highlight NOTIFY changed)
    Q_PROPERTY(QColor secondaryContainer READ secondaryContainer NOTIFY changed)
    Q_PROPERTY(QColor error READ error NOTIFY changed)
    Q_PROPERTY(QColor background READ background NOTIFY changed)
    Q_PROPERTY(QColor card READ card NOTIFY changed)
    Q_PROPERTY(QColor surface READ surface NOTIFY changed)
    Q_PROPERTY(QColor foreground READ foreground NOTIFY changed)
    Q_PROPERTY(QColor subtleForeground READ subtleForeground NOTIFY changed)
    Q_PROPERTY(QColor outline READ outline NOTIFY changed)
    Q_PROPERTY(QColor dialog READ dialog NOTIFY changed)
    // Shapes (expressive or plain).
    Q_PROPERTY(double cardRadius READ cardRadius NOTIFY changed)
    Q_PROPERTY(double cardElevation READ cardElevation NOTIFY changed)
    Q_PROPERTY(QColor cardShadow READ cardShadow NOTIFY changed)
    Q_PROPERTY(double dialogRadius READ dialogRadius NOTIFY changed)
    Q_PROPERTY(double buttonRadius READ buttonRadius NOTIFY changed)
    Q_PROPERTY(double rowRadius READ rowRadius NOTIFY changed)
    Q_PROPERTY(QColor rowTint READ rowTint NOTIFY changed)
    Q_PROPERTY(double chipRadius READ chipRadius NOTIFY changed)

public:
    /// Reports whether the platform currently shows a dark appearance.
    using DarkProbe = std::function<bool()>;

    ThemeSet(AppSettings *settings, Interaction *ui, QObject *parent = nullptr);

    /// "CustomFont" when the user's font was loaded at start-up, else the built-in text
    /// font. Call before `buildThemes`.
    void setCustomFontLoaded(bool loaded);
    /// Replaces the platform probe (tests).
    void setDarkProbe(DarkProbe probe) { m_darkProbe = std::move(probe); }

    /// Builds the four themes from the current settings (start-up, expressive switch).
    void buildThemes();
    /// Chooses the current theme from `darkModeOption` and `themeIndex`, bumps the version.
    void applyTheme();

    /// The operations behind the software settings page. Each change runs on its own
    /// (storing included); its failure is logged under `ChangeName`.
    static inline const QString ChangeName = QStringLiteral("切换主题");
    Q_INVOKABLE void setThemeIndex(int index) { Async::start(changeThemeIndex(index), ChangeName); }
    Q_INVOKABLE void setDarkMode(const QVariant &option)
    {
        Async::start(changeDarkMode(option), ChangeName);
    }
    Q_INVOKABLE void setExpressive(bool on) { Async::start(changeExpressive(on), ChangeName); }
    Q_INVOKABLE void setCustomThemeColor(const QColor &picked)
    {
        Async::start(changeCustomThemeColor(picked), ChangeName);
    }
    QCoro::Task<> changeThemeIndex(int index);
    QCoro::Task<> changeDarkMode(QVariant option);
    QCoro::Task<> changeExpressive(bool on);
    QCoro::Task<> changeCustomThemeColor(QColor picked);

    /// The stored form of a picked colour: each 0..1 component times 255, rounded and
    /// clamped to 0..255, as three decimal strings.
    static QStringList storedColour(const QColor &picked);

    /// Theme mode for the root application: 1 dark, 2 follow the system, else light.
    int themeMode() const;

    const Theme &current() const { return m_current; }
    /// The light theme for `themeIndex` (0 and unknown: product, 1: dark, 2: blue,
    /// 99: custom light).
    const Theme &lightTheme() const;
    const Theme &productTheme() const { return m_product; }
    const Theme &blueTheme() const { return m_blue; }
    const Theme &customLightTheme() const { return m_customLight; }

    /// Builders of the single themes (no expressive adjustment).
    static Theme productTheme(const QString &family, double fontSize);
    static Theme blueTheme(const QString &family, double fontSize);
    static Theme customLightTheme(const QColor &c, const QString &family, double fontSize);
    static Theme darkThemeFrom(const QColor &seed, const QString &family, double fontSize);
    static Theme customDarkTheme(const QColor &c, const QString &family, double fontSize);
    /// The expressive adjustment; writes its two log lines.
    static Theme expressiveAdjusted(Theme theme);

    int version() const { return m_version; }
    bool dark() const { return m_current.dark; }
    bool expressive() const { return m_current.expressive; }
    QString fontFamily() const { return m_fontFamily; }
    QString titleFamily() const;
    int titleSize() const { return 20; }
    double bodyLarge() const { return m_current.bodyLarge; }
    double bodyMedium() const { return m_current.bodyMedium; }
    double textSize() const { return m_current.bodyMedium > 0 ? m_current.bodyMedium : 14; }
    double largeTextSize() const { return m_current.bodyLarge > 0 ? m_current.bodyLarge : 16; }
    QColor appBarColor() const { return m_current.appBarColor; }
    QColor appBarTitleColor() const { return m_current.appBarTitleColor; }
    QColor primary() const { return m_current.primary; }
    QColor onPrimary() const { return m_current.onPrimary; }
    QColor primaryContainer() const { return m_current.primaryContainer; }
    QColor secondary() const { return m_current.secondary; }
    QColor tertiary() const { return m_current.tertiary; }
    QColor accent() const { return m_current.accent; }
    QColor highlight() const { return m_current.highlight; }
    QColor secondaryContainer() const { return m_current.secondaryContainer; }
    QColor error() const { return m_current.error; }
    QColor background() const { return m_current.background; }
    QColor card() const { return m_current.card; }
    QColor surface() const { return m_current.surface; }
    QColor foreground() const { return m_current.onSurface; }
    QColor subtleForeground() const { return m_current.onSurfaceVariant; }
    QColor outline() const { return m_current.outline; }
    QColor dialog() const { return m_current.dialog; }
    double cardRadius() const { return m_current.shapes.surfaceRadius; }
    double cardElevation() const { return m_current.shapes.surfaceElevation; }
    QColor cardShadow() const;
    double dialogRadius() const { return m_current.shapes.raisedRadius; }
    double buttonRadius() const { return m_current.shapes.pillRadius; }
    double rowRadius() const { return m_current.shapes.rowRadius; }
    QColor rowTint() const;
    double chipRadius() const { return m_current.shapes.chipRadius; }

Q_SIGNALS:
    void changed();

private:
    bool darkWanted() const;
    void setCurrent(const Theme &theme);

    AppSettings *m_settings;
    Interaction *m_ui;
    DarkProbe m_darkProbe;
    QString m_fontFamily;
    Theme m_product;
    Theme m_blue;
    Theme m_customLight;
    Theme m_darkTheme;
    Theme m_current;
    int m_version = 0;
};
