/*
 * Builds colour themes from the user's settings and decides which one is current. Each builder
 * fills a Theme by a light or dark rule around one colour, then sets what is special to it; the
 * expressive step may adjust the result. buildThemes refreshes the stored themes and applyTheme
 * picks one by dark mode and theme index, so a change to font, size or shapes needs both, in that
 * order. The change coroutines store their setting before they update the theme, and setCurrent
 * announces the result to the views.
 */
#include "ui/themeset.h"

#include "base/interaction.h"
#include "base/log.h"
#include "storage/appsettings.h"
#include "ui/fonts.h"

#include <QGuiApplication>
#include <QPalette>
#include <QtMath>

namespace ThemeColours {

double relativeLuminance(const QColor &colour)
{
    // Undoes the sRGB curve, since the weighted sum holds for linear light only: grey 158 is 0.62
    // as a fraction but about 0.34 here.
    const auto linear
        = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF())
        + 0.0722 * linear(colour.blueF());
}

QColor textOn(const QColor &colour, double threshold)
{
    // With a threshold of 0.5, grey 158 at about 0.34 gets white text and pure yellow at about
    // 0.93 gets black.
    return relativeLuminance(colour) > threshold ? QColor(0, 0, 0, 221) : QColor(Qt::white);
}

QColor blend(const QColor &colour, const QColor &target, double amount)
{
    // Alpha is mixed like the other channels. Half way from 33 to 158 is 95.5, which rounds to 96.
    const auto mix = [amount](int a, int b) { return qRound(a + (b - a) * amount); };
    return QColor(mix(colour.red(), target.red()), mix(colour.green(), target.green()),
        mix(colour.blue(), target.blue()), mix(colour.alpha(), target.alpha()));
}

QColor withAlpha(const QColor &colour, int alpha)
{
    QColor c = colour;
    c.setAlpha(alpha);
    return c;
}

} // namespace ThemeColours

using namespace ThemeColours;

namespace {

const QColor Grey(158, 158, 158);
const QColor DarkSurface(28, 27, 31);
const QColor DarkRaised(44, 43, 48);
const QColor ErrorRed(211, 47, 47);
const QColor ProductPink(255, 137, 161);
const QColor ProductAccent(244, 143, 177);
const QColor ProductAccentLight(255, 187, 255);

/// A tertiary role for a seed: the hue turned by 60 degrees.
QColor tertiaryOf(const QColor &c)
{
    const QColor hsv = c.toHsv();
    // A grey has hue -1; it maps to 0, which has no visible effect at saturation 0. The modulo
    // wraps the turn: 348 becomes 48.
    const int hue = hsv.hsvHue() < 0 ? 0 : (hsv.hsvHue() + 60) % 360;
    return QColor::fromHsv(hue, hsv.hsvSaturation(), hsv.value());
}

void sizeBody(Theme &t, double fontSize)
{
    // Below 5 both sizes stay 0, for which the view sizes fall back to 14 and 16. A size of 18
    // gives 18 for large text and 16 for medium.
    if (fontSize >= 5) {
        t.bodyLarge = fontSize;
        t.bodyMedium = fontSize - 2;
    }
}

/// The light rule: a scheme derived from one colour on white surfaces.
void lightScheme(Theme &t, const QColor &c)
{
    // Kind, app bar, font family and text sizes are not set here. The builders add them after this
    // call, together with their own colours, which this function would overwrite if it ran later.
    t.dark = false;
    t.primary = c;
    t.onPrimary = textOn(c, 0.5);
    t.primaryContainer = withAlpha(c, 100);
    t.secondary = blend(c, Grey, 0.5);
    t.tertiary = tertiaryOf(c);
    t.accent = c;
    t.highlight = withAlpha(c, 60);
    t.secondaryContainer = withAlpha(t.secondary, 60);
    t.error = ErrorRed;
    t.background = Qt::white;
    t.card = Qt::white;
    t.surface = Qt::white;
    t.onSurface = QColor(0, 0, 0, 221);
    t.onSurfaceVariant = QColor(0, 0, 0, 138);
    t.outline = QColor(121, 116, 126);
    t.dialog = Qt::white;
}

/// The dark rule: the same roles on dark surfaces.
void darkScheme(Theme &t, const QColor &c)
{
    t.dark = true;
    t.primary = c;
    t.onPrimary = textOn(c, 0.5);
    t.primaryContainer = withAlpha(c, 80);
    t.secondary = blend(c, Grey, 0.5);
    t.tertiary = tertiaryOf(c);
    t.accent = c;
    t.highlight = withAlpha(c, 70);
    t.secondaryContainer = withAlpha(t.secondary, 70);
    t.error = QColor(242, 184, 181);
    t.background = DarkSurface;
    t.card = DarkRaised;
    t.surface = DarkSurface;
    t.onSurface = Qt::white;
    t.onSurfaceVariant = QColor(255, 255, 255, 160);
    t.outline = QColor(147, 143, 153);
    t.dialog = DarkRaised;
}

} // namespace

ThemeShapes ThemeShapes::expressive(const QColor &primary, const QColor &secondary)
{
    ThemeShapes s;
    s.surfaceRadius = 16;
    s.surfaceElevation = 4;
    // A valid shadow or row tint makes cardShadow and rowTint return it instead of their plain
    // fallback, so these two colours also act as the switch.
    s.surfaceShadow = withAlpha(primary, 60);
    s.secondRadius = 16;
    s.secondElevation = 4;
    s.raisedRadius = 20;
    s.raisedElevation = 6;
    s.pillRadius = 20;
    s.outlinedRadius = 16;
    s.outlinedBorder = 1;
    s.decoratedRadius = 12;
    s.rowRadius = 16;
    s.rowPaddingH = 16;
    s.rowPaddingBottom = 12;
    s.rowTint = withAlpha(secondary, 60);
    s.chipRadius = 12;
    s.chipPaddingH = 16;
    s.chipPaddingV = 4;
    return s;
}

ThemeSet::ThemeSet(AppSettings *settings, Interaction *ui, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_ui(ui)
    , m_darkProbe([] {
        // Qt 6.4 has no colour-scheme query: a dark window colour in the platform's
        // palette is what "dark appearance" means here.
        if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
            return false;
        return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
    })
    , m_fontFamily(Fonts::BuiltIn)
{
    // Leaves a usable current theme before the constructor returns. It uses the built-in font, so
    // a custom one reported later needs another buildThemes and applyTheme.
    buildThemes();
    applyTheme();
}

void ThemeSet::setCustomFontLoaded(bool loaded)
{
    m_fontFamily = loaded ? Fonts::Custom : Fonts::BuiltIn;
}

QString ThemeSet::titleFamily() const
{
    return Fonts::BuiltIn;
}

Theme ThemeSet::productTheme(const QString &family, double fontSize)
{
    Theme t;
    lightScheme(t, ProductPink);
    t.kind = Theme::Kind::Product;
    t.appBarColor = ProductPink;
    t.appBarTitleColor = Qt::white;
    t.onPrimary = Qt::white;
    t.secondary = ProductAccent;
    t.tertiary = ProductAccentLight;
    t.accent = ProductPink;
    t.secondaryContainer = withAlpha(ProductAccentLight, 90);
    t.fontFamily = family;
    sizeBody(t, fontSize);
    return t;
}

Theme ThemeSet::blueTheme(const QString &family, double fontSize)
{
    Theme t;
    const QColor standardBlue(33, 150, 243);
    lightScheme(t, standardBlue);
    t.kind = Theme::Kind::Blue;
    t.appBarColor = QColor(0, 191, 255);
    t.appBarTitleColor = Qt::white;
    t.onPrimary = Qt::white;
    t.secondary = QColor(135, 206, 250);
    t.tertiary = QColor(25, 118, 210); // a darker shade of the standard blue
    t.secondaryContainer = withAlpha(QColor(135, 206, 250), 90);
    t.fontFamily = family;
    sizeBody(t, fontSize);
    return t;
}

Theme ThemeSet::customLightTheme(const QColor &c, const QString &family, double fontSize)
{
    Theme t;
    lightScheme(t, c);
    t.kind = Theme::Kind::CustomLight;
    t.appBarColor = c;
    // The title turns black only above 0.9, while onPrimary turns at 0.5: grey 200, at about 0.58,
    // has a white title but black text on the primary colour.
    t.appBarTitleColor = textOn(c, 0.9);
    // A very light custom colour would vanish as an accent on white pages.
    if (relativeLuminance(c) > 0.9)
        t.accent = blend(c, QColor(90, 90, 90), 0.6);
    t.fontFamily = family;
    sizeBody(t, fontSize);
    return t;
}

Theme ThemeSet::darkThemeFrom(const QColor &seed, const QString &family, double fontSize)
{
    Theme t;
    darkScheme(t, seed);
    t.kind = Theme::Kind::Dark;
    t.appBarColor = DarkSurface;
    t.appBarTitleColor = Grey;
    t.fontFamily = family;
    sizeBody(t, fontSize);
    return t;
}

Theme ThemeSet::customDarkTheme(const QColor &c, const QString &family, double fontSize)
{
    Theme t;
    darkScheme(t, c);
    t.kind = Theme::Kind::CustomDark;
    t.appBarColor = c;
    t.appBarTitleColor = t.onPrimary;
    t.fontFamily = family;
    sizeBody(t, fontSize);
    return t;
}

Theme ThemeSet::expressiveAdjusted(Theme theme)
{
    const auto logColour = [](const char *role, const QColor &c) {
        Log::line(QStringLiteral("_applyM3Expressive cs.%1 R:%2 G:%3 B:%4")
                      .arg(QLatin1String(role))
                      .arg(c.red())
                      .arg(c.green())
                      .arg(c.blue()));
    };
    logColour("primary", theme.primary);
    logColour("secondary", theme.secondary);
    theme.expressive = true;
    theme.shapes = ThemeShapes::expressive(theme.primary, theme.secondary);
    // Three roles are re-pointed: the selection marks and accent to the primary colour,
    // the secondary container to the tertiary one.
    theme.highlight = withAlpha(theme.primary, theme.dark ? 90 : 70);
    theme.accent = theme.primary;
    theme.secondaryContainer
        = withAlpha(theme.tertiary.isValid() ? theme.tertiary : theme.secondary, 70);
    return theme;
}

void ThemeSet::buildThemes()
{
    const double size = m_settings->appFontSize();
    const QColor custom = m_settings->customAppThemeColor();
    // Only index 99 seeds the dark theme with the user's colour; other indexes use the product
    // accent.
    const QColor darkSeed = m_settings->themeIndex() == 99 ? custom : ProductAccent;
    m_product = productTheme(m_fontFamily, size);
    m_darkTheme = darkThemeFrom(darkSeed, m_fontFamily, size);
    m_blue = blueTheme(m_fontFamily, size);
    m_customLight = customLightTheme(custom, m_fontFamily, size);
    if (m_settings->useM3Expressive()) {
        m_product = expressiveAdjusted(m_product);
        m_darkTheme = expressiveAdjusted(m_darkTheme);
        m_blue = expressiveAdjusted(m_blue);
        m_customLight = expressiveAdjusted(m_customLight);
    }
    // The current theme is a copy, so it is renewed here too, but without regard to dark mode and
    // with no version bump or signal: applyTheme has to follow.
    m_current = lightTheme();
}

const Theme &ThemeSet::lightTheme() const
{
    // Index 1 gives the dark theme even though this choice is made when dark mode is not wanted.
    switch (m_settings->themeIndex()) {
    case 1:
        return m_darkTheme;
    case 2:
        return m_blue;
    case 99:
        return m_customLight;
    default:
        return m_product;
    }
}

int ThemeSet::themeMode() const
{
    const int option = m_settings->darkModeOption();
    return option == 1 ? 1 : option == 2 ? 2 : 0;
}

bool ThemeSet::darkWanted() const
{
    const int option = m_settings->darkModeOption();
    if (option == 1)
        return true;
    if (option == 0)
        return false;
    return m_darkProbe && m_darkProbe();
}

void ThemeSet::setCurrent(const Theme &theme)
{
    // Theme and version are updated before the signal, so a slot that reads the getters sees the
    // new values.
    m_current = theme;
    ++m_version;
    Q_EMIT changed();
}

void ThemeSet::applyTheme()
{
    if (darkWanted()) {
        // The custom dark theme also colours the app bar, so it replaces the stored dark theme
        // here. customDarkTheme returns plain shapes, so the expressive flag and shapes are
        // carried over from the theme being replaced.
        if (m_settings->themeIndex() == 99) {
            Theme custom = customDarkTheme(
                m_settings->customAppThemeColor(), m_fontFamily, m_settings->appFontSize());
            if (m_darkTheme.expressive) {
                custom.expressive = true;
                custom.shapes = m_darkTheme.shapes;
            }
            m_darkTheme = custom;
        }
        setCurrent(m_darkTheme);
    } else {
        setCurrent(lightTheme());
    }
}

QCoro::Task<> ThemeSet::changeThemeIndex(int index)
{
    const qint64 before = m_settings->get(Setting::ThemeIndex);
    if (!co_await m_settings->setAndStore(Setting::ThemeIndex, qint64(index))) {
        // Puts the earlier index back and returns before applyTheme, so the screen keeps its look.
        m_settings->set(Setting::ThemeIndex, before);
        m_ui->toast(QStringLiteral("设置失败，请检查软件权限"));
        co_return;
    }
    // The light theme also turns the dark mode off.
    if (index == 0 && !co_await m_settings->setAndStore(Setting::DarkModeOption, qint64(0))) {
        m_ui->toast(QStringLiteral("切换失败，错误信息已复制到粘贴板，请私信作者"));
        m_ui->copyText(QStringLiteral("darkModeOption: 写入设置失败"));
        co_return;
    }
    applyTheme();
}

QCoro::Task<> ThemeSet::changeDarkMode(QVariant option)
{
    if (!option.isValid() || option.isNull() || !option.canConvert<int>())
        co_return;
    co_await m_settings->setAndStore(Setting::DarkModeOption, qint64(option.toInt()));
    applyTheme();
}

QCoro::Task<> ThemeSet::changeExpressive(bool on)
{
    co_await m_settings->setAndStore(Setting::UseM3Expressive, on);
    // Shapes are part of each built theme and the adjustment has no reverse, so switching either
    // way rebuilds them from plain before one is chosen.
    buildThemes();
    applyTheme();
}

QStringList ThemeSet::storedColour(const QColor &picked)
{
    // The clamp covers components outside 0..1: 0.5 gives "128" and 1.2 gives "255". Alpha is not
    // stored.
    const auto channel = [](double f) { return QString::number(qBound(0, qRound(f * 255), 255)); };
    return { channel(picked.redF()), channel(picked.greenF()), channel(picked.blueF()) };
}

QCoro::Task<> ThemeSet::changeCustomThemeColor(QColor picked)
{
    const QStringList stored = storedColour(picked);
    const QColor c = AppSettings::readColour(stored, Qt::white);
    co_await m_settings->setAndStore(Setting::CustomAppThemeColor, c);
    // The custom pair is rebuilt plain: sized text and expressive shapes come back with
    // the next full build.
    m_customLight = customLightTheme(c, m_fontFamily, 0);
    const Theme customDark = customDarkTheme(c, m_fontFamily, 0);
    if (m_settings->themeIndex() == 99)
        m_darkTheme = customDark;
    // The picked colour is shown at once under any theme index; the next applyTheme goes by the
    // index again.
    setCurrent(darkWanted() ? customDark : m_customLight);
    m_ui->toast(QStringLiteral("主题颜色已应用"));
}

QColor ThemeSet::cardShadow() const
{
    // Without a theme shadow this is black at about 35 percent opacity on dark themes and 16
    // percent on light ones.
    return m_current.shapes.surfaceShadow.isValid() ? m_current.shapes.surfaceShadow
                                                    : QColor(0, 0, 0, m_current.dark ? 90 : 40);
}

QColor ThemeSet::rowTint() const
{
    return m_current.shapes.rowTint.isValid() ? m_current.shapes.rowTint : QColor(Qt::transparent);
}
