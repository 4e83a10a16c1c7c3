-- wrk script: each connection (run wrk with as many threads as connections)
-- posts the laps of its own driver and car, lap after lap, as the race
-- software posts "ui.lap_update". FIRST_DRIVER (environment) is the first
-- connection's driver id; the event must have been started.
local first = tonumber(os.getenv("FIRST_DRIVER") or "1")
local threads = 0

function setup(thread)
  thread:set("driver", first + threads)
  threads = threads + 1
end

local lap = 0
local headers = { ["Content-Type"] = "application/json" }

function init()
  math.randomseed(driver)
end

function request()
  lap = lap + 1
  -- Lap numbers are 16-bit: every 30,000 laps the connection goes on as
  -- another driver (1,000 ids further), its laps numbered from 1 again.
  local number = (lap - 1) % 30000 + 1
  local id = driver + 1000 * math.floor((lap - 1) / 30000)
  local s1, s2, s3 = 3000 + math.random(0, 300), 3500 + math.random(0, 300), 3500 + math.random(0, 300)
  local body = string.format(
    '{"time":1,"event_type":"ui.lap_update","event_data":{"driver_data":{"id":%d,"name":"Driver %d","start_no":%d},' ..
    '"car_data":{"id":%d,"name":"Car %d","speed":8},"lap":%d,"laptime_raw":%d,' ..
    '"sector_1_raw":%d,"sector_2_raw":%d,"sector_3_raw":%d}}',
    id, id, id % 100, id, id, number, s1 + s2 + s3, s1, s2, s3)
  return wrk.format("POST", "/api/v2/events", headers, body)
end
