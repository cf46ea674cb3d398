-- Ardour's headless Lua session (ardour7-lua) with the Pelmo VST3 plug-in; run by
-- scripts/ardour-host-check.sh, which prepares the folders and compares the results.
--   create SESSION_DIR NAME            a new session on the dummy audio back end with one audio
--                                      track and Pelmo inserted on it, saved as NAME
--   bind SESSION_FILE PROJECT_FOLDER   writes a state chunk naming PROJECT_FOLDER into Pelmo's
--                                      saved state in SESSION_FILE (Ardour's own state, the
--                                      VST3 preset layout, keeps everything else)
--   reload SESSION_DIR NAME SNAPSHOT   opens snapshot NAME, so Ardour hands the saved state to a
--                                      new instance, and saves what the plug-in gives back as
--                                      SNAPSHOT
--   show SESSION_FILE                  prints the XML text of Pelmo's state chunk
-- Exits with status 1 and a message when a step fails.

local mode = arg[1]

local function fail(message)
  io.stderr:write("ardour-host-check.lua: " .. message .. "\n")
  os.exit(1)
end

local function readFile(path)
  local file = io.open(path, "rb")
  if not file then fail("cannot read " .. path) end
  local text = file:read("a")
  file:close()
  return text
end

local function writeFile(path, text)
  local file = io.open(path, "wb")
  if not file or not file:write(text) or not file:close() then fail("cannot write " .. path) end
end

local alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"

local function base64Encode(bytes)
  local out = {}
  for i = 1, #bytes, 3 do
    local a, b, c = bytes:byte(i, i + 2)
    local n = (a << 16) | ((b or 0) << 8) | (c or 0)
    local group = {}
    for k = 1, 4 do
      local index = (n >> (6 * (4 - k))) & 63
      group[k] = alphabet:sub(index + 1, index + 1)
    end
    if not b then group[3] = "=" end
    if not c then group[4] = "=" end
    out[#out + 1] = table.concat(group)
  end
  return table.concat(out)
end

local function base64Decode(text)
  text = text:gsub("[^%w%+/=]", "")
  local out = {}
  for i = 1, #text, 4 do
    local n, padding = 0, 0
    for k = 0, 3 do
      local char = text:sub(i + k, i + k)
      local value = 0
      if char == "=" or char == "" then
        padding = padding + 1
      else
        value = alphabet:find(char, 1, true) - 1
      end
      n = (n << 6) | value
    end
    out[#out + 1] = string.char((n >> 16) & 255, (n >> 8) & 255, n & 255):sub(1, 3 - padding)
  end
  return table.concat(out)
end

-- A VST3 preset: "VST3", version, the class id (32 characters), the offset of the chunk list;
-- the chunks; then "List", the number of chunks and per chunk its id, offset and size.
local function unpackPreset(bytes)
  if #bytes < 48 or bytes:sub(1, 4) ~= "VST3" then fail("Pelmo's saved state is not a VST3 preset") end
  local classId = bytes:sub(9, 40)
  local listOffset = string.unpack("<i8", bytes, 41)
  if bytes:sub(listOffset + 1, listOffset + 4) ~= "List" then fail("Pelmo's saved state has no chunk list") end
  local count = string.unpack("<i4", bytes, listOffset + 5)
  local chunks = {}
  for i = 0, count - 1 do
    local entry = listOffset + 9 + 20 * i
    local offset, size = string.unpack("<i8i8", bytes, entry + 4)
    chunks[#chunks + 1] = {id = bytes:sub(entry, entry + 3), data = bytes:sub(offset + 1, offset + size)}
  end
  return classId, chunks
end

local function packPreset(classId, chunks)
  local data, list, offset = {}, {}, 48
  for _, chunk in ipairs(chunks) do
    data[#data + 1] = chunk.data
    list[#list + 1] = chunk.id .. string.pack("<i8i8", offset, #chunk.data)
    offset = offset + #chunk.data
  end
  return "VST3" .. string.pack("<i4", 1) .. classId .. string.pack("<i8", offset) .. table.concat(data)
      .. "List" .. string.pack("<i4", #chunks) .. table.concat(list)
end

-- The component state begins with the plug-in's own chunk ("VC2!", the XML length as 32-bit
-- little-endian, the XML, a zero byte); JUCE's wrapper appends data of its own after it.
local function splitComponentState(data)
  if data:sub(1, 4) ~= "VC2!" then fail("Pelmo's component state does not start with its chunk") end
  local length = string.unpack("<I4", data, 5)
  return data:sub(9, 8 + length), data:sub(10 + length)
end

local function stateChunk(folder)
  local escaped = folder:gsub("&", "&amp;"):gsub("\"", "&quot;"):gsub("<", "&lt;"):gsub(">", "&gt;")
  local xml = '<?xml version="1.0" encoding="UTF-8"?> <CorvalenState schemaVersion="1" projectFolder="'
      .. escaped .. '"/>'
  return "VC2!" .. string.pack("<I4", #xml) .. xml .. "\0"
end

-- Pelmo's processor in a saved session and the span of its base64 state.
local function findChunk(text)
  local processor = text:find('<Processor [^>]*name="Pelmo"[^>]*type="vst3"')
  if not processor then fail("the session holds no Pelmo processor") end
  local open, first = text:find("<chunk>", processor, true)
  local last = open and text:find("</chunk>", first, true)
  if not last then fail("Pelmo's processor has no saved state") end
  return first + 1, last - 1
end

local function startSession()
  -- Release builds of Ardour hide the dummy back end unless the configuration shows it.
  ARDOUR.config():set_hide_dummy_backend(false)
  if not AudioEngine:set_backend("None (Dummy)", "", "") then fail("no dummy audio back end") end
end

if mode == "create" then
  local sessionDir, name = arg[2], arg[3]
  startSession()
  local session = create_session(sessionDir, name, 48000)
  if not session then fail("cannot create the session in " .. sessionDir) end
  local tracks = session:new_audio_track(2, 2, nil, 1, "Song", ARDOUR.PresentationInfo.max_order,
                                         ARDOUR.TrackMode.Normal, true)
  if tracks:size() ~= 1 then fail("cannot add a track") end
  local pelmo
  for info in ARDOUR.LuaAPI.list_plugins():iter() do
    if info.type == ARDOUR.PluginType.VST3 and info.name == "Pelmo" then pelmo = info end
  end
  if not pelmo then fail("Ardour found no VST3 plug-in named Pelmo") end
  local processor = ARDOUR.LuaAPI.new_plugin(session, pelmo.unique_id, ARDOUR.PluginType.VST3, "")
  if processor:isnil() then fail("Ardour could not instantiate Pelmo") end
  if tracks:front():add_processor_by_index(processor, 0, nil, true) ~= 0 then fail("cannot insert Pelmo") end
  if session:save_state("", false, false, false, false, false) ~= 0 then fail("cannot save the session") end
  print("created the session with Pelmo " .. pelmo.unique_id .. " on the track Song")
  close_session()
elseif mode == "bind" then
  local sessionFile, folder = arg[2], arg[3]
  local text = readFile(sessionFile)
  local first, last = findChunk(text)
  local classId, chunks = unpackPreset(base64Decode(text:sub(first, last)))
  local replaced = false
  for _, chunk in ipairs(chunks) do
    if chunk.id == "Comp" then
      local _, trailer = splitComponentState(chunk.data)
      chunk.data = stateChunk(folder) .. trailer
      replaced = true
    end
  end
  if not replaced then fail("Pelmo's saved state has no component state") end
  writeFile(sessionFile, text:sub(1, first - 1) .. base64Encode(packPreset(classId, chunks)) .. text:sub(last + 1))
  print("bound Pelmo to " .. folder)
elseif mode == "reload" then
  local sessionDir, name, snapshot = arg[2], arg[3], arg[4]
  startSession()
  local session = load_session(sessionDir, name)
  if not session then fail("cannot load the session " .. name .. " in " .. sessionDir) end
  local found = false
  for route in session:get_routes():iter() do
    local i = 0
    while not route:nth_plugin(i):isnil() do
      found = found or route:nth_plugin(i):display_name() == "Pelmo"
      i = i + 1
    end
  end
  if not found then fail("Pelmo was not restored from " .. name) end
  if session:save_state(snapshot, false, false, false, false, false) ~= 0 then fail("cannot save " .. snapshot) end
  print("reloaded " .. name .. " and saved it as " .. snapshot)
  close_session()
elseif mode == "show" then
  local text = readFile(arg[2])
  local first, last = findChunk(text)
  local _, chunks = unpackPreset(base64Decode(text:sub(first, last)))
  for _, chunk in ipairs(chunks) do
    if chunk.id == "Comp" then print((splitComponentState(chunk.data))) end
  end
else
  fail("usage: ardour7-lua ardour-host-check.lua create|bind|reload|show ...")
end
