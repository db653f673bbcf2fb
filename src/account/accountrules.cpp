#include "account/accountrules.h"

#include "protocol/accountprotocol.h"

#include "base/durablefile.h"
#include "storage/datafolderhold.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QRegularExpression>
#include <QTimeZone>

namespace AccountRules {

std::optional<QString> registerProblem(const QString &username, const QString &email,
    const QString &password, const QString &confirmation)
{
    static const QRegularExpression mailPattern(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"));
    if (username.trimmed().isEmpty() || password.isEmpty())
        return QStringLiteral("请输入用户名和密码");
    if (!mailPattern.match(email.trimmed()).hasMatch())
        return QStringLiteral("请输入正确的邮箱");
    // Counted as the server counts: in code points, so an emoji is one character.
    switch (Protocol::checkPassword(password.toUtf8().toStdString())) {
    case Protocol::PasswordVerdict::TooShort:
        return QStringLiteral("密码至少 6 位");
    case Protocol::PasswordVerdict::TooLong:
    case Protocol::PasswordVerdict::NotText:
        return QStringLiteral("密码需为 6-64 位");
    case Protocol::PasswordVerdict::Empty:
    case Protocol::PasswordVerdict::Fits:
        break;
    }
    if (confirmation != password)
        return QStringLiteral("两次输入的密码不一致");
    return std::nullopt;
}

std::optional<QString> loginProblem(const QString &username, const QString &password)
{
    if (username.trimmed().isEmpty() || password.isEmpty())
        return QStringLiteral("请输入用户名和密码");
    return std::nullopt;
}

QString lastSeenText(const QString &lastSeenAt, const QDateTime &now)
{
    if (lastSeenAt.isEmpty())
        return QStringLiteral("-");
    QString iso = lastSeenAt;
    iso.replace(QLatin1Char(' '), QLatin1Char('T'));
    QDateTime seen = QDateTime::fromString(iso + QLatin1Char('Z'), Qt::ISODate);
    if (!seen.isValid())
        return lastSeenAt;
    seen = seen.toLocalTime();
    const qint64 seconds = seen.secsTo(now);
    QString relative;
    const qint64 minutes = seconds / 60;
    if (minutes <= 0) {
        relative = QStringLiteral("刚刚");
    } else if (minutes <= 59) {
        relative = QStringLiteral("%1 分钟前").arg(minutes);
    } else if (const qint64 hours = seconds / 3600; hours <= 23) {
        relative = QStringLiteral("%1 小时前").arg(hours);
    } else if (const qint64 days = seconds / 86400; days > 29) {
        relative = seen.toString(QStringLiteral("yyyy-MM-dd"));
    } else {
        relative = QStringLiteral("%1 天前").arg(days);
    }
    return seen.toString(QStringLiteral("yyyy-MM-dd HH:mm")) + QStringLiteral("（") + relative
        + QStringLiteral("）");
}

QString deviceIcon(const QString &platform)
{
    const QString p = platform.toLower();
    if (p.contains(QLatin1String("android")) || p.contains(QLatin1String("ios")))
        return QStringLiteral("phone");
    if (!p.contains(QLatin1String("windows")) && !p.contains(QLatin1String("macos"))
        && !p.contains(QLatin1String("linux")))
        return QStringLiteral("devices");
    return QStringLiteral("computer");
}

Result<> writeSquareAvatar(const QString &source, const QString &target)
{
    QImageReader reader(source);
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (image.isNull())
        return Result<>::failure(QStringLiteral("无法读取图片"));
    const int side = qMin(image.width(), image.height());
    const QImage square = image.width() == image.height()
        ? image
        : image.copy((image.width() - side) / 2, (image.height() - side) / 2, side, side);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!square.save(&buffer, "PNG"))
        return Result<>::failure(QStringLiteral("无法编码图片"));
    const DataFolderHold::Writing pass(target);
    if (!pass)
        return DataFolderHold::refusal(target);
    const QString folder = QFileInfo(target).absolutePath();
    if (const QString error = DurableFile::makePath(folder); !error.isEmpty())
        return Result<>::failure(error);
    if (const QString error = DurableFile::replace(target, target + QStringLiteral(".tmp"), png);
        !error.isEmpty())
        return Result<>::failure(error);
    return Result<>::success();
}

} // namespace AccountRules
