#pragma once

#include "app/appcontext.h"
#include "app/startup.h"
#include "support/testhome.h"

#include <QCoroTask>

/// A temporary home with a prepared data folder and loaded settings, for the AI tests.
struct AiFixture {
    TestHome home;
    AppContext context { home.dataPaths(), home.settingsFile() };

    AiFixture()
    {
        Startup::prepareFolders(context.paths());
        QCoro::waitFor(context.loadSettings());
    }
    /// Saves still running would otherwise resume into a writer that is gone (and, as the
    /// next test's writer often takes its place, count there).
    ~AiFixture() { context.shutdown(); }
};
