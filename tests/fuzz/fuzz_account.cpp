// An answer of the account server as the client reads it: the result object taken from the
// body, then read as a device list (the devices screen's rows) and as a backup list (the
// newest backup's line, the restore chooser's rows and the local name of each download).
#include "fuzzsupport.h"

#include "account/accountclient.h"
#include "account/accountcontroller.h"
#include "account/cloudbackup.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QTimeZone>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::ensureApplication();
    static const QDateTime now(QDate(2026, 12, 16), QTime(12, 0), QTimeZone::utc());
    const QJsonObject result = AccountClient::resultOf(200, Fuzz::bytesOf(data, size));

    const QVariantList devices = AccountController::deviceRows(result, now);
    if (devices.size() != result.value(QStringLiteral("devices")).toArray().size())
        std::abort(); // a device row was lost or made up

    const QJsonArray files = result.value(QStringLiteral("files")).toArray();
    if (!files.isEmpty()) {
        const QJsonObject newest = files.first().toObject();
        CloudBackup::timeText(newest);
        CloudBackup::megabytes(newest.value(QStringLiteral("size")).toDouble(), 1);
    }
    if (CloudBackup::backupRows(files).size() != files.size())
        std::abort();
    for (const QJsonValue &file : files) {
        const QString local = AccountClient::downloadFileName(
            file.toObject().value(QStringLiteral("name")).toString());
        if (local.isEmpty() || local.contains(QLatin1Char('/')) || local == QLatin1String(".")
            || local == QLatin1String(".."))
            std::abort(); // a backup's name would lead out of the download folder
    }
    return 0;
}
