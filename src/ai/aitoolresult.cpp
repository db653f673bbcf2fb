/*
 * Turns one argument of a tool call into plain text, whichever JSON type the model chose for it.
 */
#include "ai/aitoolresult.h"

#include "base/json.h"

namespace AiToolResult {

QString argumentText(const QCborMap &arguments, const QString &name)
{
    const QCborValue value = arguments.value(name);
    if (value.isString())
        return value.toString();
    if (value.isUndefined() || value.isNull() || value.isInvalid())
        return QString();
    if (value.isInteger())
        return QString::number(value.toInteger());
    if (value.isBool())
        return value.isTrue() ? QStringLiteral("true") : QStringLiteral("false");
    // A fraction such as 1.5 ends here too, since only integers have a branch above.
    return QString::fromUtf8(Json::compact(value));
}

} // namespace AiToolResult
