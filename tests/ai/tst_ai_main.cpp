#include "tst_ai.h"

#include <QGuiApplication>
#include <QTest>

// One executable for the AI subsystem; each test class covers one part of it. Setting
// AI_TEST_CLASS runs that class alone (its arguments work as usual).
int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    int status = 0;
    for (const auto &make : aiTestClasses()) {
        const std::unique_ptr<QObject> test = make();
        const QString only = qEnvironmentVariable("AI_TEST_CLASS");
        if (!only.isEmpty() && only != QLatin1String(test->metaObject()->className()))
            continue;
        status |= QTest::qExec(test.get(), argc, argv);
    }
    return status;
}
