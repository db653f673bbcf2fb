// A full wiki sync against the fake wiki (300 students, 100 skins) against the pauses
// it must make: 60 ms between list pages and between detail requests. Target: at most
// the pauses + 10 %.

#include "base/interaction.h"
#include "base/log.h"
#include "fakewiki.h"
#include "figure.h"
#include "storage/datapaths.h"
#include "storage/serviceaddresses.h"
#include "students/catalogueloader.h"
#include "students/studentcatalogue.h"
#include "students/wikiclient.h"
#include "students/wikisync.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <QCoroTask>

#include <cstdio>

// Sets up a local fake wiki once, then for each round builds a fresh data folder, catalogue,
// loader and sync, runs the sync to its end and divides the elapsed time by the computed pauses.
// The exit code tells whether the syncs replaced the catalogue with the expected number of
// entries; the ratio does not affect it.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int students = 300;
    const int skins = 100;
    const int rounds = argc > 1 ? qMax(1, QByteArray(argv[1]).toInt()) : 1;

    FakeWiki wiki;
    wiki.listen();
    wiki.generate(students, skins);
    const int entries = students + skins;
    // Division rounded up: with a page size of 100, 400 entries would give 499 / 100 = 4 pages and
    // 401 would give 5.
    const int pages = (entries + WikiClient::PageSize - 1) / WikiClient::PageSize;
    // List pauses fall between pages, hence one fewer than the pages; each student adds one more.
    // Skins lengthen the list but add no detail pause.
    const double pauses = double(pages - 1 + students) * WikiClient::PauseMs;
    Log::setSink([](const QString &) {});

    std::printf("wiki sync: %d students, %d skins, %d list pages\n", students, skins, pages);
    std::printf("%-26s %10s %10s %8s\n", "", "sync ms", "pauses ms", "ratio");
    bool ok = true;
    for (int round = 0; round < rounds; ++round) {
        // A new folder per round, so no round starts from files an earlier one stored.
        QTemporaryDir dir;
        const DataPaths paths(dir.path() + "/.wrenlet-ai");
        ServiceAddresses services = ServiceAddresses::defaults();
        services.kivoApiBaseUrl = wiki.baseUrl();
        Interaction ui;
        QNetworkAccessManager network;
        StudentCatalogue catalogue(paths, nullptr, &services);
        CatalogueLoader loader(catalogue, paths, ui, services);
        WikiSync sync(network, services, catalogue, loader, paths, ui);
        QElapsedTimer t;
        t.start();
        const bool replaced = QCoro::waitFor(sync.run());
        const double ms = t.nsecsElapsed() / 1e6;
        ok = ok && replaced && catalogue.mainCatalogue().size() == students + 1;
        std::printf(
            "%-26s %10.0f %10.0f %8.3f   (target <= 1.10)\n", "full sync", ms, pauses, ms / pauses);
        if (round == rounds - 1)
            reportFigure("wiki sync / its pauses (last round)", ms / pauses, "<=", 1.1);
    }
    return ok ? 0 : 1;
}
