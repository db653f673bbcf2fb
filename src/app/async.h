#pragma once

#include <QCoroTask>

#include <chrono>

/// Small awaitables shared by the asynchronous flows.
namespace Async {

/// Waits `ms` milliseconds on the event loop with a precise timer (the default coarse
/// timer may fire up to 5 % early, and several pauses are minimum durations).
QCoro::Task<> pause(int ms);

} // namespace Async
