#pragma once

class AppContext;
class QQmlEngine;

/// The application context an engine's views work with. `Bootstrap::prepareEngine` attaches
/// it; the QML singletons and the items that need one of the context's objects (the picture
/// loader) read it back. Each engine knows its own context, so nothing process-wide is kept.
namespace EngineContext {

/// Attaches `context` to `engine` (which must not outlive it) and gives the engine's own
/// Image elements the context's on-disk picture cache.
void attach(QQmlEngine &engine, AppContext &context);

/// The context attached to `engine`; a view created by an engine without one is a
/// programming error and stops the process with a message.
AppContext &of(const QQmlEngine *engine);

} // namespace EngineContext
