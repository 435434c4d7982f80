-- Counts the answers whose status is not the expected one (EXPECT), over
-- every wrk thread. METHOD, BODY, TOKEN and HOST shape the request.
local threads = {}

function setup(thread)
  table.insert(threads, thread)
end

function init(args)
  wrong = 0
  answered = 0
  expected = tonumber(os.getenv("EXPECT"))
  wrk.method = os.getenv("METHOD") or "GET"
  wrk.body = os.getenv("BODY")
  if os.getenv("TOKEN") then wrk.headers["Authorization"] = "Bearer " .. os.getenv("TOKEN") end
  if os.getenv("HOST") then wrk.headers["Host"] = os.getenv("HOST") end
  if wrk.body then wrk.headers["Content-Type"] = "application/json" end
end

function response(status, headers, body)
  answered = answered + 1
  if status ~= expected then wrong = wrong + 1 end
end

function done(summary, latency, requests)
  local wrong_total, answered_total = 0, 0
  for _, thread in ipairs(threads) do
    wrong_total = wrong_total + thread:get("wrong")
    answered_total = answered_total + thread:get("answered")
  end
  io.write(string.format("answers: %d, unexpected status: %d\n", answered_total, wrong_total))
end
