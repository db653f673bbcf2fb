#include "ai/workspacetools.h"

#include "ai/aitooldefinitions.h"
#include "ai/aitoolresult.h"
#include "base/beneathdir.h"
#include "base/fd.h"
#include "storage/datafolderhold.h"

#include <QCborArray>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString IllegalPath = QStringLiteral("路径不合法（必须是工作区内的相对路径）");
const QString IllegalSubdir = QStringLiteral("子目录路径不合法（需为工作区内相对路径）");

QString errorText(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
        return QStringLiteral("没有权限");
    case EISDIR:
        return QStringLiteral("路径是一个目录");
    case ENOTDIR:
        return QStringLiteral("路径中的某一级不是目录");
    case ENOSPC:
        return QStringLiteral("磁盘空间不足");
    case EROFS:
        return QStringLiteral("文件系统只读");
    case ENAMETOOLONG:
        return QStringLiteral("路径过长");
    case EEXIST:
        return QStringLiteral("同名项已存在");
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
}

QCborMap operationFailed(const QString &text)
{
    return AiToolResult::failure(QStringLiteral("工作区操作失败：") + text);
}

QCborMap operationFailed(int error)
{
    return operationFailed(errorText(error));
}

} // namespace

std::optional<QString> WorkspaceTools::checkedRelativePath(
    const QString &folder, const QString &argument)
{
    QString path = argument.trimmed();
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.contains(QLatin1String(".."))
        || path.contains(QChar(0)))
        return std::nullopt;
    const QString root = QDir::cleanPath(folder);
    const QString joined = QDir::cleanPath(root + QLatin1Char('/') + path);
    if (joined == root)
        return QStringLiteral(".");
    // Compare whole components: "/x/ws" never accepts "/x/ws2/a".
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    if (!joined.startsWith(prefix))
        return std::nullopt;
    return joined.mid(prefix.size());
}

QCborMap WorkspaceTools::runWorkspaceTool(const QString &name, const QCborMap &arguments) const
{
    if (name == AiToolDefinitions::ListWorkspaceFiles)
        return listFiles(arguments);
    if (name == AiToolDefinitions::ReadWorkspaceFile)
        return readFile(arguments);
    if (name == AiToolDefinitions::WriteWorkspaceFile)
        return writeFile(arguments);
    return operationFailed(QStringLiteral("未知工具: ") + name);
}

QCborMap WorkspaceTools::listFiles(const QCborMap &arguments) const
{
    if (!QDir().mkpath(m_folder))
        return operationFailed(QStringLiteral("无法创建工作区目录"));
    const QString subdir
        = AiToolResult::argumentText(arguments, QStringLiteral("subdir")).trimmed();
    QString relative = QStringLiteral(".");
    if (!subdir.isEmpty()) {
        const std::optional<QString> checked = checkedRelativePath(m_folder, subdir);
        if (!checked)
            return AiToolResult::failure(IllegalSubdir);
        relative = *checked;
    }

    const BeneathDir root(m_folder);
    if (!root.isOpen())
        return operationFailed(root.openError());
    const BeneathDir::Handle handle = root.open(relative, O_RDONLY | O_DIRECTORY);
    switch (handle.status) {
    case BeneathDir::Status::Ok:
        break;
    case BeneathDir::Status::NotFound:
        return AiToolResult::failure(
            QStringLiteral("目录不存在：") + (subdir.isEmpty() ? QStringLiteral(".") : subdir));
    case BeneathDir::Status::Escapes:
        return AiToolResult::failure(IllegalSubdir);
    case BeneathDir::Status::Failed:
        return operationFailed(handle.error);
    }

    const Result<std::vector<QByteArray>> names = FdIo::listNames(handle.fd.get());
    if (!names)
        return operationFailed(names.error().code);
    QCborArray dirs;
    QCborArray files;
    for (const QByteArray &rawName : *names) {
        QString path = QFile::decodeName(rawName);
        if (relative != QLatin1String("."))
            path = relative + QLatin1Char('/') + path;
        struct stat st {
        };
        if (::fstatat(handle.fd.get(), rawName.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISLNK(st.st_mode)) {
            // A link is shown as what it leads to, and only when that stays inside.
            const BeneathDir::Handle target = root.open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
            if (target.status != BeneathDir::Status::Ok || ::fstat(target.fd.get(), &st) != 0)
                continue;
        }
        path.replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (S_ISDIR(st.st_mode))
            dirs.append(path + QLatin1Char('/'));
        else if (S_ISREG(st.st_mode))
            files.append(path + QStringLiteral(" (") + QString::number(qint64(st.st_size))
                + QStringLiteral(" B)"));
    }

    QCborMap result = AiToolResult::success();
    result.insert(QStringLiteral("workspace"), m_folder);
    result.insert(QStringLiteral("subdir"), subdir);
    result.insert(QStringLiteral("dirs"), dirs);
    result.insert(QStringLiteral("files"), files);
    result.insert(QStringLiteral("count"), files.size());
    result.insert(QStringLiteral("note"),
        dirs.isEmpty() && files.isEmpty()
            ? QStringLiteral("工作区为空，可用 write_workspace_file 创建文件")
            : QStringLiteral("用 read_workspace_file / write_workspace_file 读写（相对路径）"));
    return result;
}

QCborMap WorkspaceTools::readFile(const QCborMap &arguments) const
{
    const QString argument = AiToolResult::argumentText(arguments, QStringLiteral("path"));
    const std::optional<QString> relative = checkedRelativePath(m_folder, argument);
    if (!relative)
        return AiToolResult::failure(IllegalPath);
    const QString missing = QStringLiteral("文件不存在：") + argument;

    const BeneathDir root(m_folder);
    if (!root.isOpen())
        return root.openError() == ENOENT ? AiToolResult::failure(missing)
                                          : operationFailed(root.openError());
    const BeneathDir::Handle handle = root.open(*relative, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    switch (handle.status) {
    case BeneathDir::Status::Ok:
        break;
    case BeneathDir::Status::NotFound:
        return AiToolResult::failure(missing);
    case BeneathDir::Status::Escapes:
        return AiToolResult::failure(IllegalPath);
    case BeneathDir::Status::Failed:
        return operationFailed(handle.error);
    }
    struct stat st {
    };
    if (::fstat(handle.fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return AiToolResult::failure(missing);

    // Only the first 20000 characters are handed back, and they never take more than four
    // bytes each, so a huge file is not read whole.
    const Result<QByteArray> read
        = FdIo::readAll(handle.fd.get(), qsizetype(MaxReadCharacters) * 4 + 3);
    if (!read)
        return operationFailed(read.error().code);
    const QByteArray &bytes = *read;
    QString content = QString::fromUtf8(bytes);
    const bool truncated = content.size() > MaxReadCharacters;
    if (truncated)
        content.truncate(MaxReadCharacters);

    QCborMap result = AiToolResult::success();
    result.insert(QStringLiteral("path"), argument);
    result.insert(QStringLiteral("content"), content);
    if (truncated) {
        result.insert(QStringLiteral("truncated"), true);
        result.insert(
            QStringLiteral("note"), QStringLiteral("内容过长已截断（仅返回前 20000 字）"));
    }
    return result;
}

QCborMap WorkspaceTools::writeFile(const QCborMap &arguments) const
{
    const QString argument = AiToolResult::argumentText(arguments, QStringLiteral("path"));
    const QString content = AiToolResult::argumentText(arguments, QStringLiteral("content"));
    const std::optional<QString> relative = checkedRelativePath(m_folder, argument);
    if (!relative)
        return AiToolResult::failure(IllegalPath);
    // Nothing is written into the data folder while a restore replaces it.
    const DataFolderHold::Writing pass(m_folder + QLatin1Char('/') + *relative);
    if (!pass)
        return operationFailed(DataFolderHold::refusal(*relative).text);
    if (!QDir().mkpath(m_folder))
        return operationFailed(QStringLiteral("无法创建工作区目录"));

    const BeneathDir root(m_folder);
    if (!root.isOpen())
        return operationFailed(root.openError());
    const qsizetype slash = relative->lastIndexOf(QLatin1Char('/'));
    if (slash > 0) {
        const BeneathDir::Handle folder = root.makeFolders(relative->left(slash));
        if (folder.status == BeneathDir::Status::Escapes)
            return AiToolResult::failure(IllegalPath);
        if (folder.status != BeneathDir::Status::Ok)
            return operationFailed(folder.error ? folder.error : ENOTDIR);
    }
    BeneathDir::Handle handle
        = root.open(*relative, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY, 0644);
    if (handle.status == BeneathDir::Status::Escapes)
        return AiToolResult::failure(IllegalPath);
    if (handle.status != BeneathDir::Status::Ok)
        return operationFailed(handle.error ? handle.error : ENOENT);
    Fd fd = std::move(handle.fd);
    struct stat st {
    };
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return operationFailed(QStringLiteral("不是普通文件"));
    if (const int error = FdIo::writeAll(fd.get(), content.toUtf8()))
        return operationFailed(error);
    if (const int error = fd.close())
        return operationFailed(error);

    QCborMap result = AiToolResult::success();
    result.insert(QStringLiteral("path"), argument);
    result.insert(QStringLiteral("bytes"), content.size());
    result.insert(QStringLiteral("message"), QStringLiteral("已写入工作区文件：") + argument);
    return result;
}
