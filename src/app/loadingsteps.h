#pragma once

#include "app/loadingsequence.h"

#include <QString>

#include <functional>

class AppContext;

/// Holds work back until the main page is on screen (see `Bootstrap`); an empty one runs
/// the work at once.
using AfterMainPage = std::function<void(std::function<void()>)>;

/// The loading steps of this build, wired to the subsystems' loaders.
///
/// Steps whose loaders are not part of the build yet use the small readers in
/// loadingsteps.cpp, each marked as a stand-in; the automatic backup hook is empty until
/// cloud backup exists.
///
/// The network starts (the application data feed, the wiki sync) go through
/// `afterMainPage`: their first request loads the TLS library and the system certificates,
/// which the main page's first frame must not wait for.
LoadingSteps defaultLoadingSteps(AppContext &context, AfterMainPage afterMainPage = {});

/// Hands the shell its loading steps and the operations of the other subsystems it runs
/// (the conversation's save for the close and save buttons).
void connectShell(AppContext &context, AfterMainPage afterMainPage = {});
