#pragma once

#include <cstdio>

/// One figure against its target, in a line of its own that scripts/bench gathers into the
/// closing table (and leaves out of the benchmark's own output):
/// "FIGURE<TAB>name<TAB>value<TAB>op<TAB>target<TAB>unit". `op` is "<=" or "<".
inline void reportFigure(
    const char *name, double value, const char *op, double target, const char *unit = "x")
{
    std::printf("FIGURE\t%s\t%.3f\t%s\t%.3f\t%s\n", name, value, op, target, unit);
    std::fflush(stdout);
}
