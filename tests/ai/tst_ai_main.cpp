#include "tst_ai.h"

#include <QGuiApplication>
#include <QTest>

// One executable for the AI subsystem; each test class covers one part of it.
int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    int status = 0;
    for (const auto &make : aiTestClasses()) {
        const std::unique_ptr<QObject> test = make();
        status |= QTest::qExec(test.get(), argc, argv);
    }
    return status;
}
