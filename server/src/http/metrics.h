/*
 * Tallies what the server does in atomics that request, upload and connection code raise from
 * different threads, and that render() turns into text on demand. Request figures are kept per
 * route, in arrays whose lengths follow the tables of statuses and time bounds. Gauges work the
 * other way round: nothing is stored but a callback to read. Their vector has no lock, so
 * addGauge() must not run at the same time as render().
 */
#pragma once

#include "http/exchange.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

/// The server's counters, rendered in the Prometheus text format for /metrics. Updates are
/// relaxed atomic additions, cheap enough for every request.
class Metrics
{
public:
    Metrics();

    void countRequest(Route route, unsigned status, std::chrono::steady_clock::duration took);
    void countUpload(const char *result);
    void addUploadBytes(std::uint64_t n) { m_uploadBytes.fetch_add(n, std::memory_order_relaxed); }
    void addDownloadBytes(std::uint64_t n)
    {
        m_downloadBytes.fetch_add(n, std::memory_order_relaxed);
    }
    // Slot 1 counts refusals by name and slot 0 the others; countConnectionRefusal() splits its
    // pair the same way.
    void countRateRefusal(bool byName) { m_rateRefused[byName ? 1 : 0].fetch_add(1); }
    void connectionOpened() { m_connections.fetch_add(1, std::memory_order_relaxed); }
    // Must be matched with one earlier connectionOpened(), or the open count drifts for the life
    // of the process.
    void connectionClosed() { m_connections.fetch_sub(1, std::memory_order_relaxed); }
    /// A connection refused at once: `perAddress` for the per-address limit, else the total.
    void countConnectionRefusal(bool perAddress) { m_connRefused[perAddress ? 1 : 0].fetch_add(1); }
    int openConnections() const { return m_connections.load(std::memory_order_relaxed); }

    /// Gauges read when rendered (queues of the worker pools).
    void addGauge(std::string name, std::string help, std::function<double()> read);

    std::string render() const;

private:
    static constexpr std::array<unsigned, 17> statuses { 100, 200, 206, 400, 401, 404, 408, 409,
        411, 413, 415, 416, 429, 431, 500, 503, 507 };
    static constexpr std::array<double, 14> bounds { 0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
        0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10 };
    struct RouteCounters {
        // 17 listed statuses give 18 slots, and 14 bounds give 15 buckets; both lengths follow
        // when a table changes.
        std::array<std::atomic<std::uint64_t>, statuses.size() + 1> byStatus {};
        std::array<std::atomic<std::uint64_t>, bounds.size() + 1> buckets {};
        std::atomic<std::uint64_t> nanos { 0 };
    };
    std::array<RouteCounters, routeCount> m_routes;
    std::array<std::atomic<std::uint64_t>, 4> m_uploads {};
    std::atomic<std::uint64_t> m_uploadBytes { 0 };
    std::atomic<std::uint64_t> m_downloadBytes { 0 };
    std::array<std::atomic<std::uint64_t>, 2> m_rateRefused {};
    std::array<std::atomic<std::uint64_t>, 2> m_connRefused {};
    std::atomic<int> m_connections { 0 };
    struct Gauge {
        std::string name, help;
        std::function<double()> read;
    };
    std::vector<Gauge> m_gauges;
};
