-- One request over and over on every keep-alive connection, as a signed-in
-- page makes it: the method, body and headers come from the environment
-- (WEB_BENCH_METHOD, WEB_BENCH_BODY, WEB_BENCH_COOKIE, WEB_BENCH_CSRF). At the
-- end one line "WEB_BENCH {json}" with the rate and the latency.
wrk.method = os.getenv("WEB_BENCH_METHOD") or "GET"
local body = os.getenv("WEB_BENCH_BODY")
if body ~= nil and body ~= "" then
    wrk.body = body
    wrk.headers["Content-Type"] = "application/json"
end
local cookie = os.getenv("WEB_BENCH_COOKIE")
if cookie ~= nil and cookie ~= "" then
    wrk.headers["Cookie"] = cookie
end
local csrf = os.getenv("WEB_BENCH_CSRF")
if csrf ~= nil and csrf ~= "" then
    wrk.headers["X-CSRF-Token"] = csrf
end

function done(summary, latency, requests)
    local seconds = summary.duration / 1e6
    local e = summary.errors
    io.write(string.format(
        'WEB_BENCH {"requests":%d,"seconds":%.6f,"rps":%.1f,"p50_us":%.1f,"p99_us":%.1f,' ..
        '"errors":%d,"non2xx":%d}\n',
        summary.requests, seconds, summary.requests / seconds, latency:percentile(50), latency:percentile(99),
        e.connect + e.read + e.write + e.timeout, e.status))
end
