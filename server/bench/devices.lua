-- wrk script: authenticated GET /api/devices; the token comes from WRENLET_TOKEN.
local token = os.getenv("WRENLET_TOKEN")
wrk.method = "GET"
wrk.path = "/api/devices"
wrk.headers["Authorization"] = "Bearer " .. token

local failures = 0
response = function(status, headers, body)
    if status ~= 200 then
        failures = failures + 1
    end
end

done = function(summary, latency, requests)
    io.write(string.format("p50_us %d\np99_us %d\nrps %.1f\nerrors %d\nrequests %d\n",
        latency:percentile(50), latency:percentile(99),
        summary.requests / (summary.duration / 1e6),
        summary.errors.connect + summary.errors.read + summary.errors.write
            + summary.errors.status + summary.errors.timeout,
        summary.requests))
end
