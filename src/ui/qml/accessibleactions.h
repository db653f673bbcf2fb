#pragma once

/// The press and toggle actions a screen reader does on a Qt Quick Controls button
/// (AT-SPI's "Press", "Toggle") work as Space does on the focused button: clicked, toggled
/// and checked follow as for a person. Qt Quick 6.4 lists these actions but does nothing
/// for them (or, for switches, flips `checked` without `toggled`, which stores nothing).
/// Installed once, after Qt Quick's own accessibility has been set up (an engine has
/// loaded a view): it watches the accessible objects as a screen reader asks for them.
namespace AccessibleActions {
void install();
}
