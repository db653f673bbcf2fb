#pragma once

#include <QCborMap>
#include <QCborValue>
#include <QString>

/// `AiToolResult`: the object a tool answers the model with. Its first member is `ok`; a
/// failure holds exactly `ok` false and `error`. Kept as an insertion-ordered map so the
/// compact JSON text the model reads lists the members in their documented order.
namespace AiToolResult {

inline QCborMap failure(const QString &error)
{
    QCborMap result;
    result.insert(QStringLiteral("ok"), false);
    result.insert(QStringLiteral("error"), error);
    return result;
}

inline QCborMap success()
{
    QCborMap result;
    result.insert(QStringLiteral("ok"), true);
    return result;
}

inline bool isOk(const QCborMap &result)
{
    return result.value(QStringLiteral("ok")).isTrue();
}

/// The text of an argument: strings as they are, numbers in decimal, booleans as
/// true/false, anything absent or null as "" and containers as compact JSON.
QString argumentText(const QCborMap &arguments, const QString &name);

} // namespace AiToolResult
