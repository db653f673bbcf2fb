#pragma once

#include <functional>

class AppContext;
class QQmlApplicationEngine;
class QQmlEngine;
class QQuickWindow;

/// Runs the application: the start-up steps in order, then the event loop.
///
/// Start-up stops at the first step that fails without its own handling (no HOME, a data
/// folder that cannot be created, a settings file that cannot be read): the reason goes to
/// the log and to standard error, no window is shown, and the process exits with code 1.
/// What start-up repairs on its way (a damaged settings file moved aside, a custom font
/// that cannot be used and falls back to the built-in one) never stops it; the user is
/// told once by a toast when the window shows.
namespace Bootstrap {

struct Options {
    /// Called once the root view has drawn its first frame (benchmarks quit from here).
    std::function<void(QQuickWindow *)> onFirstFrame;
};

int run(int &argc, char **argv, const Options &options = {});

/// Prepares an engine for the application's views, before anything is loaded: it finds the
/// QML module in the resources, its singletons hand out the objects of `context` (which
/// must outlive the engine), and its Image elements share the context's picture cache.
/// Used by run() and by the view tests.
void prepareEngine(QQmlEngine &engine, AppContext &context);
/// The part of `prepareEngine` that needs no context: enough to compile the views (types
/// load before the context exists; objects are made only once it is attached).
void prepareViewLoading(QQmlEngine &engine);

} // namespace Bootstrap
