// Students in both forms (custom-student record and catalogue cache), as the catalogue
// reads a cache: every kept student written in either form must read back to itself.
#include "fuzzsupport.h"

#include "base/json.h"
#include "students/catalogueloader.h"
#include "students/estudent.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::ensureApplication();
    const QJsonDocument document = QJsonDocument::fromJson(Fuzz::bytesOf(data, size));
    QJsonArray elements = document.array();
    if (document.isObject())
        elements.append(document.object());
    CatalogueLoader::readElements(elements, QDate(2026, 12, 16), false);
    for (const QJsonValue &element : std::as_const(elements)) {
        const Result<EStudent> student = EStudent::fromJson(element.toObject());
        if (!student)
            continue;
        for (const QJsonObject &form : { student->toRecordJson(), student->toCatalogueJson() }) {
            const Result<EStudent> again = EStudent::fromJson(form);
            if (!again || again->toRecordJson() != student->toRecordJson())
                std::abort(); // a student does not survive its own written form
        }
    }
    return 0;
}
