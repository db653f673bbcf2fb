#include "tst_ai.h"

std::vector<AiTestFactory> &aiTestClasses()
{
    static std::vector<AiTestFactory> classes;
    return classes;
}
