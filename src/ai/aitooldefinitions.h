#pragma once

#include <QByteArray>
#include <QString>

/// The tool definitions the model is offered, as the compact JSON text of the request's
/// `tools` array: the three expression-image tools always, the three workspace tools after
/// them when the workspace is on. Members keep the order the model reads them in (`type`,
/// `function`; `name`, `description`, `parameters`; parameters in their documented order).
namespace AiToolDefinitions {

const QByteArray &toolsJson(bool withWorkspace);

inline const QString ListDiffImages = QStringLiteral("list_diff_images");
inline const QString ViewDiffImage = QStringLiteral("view_diff_image");
inline const QString SendDiffImage = QStringLiteral("send_diff_image");
inline const QString ListWorkspaceFiles = QStringLiteral("list_workspace_files");
inline const QString ReadWorkspaceFile = QStringLiteral("read_workspace_file");
inline const QString WriteWorkspaceFile = QStringLiteral("write_workspace_file");

} // namespace AiToolDefinitions
