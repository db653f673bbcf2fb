#pragma once

#include <QList>
#include <QString>
#include <QVariantList>

/// The window's keyboard shortcuts, in one table: the window registers these sequences and
/// the About page lists them, so the list shows exactly what works.
namespace KeyboardShortcuts {

struct Shortcut {
    /// What the window does: a tool of the shell ("newAiChat", "saveConversation",
    /// "closeChat"), or "search" (the page's search field), "settings", "fullScreen".
    QString action;
    QString sequence; ///< for Qt's Shortcut ("Ctrl+N"; "StandardKey" names are not used)
    QString text; ///< what the About page says it does
};

/// Every shortcut, in the About page's order.
const QList<Shortcut> &all();
/// The same as maps {action, sequence, text} for the views.
QVariantList forViews();
/// What the About page lists, [{keys, text}]: the keys that work everywhere (Tab, Enter,
/// the arrow keys, Escape, the composer's Enter), then the shortcuts.
QVariantList keys();

} // namespace KeyboardShortcuts
