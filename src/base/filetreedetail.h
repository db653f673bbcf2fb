#pragma once

#include <QString>

/// What the files of `FileTree` share; not for use outside them.
namespace FileTree::Detail {

/// Name of the temporary sibling a file is written to before it is renamed into place.
/// Copies run one after another, so one name per folder is enough.
constexpr const char *TempName = ".wrenlet-copy.tmp";

/// Deeper folders than this are not entered: each level holds two open descriptors.
constexpr int MaxDepth = 128;

/// "<path>: <the system's text for the errno>"
QString errorText(const QString &path, int error);

/// `folder` + "/" + `name`.
QString joined(const QString &folder, const QString &name);

} // namespace FileTree::Detail
