#pragma once

#include "app/loadingsequence.h"

#include <QString>

class AppContext;

/// The loading steps of this build, wired to the subsystems' loaders.
///
/// Steps whose loaders are not part of the build yet use the small readers in
/// loadingsteps.cpp, each marked as a stand-in; the automatic backup hook is empty until
/// cloud backup exists.
LoadingSteps defaultLoadingSteps(AppContext &context);

/// Hands the shell its loading steps and the operations of the other subsystems it runs
/// (the conversation's save for the close and save buttons).
void connectShell(AppContext &context);
