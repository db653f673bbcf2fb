// DIY.json, NickName.json and Usually.json as they may be found on disk. The first byte
// chooses the file; the rest is its content.
#include "fuzzsupport.h"

#include "storage/safewriter.h"
#include "students/studentcatalogue.h"
#include "students/studentuserfiles.h"

#include <QCoroTask>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    Fuzz::ensureApplication();
    static SafeWriter writer;
    const DataPaths &paths = Fuzz::paths();
    const QString names[] = { DataNames::DiyJson, DataNames::NickNameJson, DataNames::UsuallyJson };
    const int which = data[0] % 3;
    Fuzz::writeFile(
        paths.storePath(DataNames::Users, names[which]), Fuzz::bytesOf(data + 1, size - 1));
    StudentCatalogue catalogue(paths, nullptr, nullptr);
    StudentUserFiles files(catalogue, paths, writer);
    if (which == 0)
        QCoro::waitFor(files.loadCustomStudents());
    else if (which == 1)
        QCoro::waitFor(files.loadNicknames());
    else
        QCoro::waitFor(files.loadUsualStudents());
    writer.waitForIdle();
    return 0;
}
