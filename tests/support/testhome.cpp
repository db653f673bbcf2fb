#include "support/testhome.h"

#include "storage/settingsstore.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QStandardPaths>

TestHome::TestHome()
{
    QStandardPaths::setTestModeEnabled(true);
    m_oldHome = qgetenv("HOME");
    m_hadXdg = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    m_oldXdg = qgetenv("XDG_DATA_HOME");
    qputenv("HOME", QFile::encodeName(m_dir.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.path() + QStringLiteral("/.local/share")));
}

TestHome::~TestHome()
{
    qputenv("HOME", m_oldHome);
    if (m_hadXdg)
        qputenv("XDG_DATA_HOME", m_oldXdg);
    else
        qunsetenv("XDG_DATA_HOME");
}

QString TestHome::settingsFile() const
{
    return SettingsStore::defaultFilePath();
}

bool TestHome::writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(bytes) == bytes.size();
}

QByteArray TestHome::readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void TestHome::seedOfflineServices(SettingsStore &store)
{
    const QString closed = QStringLiteral("http://127.0.0.1:9");
    for (const char *key : { "serverBaseUrl", "kivoApiBaseUrl", "deepseekBaseUrl", "openaiBaseUrl",
             "moonshotBaseUrl", "zhipuBaseUrl" })
        store.setString(QLatin1String(key), closed);
    store.setString(QStringLiteral("kivoStaticHost"), QStringLiteral("127.0.0.1:9"));
}

QByteArray TestHome::png(const QColor &colour, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}
