/*
 * Builds a whole application context on a temporary home so that tests can drive its flows. The
 * constructor saves the seeded settings to disk before the context loads them, then answers each
 * question from one shared value and records it. The lookup helpers open new stores on the
 * settings file, so they show what reached the disk and not what the context holds in memory.
 */
#pragma once

#include "app/appcontext.h"
#include "support/testhome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QVariant>

#include <QCoroTask>

#include <functional>
#include <memory>

/// A loaded context around a temporary home; settings may be seeded first.
struct Fixture {
    TestHome home;
    std::unique_ptr<AppContext> context;
    QStringList asked; ///< titles of the questions the flows asked
    QVariant answer = true; ///< what every question is answered

    explicit Fixture(const std::function<void(SettingsStore &)> &seed = {})
    {
        QDir().mkpath(home.dataPaths().root());
        {
            SettingsStore store(home.settingsFile());
            store.load();
            TestHome::seedOfflineServices(store);
            if (seed)
                seed(store);
            store.flushNow();
        }
        context = std::make_unique<AppContext>(home.dataPaths(), home.settingsFile());
        QCoro::waitFor(context->loadSettings());
        // Reads the answer when a question is asked, so a test can change it between flows.
        context->ui().setResponder([this](const QString &kind, const QVariantMap &params) {
            asked << kind + QLatin1Char(':') + params.value(QStringLiteral("title")).toString()
                    + QLatin1Char('|') + params.value(QStringLiteral("text")).toString();
            return answer;
        });
    }
    ~Fixture() { context->shutdown(); }

    AppSettings &settings() { return context->settings(); }
    QStringList stored(const QString &key)
    {
        // A write still pending in the context's store is not seen here; storedValue() flushes
        // first.
        SettingsStore store(home.settingsFile());
        store.load();
        return store.getStringList(key).value_or(QStringList());
    }
    QVariant storedValue(const QString &key)
    {
        context->store().flushNow();
        SettingsStore store(home.settingsFile());
        store.load();
        if (auto d = store.getDouble(key))
            return *d;
        if (auto i = store.getInt(key))
            return *i;
        if (auto b = store.getBool(key))
            return *b;
        if (auto s = store.getString(key))
            return *s;
        // A missing key ends here, as an invalid QVariant.
        return {};
    }
    /// Makes the settings file unwritable: a file takes the folder's place.
    void breakSettingsFolder()
    {
        // Flushed while the folder still exists, so earlier writes are not caught by the breakage.
        context->store().flushNow();
        const QString folder = QFileInfo(home.settingsFile()).absolutePath();
        QDir(folder).removeRecursively();
        TestHome::writeFile(folder, "x");
    }
};
