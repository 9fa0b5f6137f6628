-- Run by ardour7-lua; @DIR@, @OUTPUT_DB@ and @FORMAT@ (VST3 or LV2) are filled in by the test script.
AudioEngine:set_backend ("None (Dummy)", "", "")
AudioEngine:set_device_name ("DC -6dBFS (+.5)")
AudioEngine:set_sample_rate (48000)
assert (AudioEngine:start (false) == 0, "audio engine did not start")

local s = create_session ("@DIR@", "session", 48000)
assert (s, "no session")

local tracks = s:new_audio_track (1, 2, nil, 1, "T", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
local t = tracks:front ()
t:monitoring_control ():set_value (ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)

local p
if "@FORMAT@" == "LV2" then
  p = ARDOUR.LuaAPI.new_plugin (s, "https://vantoli.audio/plugins/vantoli", ARDOUR.PluginType.LV2, "")
else
  p = ARDOUR.LuaAPI.new_plugin (s, "Vantoli", ARDOUR.PluginType.VST3, "")
end
assert (not p:isnil (), "Vantoli @FORMAT@ not found")
assert (t:add_processor_by_index (p, 0, nil, true) == 0, "could not add the plug-in")

local plugin = p:to_insert ():plugin (0)
local output_index = -1
local output_lower, output_upper = 0, 1
for j = 0, plugin:parameter_count () - 1 do
  local port, ok = plugin:nth_parameter (j, true)
  if ok and plugin:parameter_is_input (port) then
    local _, args = plugin:get_parameter_descriptor (port, ARDOUR.ParameterDescriptor ())
    local label = args[2].label
    print ("param: " .. label)
    if label == "Output" and output_index < 0 then
      output_index = j
      output_lower, output_upper = args[2].lower, args[2].upper
    end
  end
end

local db = "@OUTPUT_DB@"
if db ~= "none" then
  assert (output_index >= 0, "no Output parameter")
  -- The host may present the range as -24..24 or normalised to 0..1.
  local value = output_lower + (tonumber (db) + 24) / 48 * (output_upper - output_lower)
  print ("setting Output to " .. value .. " on " .. output_lower .. ".." .. output_upper)
  assert (ARDOUR.LuaAPI.set_processor_param (p, output_index, value), "could not set Output")
end

local e = s:simple_export ()
e:set_folder ("@DIR@/export")
e:set_name ("out")
e:set_range (0, 96000)
e:set_preset ("75969a1c-3133-4694-864b-a1fa50e43348")
os.execute ("mkdir -p '@DIR@/export'")
assert (e:run_export (), "export failed")
-- The host finishes the export on its audio thread after run_export returns; closing the
-- session before that races with it.
os.execute ("sleep 1")
s:save_state ("")
-- Drop every reference to session objects before the session goes, or Lua's final
-- garbage collection destroys the track after the session (a use-after-free in the host).
e, plugin, p, t, tracks = nil, nil, nil, nil, nil
collectgarbage ()
s = nil
close_session ()
