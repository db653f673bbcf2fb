#pragma once

#include <functional>

class AppContext;
class QQmlApplicationEngine;
class QQmlEngine;
class QQuickWindow;

/// Runs the application: the start-up steps in order, then the event loop.
///
/// Start-up stops at the first step that fails without its own handling (no HOME, a data
/// folder that cannot be created, a settings file that cannot be read, a custom font that
/// cannot be read or registered): the reason goes to the log and to standard error, no
/// window is shown, and the process exits with code 1.
namespace Bootstrap {

struct Options {
    /// Called once the root view has drawn its first frame (benchmarks quit from here).
    std::function<void(QQuickWindow *)> onFirstFrame;
};

int run(int &argc, char **argv, const Options &options = {});

/// Lets the engine find the application's QML module in the resources.
void addModuleImportPath(QQmlEngine &engine);

/// Registers the process-wide objects with QML; used by run() and by view tests.
void exposeToQml(AppContext &context);

/// Gives the engine's Image elements the on-disk picture cache (user's cache folder).
void useCachedNetwork(QQmlEngine &engine);

} // namespace Bootstrap
