// The application data feed as the server may send it, and the same text as the bundled
// asset is read: the school list taken from either must hold exactly the feed's names.
#include "fuzzsupport.h"

#include "storage/storefiles.h"
#include "students/appdatafeed.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdlib>

namespace {

void check(const QJsonObject &feed)
{
    const std::optional<QStringList> names = AppDataFeed::schoolListOf(feed);
    if (!names)
        return;
    const QJsonArray list = feed.value(QStringLiteral("schoolList")).toArray();
    if (names->size() != list.size())
        std::abort(); // a name was lost or made up
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (!list.at(i).isString() || list.at(i).toString() != names->at(i))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::ensureApplication();
    const QByteArray bytes = Fuzz::bytesOf(data, size);
    // The feed from the network.
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (document.isObject())
        check(document.object());
    // The asset, read as a store file.
    const Result<QJsonValue> decoded = StoreFiles::decodeStoreText(bytes);
    if (decoded && decoded->isObject())
        check(decoded->toObject());
    return 0;
}
