#pragma once

#include <QColor>
#include <QString>

/// Shapes of the expressive variant: rounder, more tinted components. The plain variant
/// keeps the toolkit's ordinary shapes (`ThemeShapes::plain`).
struct ThemeShapes {
    double surfaceRadius = 12; ///< cards and panels
    double surfaceElevation = 1;
    QColor surfaceShadow; ///< invalid: the toolkit's ordinary shadow
    double secondRadius = 12; ///< secondary surfaces (menus, drop-downs)
    double secondElevation = 1;
    double raisedRadius = 12; ///< dialogs and raised buttons
    double raisedElevation = 2;
    double pillRadius = 4; ///< flat buttons
    double outlinedRadius = 4; ///< outlined buttons and fields
    double outlinedBorder = 1;
    double decoratedRadius = 4; ///< decorated boxes (text areas, image frames)
    double rowRadius = 0; ///< list rows
    double rowPaddingH = 16;
    double rowPaddingBottom = 0;
    QColor rowTint; ///< invalid: rows are not tinted
    double chipRadius = 8; ///< small tinted items
    double chipPaddingH = 12;
    double chipPaddingV = 4;

    static ThemeShapes plain() { return {}; }
    /// The expressive values; shadows and row tints use the given colours.
    static ThemeShapes expressive(const QColor &primary, const QColor &secondary);
};

/// One built theme: brightness, the colour scheme, app-bar look, fonts and shapes.
struct Theme {
    enum class Kind { Product, Blue, CustomLight, Dark, CustomDark };

    Kind kind = Kind::Product;
    bool dark = false;

    QColor appBarColor;
    QColor appBarTitleColor;

    // Colour scheme.
    QColor primary;
    QColor onPrimary;
    QColor primaryContainer;
    QColor secondary;
    QColor tertiary;
    QColor accent; ///< the controls' accent (switches, sliders, focus)
    QColor highlight; ///< selected navigation entry and similar marks
    QColor secondaryContainer;
    QColor error;
    QColor background; ///< page background
    QColor card;
    QColor surface;
    QColor onSurface; ///< text on pages, cards and surfaces
    QColor onSurfaceVariant; ///< secondary text
    QColor outline;
    QColor dialog;

    QString fontFamily; ///< application text font
    double bodyLarge = 0; ///< 0: the toolkit's default size
    double bodyMedium = 0;

    bool expressive = false;
    ThemeShapes shapes;
};

/// Colour helpers of the theme rules.
namespace ThemeColours {
/// Relative luminance (sRGB, linearised channels, 0.2126 R + 0.7152 G + 0.0722 B).
double relativeLuminance(const QColor &colour);
/// Black at alpha 221 on light colours (luminance above `threshold`), else white.
QColor textOn(const QColor &colour, double threshold);
/// `colour` moved `amount` (0..1) of the way towards `target`.
QColor blend(const QColor &colour, const QColor &target, double amount);
QColor withAlpha(const QColor &colour, int alpha);
} // namespace ThemeColours
