#pragma once

#include "app/appcontext.h"
#include "app/startup.h"
#include "support/heldwork.h"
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
    /// Saves and worker results still on their way would otherwise resume into objects that
    /// are gone (a save, into the next test's writer, which often takes the writer's place).
    ~AiFixture()
    {
        context.shutdown();
        settleWorkerPool();
    }
};
