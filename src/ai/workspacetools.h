#pragma once

#include <QCborMap>
#include <QString>

#include <optional>

/// The three workspace tools (`list_workspace_files`, `read_workspace_file`,
/// `write_workspace_file`) on one conversation's workspace folder.
///
/// Paths come from the model and are treated as outside input. A path must first pass the
/// textual check (relative, no "..", inside the folder when joined and normalised, compared
/// on whole path components); every access is then resolved beneath the opened folder (see
/// `BeneathDir`), so links inside the folder cannot lead out of it either.
class WorkspaceTools
{
public:
    explicit WorkspaceTools(QString folder)
        : m_folder(std::move(folder))
    {
    }

    const QString &folder() const { return m_folder; }

    /// The textual check: the argument trimmed, backslashes as "/"; nothing when it is
    /// empty, absolute, holds ".." or leaves the folder. Otherwise the normalised path
    /// relative to the folder ("." for the folder itself).
    static std::optional<QString> checkedRelativePath(
        const QString &folder, const QString &argument);

    /// Runs one of the three tools; failures come back as results with `ok` false.
    QCborMap runWorkspaceTool(const QString &name, const QCborMap &arguments) const;

    /// Longest text handed back by `read_workspace_file`, in characters.
    static constexpr int MaxReadCharacters = 20000;

private:
    QCborMap listFiles(const QCborMap &arguments) const;
    QCborMap readFile(const QCborMap &arguments) const;
    QCborMap writeFile(const QCborMap &arguments) const;

    QString m_folder;
};
