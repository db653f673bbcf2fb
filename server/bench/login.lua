-- wrk script: a login flood with the right password (each answer is a hash or a 503).
wrk.method = "POST"
wrk.path = "/api/login"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '{"username":"bench_user","password":"bench-password","deviceId":"flood","deviceName":"F","platform":"Linux"}'

local statuses = {}
response = function(status, headers, body)
    statuses[status] = (statuses[status] or 0) + 1
end

done = function(summary, latency, requests)
    io.write(string.format("rps %.1f\nrequests %d\n", summary.requests / (summary.duration / 1e6),
        summary.requests))
end
