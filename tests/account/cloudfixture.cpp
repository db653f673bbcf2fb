/*
 * Helpers for the cloud backup tests. They read a folder into a map from relative path to bytes,
 * hold secrets in a map, and play the user's part for a device. CloudFixture::start has to succeed
 * before temporaryFiles() means anything, because it sets `tmp` and points TMPDIR, which is shared
 * by the whole process, at it. BackupDevice hooks its answers and its progress log in at
 * construction, so its lists cover whatever is asked or shown later.
 */
#include "cloudfixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <sys/stat.h>

QMap<QString, QByteArray> filesBelow(const QString &root)
{
    QMap<QString, QByteArray> tree;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        tree.insert(QDir(root).relativeFilePath(path), TestHome::readFile(path));
    }
    return tree;
}

QMap<QString, QByteArray> backedUpFiles(const QString &root)
{
    QMap<QString, QByteArray> tree = filesBelow(root);
    // keys() returns a list of its own, so removing entries does not disturb the loop.
    for (const QString &key : tree.keys())
        if (key.startsWith("Resources/"))
            tree.remove(key);
    return tree;
}

unsigned modeOf(const QString &path)
{
    struct stat st {
    };
    // The mask drops the file type: 0100600 becomes 0600.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 0777 : 0;
}

QCoro::Task<Result<std::optional<QString>>> MemoryVault::read(QString name)
{
    // An unknown name is a success with an empty optional, not an error.
    if (!secrets.contains(name))
        co_return std::optional<QString>();
    co_return std::optional<QString>(secrets.value(name));
}

QCoro::Task<Result<>> MemoryVault::write(QString name, QString secret)
{
    secrets.insert(name, secret);
    co_return Result<>::success();
}

QCoro::Task<Result<>> MemoryVault::remove(QString name)
{
    secrets.remove(name);
    co_return Result<>::success();
}

BackupDevice::BackupDevice(const QString &home, const QString &baseUrl)
    : paths(DataPaths::forHome(home))
    , device(home, baseUrl)
    , backup(*device.client, device.settings, device.ui, paths)
{
    device.ui.setResponder([this](const QString &kind, const QVariantMap &params) {
        asked.append(kind + ":" + params.value("title").toString());
        // A chooser expects an index, so 0 takes its first entry.
        if (kind == "choose")
            return QVariant(0);
        return QVariant(true);
    });
    QObject::connect(&device.ui, &Interaction::progressChanged, &device.ui, [this] {
        // Changes reported while the dialog is hidden are left out, so the lists hold only what
        // was on display.
        if (device.ui.progressShown()) {
            progress.append(device.ui.progressValue());
            messages.append(device.ui.progressMessage());
        }
    });
}

bool CloudFixture::start(QString *error)
{
    if (!server.start(error))
        return false;
    tmp = home.path() + "/tmp";
    QDir().mkpath(tmp);
    qputenv("TMPDIR", QFile::encodeName(tmp));
    return true;
}

QString CloudFixture::newHome(const QString &name) const
{
    const QString path = home.path() + "/" + name;
    QDir().mkpath(path);
    return path;
}

QStringList CloudFixture::temporaryFiles() const
{
    return QDir(tmp).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

void CloudFixture::seed(const DataPaths &paths)
{
    TestHome::writeFile(paths.chatListFile(), R"({"groups":[{"name":"默认"}]})");
    TestHome::writeFile(paths.conversationFile("c1"), R"([{"content":"你好"}])");
    TestHome::writeFile(paths.senseiAvatarFile(), TestHome::png(Qt::green, QSize(16, 16)));
    TestHome::writeFile(paths.catalogueCacheFile(), R"({"students":[]})");
    TestHome::writeFile(paths.root() + "/AIWorkspace/c1/notes.md", "# notes");
}
