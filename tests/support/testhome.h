#pragma once

#include "storage/datapaths.h"

#include <QByteArray>
#include <QColor>
#include <QSize>
#include <QString>
#include <QTemporaryDir>

/// A throw-away home folder for one test: sets HOME and XDG_DATA_HOME to a temporary
/// folder (restoring the old values afterwards) and enables Qt's test paths.
class TestHome
{
public:
    TestHome();
    ~TestHome();
    TestHome(const TestHome &) = delete;
    TestHome &operator=(const TestHome &) = delete;

    QString path() const { return m_dir.path(); }
    DataPaths dataPaths() const { return DataPaths::forHome(path()); }
    QString settingsFile() const;

    /// Points every outside service at a closed port of 127.0.0.1, so a test that runs the
    /// real start-up never reaches the internet (writes into `store`, not awaited).
    static void seedOfflineServices(class SettingsStore &store);

    /// Writes a file (creating folders); returns false on failure.
    static bool writeFile(const QString &path, const QByteArray &bytes);
    static QByteArray readFile(const QString &path);
    /// The PNG bytes of a picture of one colour.
    static QByteArray png(const QColor &colour, QSize size);

private:
    QTemporaryDir m_dir;
    QByteArray m_oldHome;
    QByteArray m_oldXdg;
    bool m_hadXdg = false;
};
