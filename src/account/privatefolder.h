#pragma once

#include "base/fd.h"
#include "base/result.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

/// A folder of our own (mode 0700, nobody else may look in) for the files of one backup or
/// restore: the packed or downloaded archive, or the files of a restore on their way into
/// the data folder. Locked while in use and removed with its object.
///
/// A folder left behind by a run that ended abruptly (a crash, a power loss) is removed at
/// the next start by `removeLeftovers`; the folder of a run still going on, whose lock is
/// held, is left alone.
class PrivateFolder
{
public:
    /// Makes "<parent>/<prefix>XXXXXX" (six random characters).
    static Result<std::unique_ptr<PrivateFolder>> create(
        const QString &parent, const QString &prefix);
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder &) = delete;
    PrivateFolder &operator=(const PrivateFolder &) = delete;

    const QString &path() const { return m_path; }
    QString filePath(const QString &name) const { return m_path + QLatin1Char('/') + name; }
    /// Leaves the folder where it is when the object goes (its lock is let go).
    void keep() { m_keep = true; }

    /// The folder's lock file: a run holds it for as long as the folder is in use.
    static QString lockName() { return QStringLiteral(".lock"); }

    /// Removes the folders "<parent>/<prefix>*" of this user that no run holds, unless
    /// `keepIt` says a folder must stay (it is then only reported). Returns the folders
    /// removed. Blocking; for a worker.
    static QStringList removeLeftovers(const QString &parent, const QString &prefix,
        const std::function<bool(const QString &folder)> &keepIt = {});

private:
    PrivateFolder(QString path, Fd lock);

    QString m_path;
    Fd m_lock;
    bool m_keep = false;
};
