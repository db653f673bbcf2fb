#include "ai/aichatconfig.h"

#include "ai/aitoolresult.h"
#include "base/json.h"
#include "storage/safewriter.h"
#include "storage/storefiles.h"

#include <QDir>
#include <QFileInfo>

QByteArray AiChatConfig::toJson() const
{
    QCborMap object;
    object.insert(QStringLiteral("provider"), provider);
    object.insert(QStringLiteral("systemPrompt"), systemPrompt);
    object.insert(QStringLiteral("model"), model);
    object.insert(QStringLiteral("tools"), tools);
    object.insert(QStringLiteral("workspace"), workspace);
    object.insert(QStringLiteral("workspacePath"), workspacePath);
    object.insert(QStringLiteral("imageTags"), imageTags);
    object.insert(QStringLiteral("persona"), persona);
    object.insert(QStringLiteral("memory"), memory);
    return Json::compact(QCborValue(object));
}

bool AiChatConfig::write(const QString &path) const
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    return SafeWriter::writeOnce(path, toJson()).ok();
}

AiChatConfigFile AiChatConfigFile::read(const QString &path)
{
    if (!QFileInfo::exists(path))
        return {};
    const Result<QByteArray> text = StoreFiles::readFile(path);
    return text ? parse(*text) : AiChatConfigFile();
}

AiChatConfigFile AiChatConfigFile::parse(const QByteArray &text)
{
    AiChatConfigFile file;
    const QCborValue document = Json::parseOrdered(text).valueOr(QCborValue());
    if (!document.isMap())
        return file;
    const QCborMap object = document.toMap();
    file.found = true;

    // A text member: absent or null keeps the default; another type ends the reading.
    Json::MapReader reader(object);
    const auto takeText = [&reader](const char *key, std::optional<QString> &out) {
        const QLatin1StringView name(key);
        QString text;
        if (!reader.member(name))
            return true;
        if (!reader.text(name, &text))
            return false;
        out = text;
        return true;
    };
    if (!takeText("provider", file.provider) || !takeText("model", file.model)
        || !takeText("systemPrompt", file.systemPrompt))
        return file;
    const QCborValue tools = object.value(QStringLiteral("tools"));
    if (!tools.isUndefined())
        file.tools
            = !(tools.isFalse() || (tools.isString() && tools.toString() == QLatin1String("0")));
    const QCborValue workspace = object.value(QStringLiteral("workspace"));
    if (!workspace.isUndefined())
        file.workspace = workspace.isTrue()
            || (workspace.isString() && workspace.toString() == QLatin1String("1"));
    if (!takeText("workspacePath", file.workspacePath))
        return file;
    const QCborValue tags = object.value(QStringLiteral("imageTags"));
    if (tags.isMap()) {
        QCborMap labels;
        const QCborMap map = tags.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            QCborMap one;
            one.insert(QStringLiteral("v"), it.value());
            labels.insert(
                it.key().toString(), AiToolResult::argumentText(one, QStringLiteral("v")));
        }
        file.imageTags = labels;
    } else if (!tags.isUndefined() && !tags.isNull()) {
        return file;
    }
    const QCborValue persona = object.value(QStringLiteral("persona"));
    if (!persona.isUndefined())
        file.persona = persona.isTrue();
    const QCborValue memory = object.value(QStringLiteral("memory"));
    if (!memory.isUndefined())
        file.memory = memory.isTrue();
    return file;
}
