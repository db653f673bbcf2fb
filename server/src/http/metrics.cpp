/*
 * Collects the server's counters and writes them out in the Prometheus text format. Requests are
 * recorded with relaxed atomic additions into fixed slots per route, so recording takes no lock.
 * render() later turns those slots into labelled series, adds up the histogram buckets, and calls
 * the registered gauge functions for their current values. The slot order used when counting must
 * match the order used when rendering.
 */
#include "http/metrics.h"

#include <cstring>
#include <sstream>

namespace {
// The position of a name here is its index in m_uploads, and the text is both the key
// countUpload() looks for and the exported label.
const char *const uploadResults[] = { "stored", "refused", "failed", "dropped" };
}

// The names become label values, so changing one starts a new series. With no default case, a
// compiler that checks enum switches can point out a route left without a name.
const char *routeName(Route route)
{
    switch (route) {
    case Route::Register:
        return "register";
    case Route::Login:
        return "login";
    case Route::Logout:
        return "logout";
    case Route::Devices:
        return "devices";
    case Route::Bind:
        return "bind";
    case Route::Revoke:
        return "revoke";
    case Route::Uploads:
        return "uploads";
    case Route::Upload:
        return "upload";
    case Route::Download:
        return "download";
    case Route::Feed:
        return "feed";
    case Route::Picture:
        return "picture";
    case Route::Health:
        return "healthz";
    case Route::Ready:
        return "readyz";
    case Route::Metrics:
        return "metrics";
    case Route::Unknown:
        break;
    }
    return "unknown";
}

Metrics::Metrics() = default;

// Files one answer under its status and its duration. A status missing from `statuses` leaves `s`
// at statuses.size(), the extra slot rendered as "other".
void Metrics::countRequest(Route route, unsigned status, std::chrono::steady_clock::duration took)
{
    RouteCounters &c = m_routes[std::size_t(route)];
    std::size_t s = 0;
    while (s < statuses.size() && statuses[s] != status)
        ++s;
    c.byStatus[s].fetch_add(1, std::memory_order_relaxed);
    const double seconds = std::chrono::duration<double>(took).count();
    std::size_t b = 0;
    // Finds the first bound not below the duration, as upper bounds are inclusive. With bounds of
    // 0.1 and 0.5, for example, 0.3 s and 0.5 s both land in slot 1 and 2 s in the last, unbounded
    // slot.
    while (b < bounds.size() && seconds > bounds[b])
        ++b;
    c.buckets[b].fetch_add(1, std::memory_order_relaxed);
    // Kept as whole nanoseconds so that an integer addition is enough; 250 ms adds 250000000 and
    // is rendered as 0.25.
    c.nanos.fetch_add(
        std::uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(took).count()),
        std::memory_order_relaxed);
}

// Compares the text, not the pointer, so `result` must be a terminated string. A name not in the
// table changes no counter.
void Metrics::countUpload(const char *result)
{
    for (std::size_t i = 0; i < std::size(uploadResults); ++i) {
        if (std::strcmp(uploadResults[i], result) == 0)
            m_uploads[i].fetch_add(1, std::memory_order_relaxed);
    }
}

// Takes no lock, and render() walks the same vector, so gauges must be registered before rendering
// can run alongside. The name and help text are later written out unescaped.
void Metrics::addGauge(std::string name, std::string help, std::function<double()> read)
{
    m_gauges.push_back(Gauge { std::move(name), std::move(help), std::move(read) });
}

// Reads each counter on its own while requests may still be counted, so the figures need not all
// belong to the same instant.
std::string Metrics::render() const
{
    std::ostringstream out;
    out << "# HELP wrenlet_http_requests_total Requests answered, by route and status.\n"
           "# TYPE wrenlet_http_requests_total counter\n";
    for (int r = 0; r < routeCount; ++r) {
        const RouteCounters &c = m_routes[std::size_t(r)];
        for (std::size_t s = 0; s <= statuses.size(); ++s) {
            const auto n = c.byStatus[s].load(std::memory_order_relaxed);
            // A route and status pair appears only after its first request, which keeps the output
            // short.
            if (n == 0)
                continue;
            out << "wrenlet_http_requests_total{route=\"" << routeName(Route(r)) << "\",status=\"";
            if (s < statuses.size())
                out << statuses[s];
            else
                out << "other";
            out << "\"} " << n << "\n";
        }
    }
    out << "# HELP wrenlet_http_request_duration_seconds Time from a request's head to its "
           "answer sent.\n"
           "# TYPE wrenlet_http_request_duration_seconds histogram\n";
    for (int r = 0; r < routeCount; ++r) {
        const RouteCounters &c = m_routes[std::size_t(r)];
        std::uint64_t cumulative = 0;
        // This first pass only finds out whether the route was used at all; an unused one gets no
        // histogram.
        for (std::size_t b = 0; b <= bounds.size(); ++b)
            cumulative += c.buckets[b].load(std::memory_order_relaxed);
        if (cumulative == 0)
            continue;
        const std::string name = routeName(Route(r));
        cumulative = 0;
        for (std::size_t b = 0; b <= bounds.size(); ++b) {
            // Prometheus buckets include the smaller ones, while the stored slots do not. Slots of
            // 3, 2 and 1 are written as 3, 5 and 6.
            cumulative += c.buckets[b].load(std::memory_order_relaxed);
            out << "wrenlet_http_request_duration_seconds_bucket{route=\"" << name << "\",le=\"";
            if (b < bounds.size())
                out << bounds[b];
            else
                out << "+Inf";
            out << "\"} " << cumulative << "\n";
        }
        out << "wrenlet_http_request_duration_seconds_sum{route=\"" << name << "\"} "
            << double(c.nanos.load(std::memory_order_relaxed)) / 1e9 << "\n";
        // Reuses the running total instead of loading again, so the count equals the +Inf bucket
        // even when requests arrive meanwhile.
        out << "wrenlet_http_request_duration_seconds_count{route=\"" << name << "\"} "
            << cumulative << "\n";
    }
    out << "# HELP wrenlet_uploads_total Backup uploads by outcome.\n"
           "# TYPE wrenlet_uploads_total counter\n";
    // Zeros are written here, so each outcome is present from the start.
    for (std::size_t i = 0; i < std::size(uploadResults); ++i)
        out << "wrenlet_uploads_total{result=\"" << uploadResults[i] << "\"} "
            << m_uploads[i].load(std::memory_order_relaxed) << "\n";
    out << "# HELP wrenlet_upload_bytes_total Bytes of upload bodies received.\n"
           "# TYPE wrenlet_upload_bytes_total counter\n"
        << "wrenlet_upload_bytes_total " << m_uploadBytes.load() << "\n";
    out << "# HELP wrenlet_download_bytes_total Bytes of backups sent.\n"
           "# TYPE wrenlet_download_bytes_total counter\n"
        << "wrenlet_download_bytes_total " << m_downloadBytes.load() << "\n";
    out << "# HELP wrenlet_rate_limited_total Login and register attempts refused for rate.\n"
           "# TYPE wrenlet_rate_limited_total counter\n"
        << "wrenlet_rate_limited_total{bucket=\"address\"} " << m_rateRefused[0].load() << "\n"
        << "wrenlet_rate_limited_total{bucket=\"name\"} " << m_rateRefused[1].load() << "\n";
    out << "# HELP wrenlet_open_connections Connections open now.\n"
           "# TYPE wrenlet_open_connections gauge\n"
        << "wrenlet_open_connections " << m_connections.load() << "\n";
    out << "# HELP wrenlet_connections_refused_total Connections refused at once for a limit.\n"
           "# TYPE wrenlet_connections_refused_total counter\n"
        << "wrenlet_connections_refused_total{limit=\"total\"} " << m_connRefused[0].load() << "\n"
        << "wrenlet_connections_refused_total{limit=\"address\"} " << m_connRefused[1].load()
        << "\n";
    // Each function is called on the rendering thread, so it must be callable from there; an
    // exception from it would abandon the whole text.
    for (const Gauge &g : m_gauges) {
        out << "# HELP " << g.name << " " << g.help << "\n# TYPE " << g.name << " gauge\n"
            << g.name << " " << g.read() << "\n";
    }
    return out.str();
}
