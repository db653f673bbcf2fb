// One student's detail as the wiki may send it, mapped to the catalogue form; what it maps
// to must be a student the catalogue can read.
#include "fuzzsupport.h"

#include "storage/serviceaddresses.h"
#include "students/estudent.h"
#include "students/wikimapping.h"

#include <QJsonDocument>
#include <QJsonObject>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::ensureApplication();
    static const ServiceAddresses services = ServiceAddresses::defaults();
    const QJsonDocument document = QJsonDocument::fromJson(Fuzz::bytesOf(data, size));
    const QJsonObject detail = document.object();
    const QJsonObject mapped
        = WikiMapping::mapDetail(detail, 10001, services, QStringLiteral("avatar.png"));
    EStudent::fromJson(mapped);
    WikiMapping::keptImages(detail.value(QStringLiteral("gallery")), services);
    return 0;
}
