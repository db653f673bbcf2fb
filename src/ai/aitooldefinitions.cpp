/*
 * Renders a fixed set of tool descriptions as JSON text, once per process, and hands out the
 * finished bytes from then on. One helper wraps each tool in the nested objects that the
 * chat-completions format expects, the builder calls it in the order the model will read, and the
 * accessor picks one of two cached variants. Ordered CBOR maps serve as the intermediate form, so
 * the order of the insert calls is the order of the members in the text.
 */
#include "ai/aitooldefinitions.h"

#include "base/json.h"

#include <QCborArray>
#include <QCborMap>

#include <utility>
#include <vector>

namespace {

using Parameter = std::pair<QString, QString>; // name, description

// Each parameter is declared as a string, whatever it means. The names in required have to match
// names in parameters, because the two lists are written out independently.
QCborMap tool(const QString &name, const QString &description,
    const std::vector<Parameter> &parameters, const QStringList &required)
{
    QCborMap properties;
    for (const auto &[parameter, text] : parameters) {
        QCborMap schema;
        schema.insert(QStringLiteral("type"), QStringLiteral("string"));
        schema.insert(QStringLiteral("description"), text);
        properties.insert(parameter, schema);
    }
    QCborArray requiredNames;
    for (const QString &r : required)
        requiredNames.append(r);
    QCborMap schema;
    schema.insert(QStringLiteral("type"), QStringLiteral("object"));
    schema.insert(QStringLiteral("properties"), properties);
    schema.insert(QStringLiteral("required"), requiredNames);

    QCborMap function;
    function.insert(QStringLiteral("name"), name);
    function.insert(QStringLiteral("description"), description);
    function.insert(QStringLiteral("parameters"), schema);
    QCborMap element;
    element.insert(QStringLiteral("type"), QStringLiteral("function"));
    element.insert(QStringLiteral("function"), function);
    return element;
}

// The image tools come first in both variants, so switching the workspace on only adds entries at
// the end.
QByteArray build(bool withWorkspace)
{
    using namespace AiToolDefinitions;
    QCborArray tools;
    tools.append(tool(ListDiffImages,
        QStringLiteral(
            "列出当前学生某一差分组（皮肤）的全部差分图片标签。每组用 tag 标注（如 "
            "初始立绘差分#1）。换皮肤差分请用 group 参数传下一组组名（如 group:战损差分）。"),
        { { QStringLiteral("group"),
            QStringLiteral(
                "差分组名或分组序号（从0开始），如：初始立绘差分 / 战损差分 / 角色图像") } },
        {}));
    // Both parameters are required here, so a call with a tag but no label does not satisfy the
    // schema.
    tools.append(tool(ViewDiffImage,
        QStringLiteral(
            "查看当前学生的某张差分图片（图片内容提供给模型看，需要图像识别；不在聊天中显示）。"
            "查看后必须根据图片内容给出 label 标签（如：悲伤、开心、微笑）。"),
        { { QStringLiteral("tag"),
              QStringLiteral("要查看的差分图片完整标签，如：初始立绘差分#3、战损差分#5") },
            { QStringLiteral("label"),
                QStringLiteral("看完图片后根据内容给出的标签，如：悲伤、开心、微笑、害羞") } },
        { QStringLiteral("tag"), QStringLiteral("label") }));
    tools.append(tool(SendDiffImage,
        QStringLiteral("发送当前学生的某张差分图片（唯一的发送工具）：图片显示在聊天中，"
                       "图像识别开启时图片内容同时提供给模型。必须传完整 tag。"),
        { { QStringLiteral("tag"),
            QStringLiteral("差分图片完整标签，如：初始立绘差分#3、战损差分#5") } },
        { QStringLiteral("tag") }));
    // Leaving the tools out only stops them being offered. A model can still name one, which is
    // why AiTurn::runTool checks the workspace setting again.
    if (withWorkspace) {
        tools.append(tool(ListWorkspaceFiles,
            QStringLiteral("列出工作区目录下的文件与子目录（可指定相对子目录）。"),
            { { QStringLiteral("subdir"), QStringLiteral("相对工作区的子目录，留空表示根目录") } },
            {}));
        tools.append(
            tool(ReadWorkspaceFile, QStringLiteral("读取工作区内某个文本文件的内容（相对路径）。"),
                { { QStringLiteral("path"),
                    QStringLiteral("相对工作区的文件路径，如 story/chapter1.txt") } },
                { QStringLiteral("path") }));
        tools.append(tool(WriteWorkspaceFile,
            QStringLiteral("把文本写入工作区文件（相对路径，自动创建目录并覆盖同名文件）。"
                           "适合保存剧情草稿、角色设定等创作内容。"),
            { { QStringLiteral("path"),
                  QStringLiteral("相对工作区的文件路径，如 story/chapter1.txt") },
                { QStringLiteral("content"), QStringLiteral("要写入的完整文本内容") } },
            { QStringLiteral("path"), QStringLiteral("content") }));
    }
    return Json::compact(QCborValue(tools));
}

} // namespace

namespace AiToolDefinitions {

// The first call builds both variants, whichever is asked for. Later calls return a reference to
// the same bytes, valid until the program ends.
const QByteArray &toolsJson(bool withWorkspace)
{
    static const QByteArray diffOnly = build(false);
    static const QByteArray all = build(true);
    return withWorkspace ? all : diffOnly;
}

} // namespace AiToolDefinitions
