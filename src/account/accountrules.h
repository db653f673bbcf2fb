#pragma once

#include "base/result.h"

#include <QDateTime>
#include <QString>

#include <optional>

/// The account screens' rules without a screen: what the forms refuse, how a device row
/// reads, and the account picture.
namespace AccountRules {

/// The message of the first thing the register form refuses, nothing when it may be sent.
/// `username` and `email` are taken trimmed, the passwords as typed.
std::optional<QString> registerProblem(const QString &username, const QString &email,
    const QString &password, const QString &confirmation);
/// The same for the login form.
std::optional<QString> loginProblem(const QString &username, const QString &password);

/// The "last seen" line of a device from its UTC "YYYY-MM-DD hh:mm:ss" text, relative to
/// `now`: the local date and time and, in brackets, how long ago.
QString lastSeenText(const QString &lastSeenAt, const QDateTime &now);

/// The icon of a device row from its platform text: "phone", "devices" or "computer".
QString deviceIcon(const QString &platform);

/// Decodes `source`, crops the centred square and writes it as PNG to `target` (creating
/// its folder). The error is the reason in a few words.
Result<> writeSquareAvatar(const QString &source, const QString &target);

} // namespace AccountRules
