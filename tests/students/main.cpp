#include "cataloguetest.h"
#include "hometest.h"
#include "loadtest.h"
#include "recordtest.h"
#include "synctest.h"
#include "userfilestest.h"

#include <QGuiApplication>
#include <QTest>

// The student catalogue's tests, one class per area, in one executable.
int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    int failed = 0;
    RecordTest records;
    failed += QTest::qExec(&records, argc, argv);
    CatalogueTest catalogue;
    failed += QTest::qExec(&catalogue, argc, argv);
    LoadTest load;
    failed += QTest::qExec(&load, argc, argv);
    UserFilesTest userFiles;
    failed += QTest::qExec(&userFiles, argc, argv);
    HomeTest home;
    failed += QTest::qExec(&home, argc, argv);
    SyncTest sync;
    failed += QTest::qExec(&sync, argc, argv);
    return failed;
}
