#pragma once

#include "windowdriver.h"

#include <QGuiApplication>
#include <QTest>

/// main() of a real-window test: starts the X display first (the test's own application
/// object talks to it for screenshots), then runs the test object.
#define WRENLET_WINDOW_TEST_MAIN(TestObject)                                                       \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        QString error;                                                                             \
        if (!TestDisplay::start(&error)) {                                                         \
            qCritical("%s", qPrintable(error));                                                    \
            return 1;                                                                              \
        }                                                                                          \
        qputenv("QT_QPA_PLATFORM", "xcb");                                                         \
        int code = 0;                                                                              \
        {                                                                                          \
            QGuiApplication app(argc, argv);                                                       \
            TestObject test;                                                                       \
            code = QTest::qExec(&test, argc, argv);                                                \
        }                                                                                          \
        TestDisplay::stop();                                                                       \
        return code;                                                                               \
    }
