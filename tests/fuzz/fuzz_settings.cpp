// The settings file as it may be found on disk, read by the settings store and then by
// every typed getter of the keys the application reads.
#include "fuzzsupport.h"

#include "storage/appsettings.h"
#include "storage/serviceaddresses.h"
#include "storage/settingsstore.h"

#include <QCoroTask>
#include <QTemporaryDir>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::ensureApplication();
    static QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("settings.json"));
    Fuzz::writeFile(path, Fuzz::bytesOf(data, size));
    SettingsStore store(path);
    if (!store.load())
        return 0;
    ServiceAddresses::fromStore(store);
    AppSettings settings(&store);
    QCoro::waitFor(settings.loadAtStart());
    store.flushNow();
    return 0;
}
