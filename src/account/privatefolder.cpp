#include "account/privatefolder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

/// A folder without a lock file is taken for a leftover once it is this old: a run that
/// has just made its folder takes the lock a moment later.
constexpr qint64 UnlockedGraceSeconds = 60;

} // namespace

Result<std::unique_ptr<PrivateFolder>> PrivateFolder::create(
    const QString &parent, const QString &prefix)
{
    QByteArray pattern = QFile::encodeName(parent + QLatin1Char('/') + prefix) + "XXXXXX";
    // mkdtemp makes the folder 0700, whatever the umask.
    if (!::mkdtemp(pattern.data()))
        return Result<std::unique_ptr<PrivateFolder>>::failure(
            QStringLiteral("无法创建临时文件夹：") + errnoText(errno));
    const QString path = QFile::decodeName(pattern);
    const QByteArray lockPath = pattern + '/' + QFile::encodeName(lockName());
    Fd lock(::open(lockPath.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!lock.valid() || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        QDir(path).removeRecursively();
        return Result<std::unique_ptr<PrivateFolder>>::failure(
            QStringLiteral("无法创建临时文件夹：") + errnoText(error));
    }
    return std::unique_ptr<PrivateFolder>(new PrivateFolder(path, std::move(lock)));
}

PrivateFolder::PrivateFolder(QString path, Fd lock)
    : m_path(std::move(path))
    , m_lock(std::move(lock))
{
}

PrivateFolder::~PrivateFolder()
{
    if (!m_keep)
        QDir(m_path).removeRecursively();
    else
        QFile::remove(filePath(lockName()));
}

QStringList PrivateFolder::removeLeftovers(const QString &parent, const QString &prefix,
    const std::function<bool(const QString &folder)> &keepIt)
{
    QStringList removed;
    const QStringList names = QDir(parent).entryList(
        { prefix + QLatin1Char('*') }, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        const QString folder = parent + QLatin1Char('/') + name;
        struct stat st {
        };
        // Only real folders of this user; a link or someone else's folder is not ours.
        if (::lstat(QFile::encodeName(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode)
            || st.st_uid != ::getuid())
            continue;
        const QByteArray lockPath = QFile::encodeName(folder + QLatin1Char('/') + lockName());
        Fd lock(::open(lockPath.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (lock.valid()) {
            if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0)
                continue; // a run is using it
        } else if (QDateTime::currentSecsSinceEpoch() - qint64(st.st_mtime)
            < UnlockedGraceSeconds) {
            continue;
        }
        if (keepIt && keepIt(folder))
            continue;
        if (QDir(folder).removeRecursively())
            removed.append(folder);
    }
    return removed;
}
