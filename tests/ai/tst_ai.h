#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

// Every AI test class registers a factory here (see AI_TEST_CLASS).
using AiTestFactory = std::function<std::unique_ptr<QObject>()>;
std::vector<AiTestFactory> &aiTestClasses();

#define AI_TEST_CLASS(Type)                                                                        \
    static const bool registered##Type = [] {                                                      \
        aiTestClasses().push_back([] { return std::unique_ptr<QObject>(new Type); });              \
        return true;                                                                               \
    }();
