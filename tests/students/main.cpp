#include "cataloguetest.h"
#include "hometest.h"
#include "loadtest.h"
#include "recordtest.h"
#include "synctest.h"
#include "userfilestest.h"

#include <QGuiApplication>
#include <QTest>

#include <cstring>
#include <memory>
#include <vector>

// The student catalogue's tests, one class per area, in one executable. A first argument
// naming a class runs only that class (the rest go to QtTest):
//     tst_students SyncTest completeness
int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    std::vector<std::unique_ptr<QObject>> tests;
    tests.emplace_back(new RecordTest);
    tests.emplace_back(new CatalogueTest);
    tests.emplace_back(new LoadTest);
    tests.emplace_back(new UserFilesTest);
    tests.emplace_back(new HomeTest);
    tests.emplace_back(new SyncTest);

    const char *only = argc > 1 && argv[1][0] != '-' ? argv[1] : nullptr;
    std::vector<char *> args(argv, argv + argc);
    if (only)
        args.erase(args.begin() + 1);
    int failed = 0;
    bool ran = false;
    for (const auto &test : tests) {
        if (only && std::strcmp(test->metaObject()->className(), only) != 0)
            continue;
        ran = true;
        failed += QTest::qExec(test.get(), int(args.size()), args.data());
    }
    return ran ? failed : 1;
}
