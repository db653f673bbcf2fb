// A page of the wiki's student list as it may arrive: the body decoded (an object, or a
// string holding one), its students taken, the page count it claims read, and the list
// turned into the students to fetch.
#include "fuzzsupport.h"

#include "students/wikiclient.h"
#include "students/wikisync.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::ensureApplication();
    const std::optional<QJsonObject> page = WikiClient::decodeBody(Fuzz::bytesOf(data, size));
    if (!page)
        return 0;
    QJsonArray students;
    if (!WikiClient::takePage(*page, students)) {
        if (!students.isEmpty())
            std::abort(); // a page without students added some
        return 0;
    }
    const Result<int> pages = WikiClient::pageCount(*page);
    if (pages && *pages > WikiClient::MaxPages)
        std::abort(); // more pages than the client may read
    // The same page again, as a later page of the list.
    const qsizetype once = students.size();
    if (!WikiClient::takePage(*page, students) || students.size() != 2 * once)
        std::abort();
    const WikiSync::Listed listing = WikiSync::listedStudents(students);
    if (listing.wikiIds.size() > listing.listed || listing.listed > students.size())
        std::abort(); // more ids than listed students, or more listed than entries
    return 0;
}
