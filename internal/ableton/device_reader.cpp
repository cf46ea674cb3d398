// The device reader: recognises the devices of each track while the set reader walks the set
// (the DAW's own devices, racks with their chains, VST2, VST3 and Audio Unit plug-ins, devices
// nested in racks at any depth) and records their identity, names, rack position, parameter
// values, key zones and a hash of their opaque state.
#include "internal/ableton/device_reader.h"

#include "internal/base/url_query.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/ableton/device_keys.h"
#include "internal/ableton/device_names.h"
#include "internal/ableton/identifier_words.h"
#include "internal/ableton/set_reader_state.h"
#include "internal/base/numbers.h"
#include "internal/base/sha256.h"
#include "internal/base/unicode.h"

namespace ableton {
namespace {

// The first value of `key` in a URL query; none when the query does not parse (a bad escape
// or a ";" separator anywhere in it) or the key is missing.
std::optional<std::string> queryValue(std::string_view query, std::string_view key) {
  std::optional<std::string> found;
  bool failed = false;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.find(';') != std::string_view::npos) {
      failed = true;
      continue;
    }
    if (pair.empty()) continue;
    const size_t eq = pair.find('=');
    std::optional<std::string> k = base::queryUnescape(pair.substr(0, eq));
    std::optional<std::string> v =
        base::queryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!k || !v) {
      failed = true;
      continue;
    }
    if (!found && *k == key) found = std::move(*v);
  }
  if (failed) return std::nullopt;
  return found;
}

bool isStateElement(std::string_view name) {
  return name == "ProcessorState" || name == "ControllerState" || name == "Buffer";
}

bool isPluginParameterElement(std::string_view name) {
  return name == "PluginEnumParameter" || name == "PluginFloatParameter";
}

}  // namespace

// ---- naming helpers ---------------------------------------------------------------------

std::string pluginNameFromDeviceID(std::string_view deviceID) {
  const size_t mark = deviceID.find('?');
  if (mark == std::string_view::npos) return {};
  std::optional<std::string> name = queryValue(deviceID.substr(mark + 1), "n");
  if (!name) return {};
  return std::string(base::trimSpace(*name));
}

std::string pluginNameFromBrowserPath(std::string_view browserPath) {
  const size_t hash = browserPath.find('#');
  if (hash == std::string_view::npos) return {};
  std::string_view raw = browserPath.substr(hash + 1);
  std::optional<std::string> unescaped = base::queryUnescape(raw);
  std::string name = unescaped ? std::move(*unescaped) : std::string(raw);
  if (const size_t colon = name.rfind(':'); colon != std::string::npos) name.erase(0, colon + 1);
  return std::string(base::trimSpace(name));
}

std::string pluginParameterKind(std::string_view elementName) {
  if (elementName == "PluginEnumParameter") return "enum";
  if (elementName == "PluginFloatParameter") return "float";
  std::string_view kind = elementName;
  if (kind.starts_with("Plugin")) kind.remove_prefix(6);
  if (kind.ends_with("Parameter")) kind.remove_suffix(9);
  return std::string(kind);
}

bool abletonRackDeviceClass(std::string_view className) {
  return className == "DrumGroupDevice" || className == "InstrumentGroupDevice" ||
         className == "MidiEffectGroupDevice" || className == "AudioEffectGroupDevice";
}

bool userFacingAbletonDeviceClass(std::string_view className) {
  return !(className.empty() || className == "Project" || className == "DrumBranchMixerDevice" ||
           className == "MidiBranchMixerDevice" || className == "AudioBranchMixerDevice" ||
           className == "InstrumentBranchMixerDevice");
}

// ---- device starts ----------------------------------------------------------------------

void deviceReader::startChainFrame(std::string_view name, const XmlAttributes& attributes) {
  if (!device_ || !abletonRackDeviceClass(device_->device.Class)) return;
  if (!parentIs("Branches") && !parentIs("ReturnBranches")) return;
  branchFrame frame;
  frame.depth = static_cast<int64_t>(depth_);
  frame.id = copiedText(std::string(name) + ":" + std::string(attr(attributes, "Id")));
  chainFrames_.push_back(std::move(frame));
}

namespace {

// The name a rack shows for itself in rack paths, cut as the reader keeps it, without copying a
// long name whole for every device inside the rack: the trimmed user name, else (no label
// without a user name) the device's name, else its class's display name.
std::string rackPathName(const Device& rack) {
  std::string_view user = base::trimSpace(rack.UserName);
  if (!user.empty()) return copiedText(user);
  if (!rack.Name.empty()) return copiedText(rack.Name);
  return copiedText(deviceDisplayName(rack.Class));
}

size_t pathBytes(const std::vector<std::string>& path) {
  size_t bytes = 0;
  for (const std::string& entry : path) bytes += entry.size();
  return bytes;
}

}  // namespace

void deviceReader::startDevice(std::string_view name, const XmlAttributes& attributes) {
  std::vector<std::string> rackPath;
  std::vector<std::string> containerPath;
  if (device_) {
    // A device inside a rack: it is placed by the rack and the chains of the rack now open.
    const Device& rack = device_->device;
    if (abletonRackDeviceClass(rack.Class)) {
      const std::string rackName = rackPathName(rack);
      rackPath = rack.RackPath;
      rackPath.push_back(rackName);
      containerPath = rack.ContainerPath;
      containerPath.push_back(
          copiedText(rack.Class + ":" + std::string(rack.ID.empty() ? rackName : copiedText(rack.ID))));
      for (const branchFrame& chain : chainFrames_) {
        if (chain.depth <= device_->position + 1) continue;  // a chain of an enclosing rack
        std::string_view chainName = base::trimSpace(chain.name);
        if (!chainName.empty()) rackPath.push_back(copiedText(chainName));
        containerPath.push_back(copiedText(chain.id));
      }
      // Every device copies the paths of the racks around it: without a bound, racks nested
      // thousands deep would make a small set fill the memory.
      if (containerPath.size() > kMaxRackPathEntries || pathBytes(rackPath) > kMaxRackPathBytes ||
          pathBytes(containerPath) > kMaxRackPathBytes) {
        failure_ = "racks nested too deeply (more than " + std::to_string(kMaxRackPathEntries) + " racks and chains or " +
                   std::to_string(kMaxRackPathBytes) + " bytes of their names around one device)";
        return;
      }
    }
    deviceFrames_.push_back(std::move(*device_));
  }

  deviceFrame frame;
  Device& device = frame.device;
  device.Index = deviceCounter_++;
  device.ID = attr(attributes, "Id");
  device.Class = name;
  device.Type = name == "PluginDevice" ? "plugin" : name == "AuPluginDevice" ? "au" : "ableton";
  device.Name = deviceDisplayName(device.Class);
  device.RackPath = std::move(rackPath);
  device.ContainerPath = std::move(containerPath);
  frame.depth = 1;
  frame.position = static_cast<int64_t>(depth_) - 1;
  device_ = std::move(frame);
}

void deviceReader::startDeviceElement(std::string_view name, const XmlAttributes& attributes) {
  Device& device = device_->device;
  if (isPluginParameterElement(name) && inside("ParameterList")) {
    DeviceParameter parameter;
    parameter.Index = attr(attributes, "Id");
    parameter.Kind = pluginParameterKind(name);
    device_->parameter = std::move(parameter);
  } else if (name == "VstPluginInfo") {
    device.Type = "vst2";
  } else if (name == "Vst3PluginInfo") {
    device.Type = "vst3";
  } else if (name == "AuPluginInfo") {
    device.Type = "au";
  } else if (name == "DeviceId") {
    // A blank name identifies nothing: the device keeps the class of its element, as one
    // without a device id does, so both versions of the device still pair.
    std::string_view className = base::trimSpace(attr(attributes, "Name"));
    if (!className.empty() && device.Type == "ableton" && depth_ == static_cast<size_t>(device_->position) + 2) {
      device.Class = className;
      device.Name = deviceDisplayName(className);
    }
  }
  if (inDeviceState()) {
    device_->stateText.append('<');
    device_->stateText.append(name);
    device_->stateText.append('>');
  }
}

bool deviceReader::inDeviceState() const { return device_ && isStateElement(current()); }

void deviceReader::chars(std::string_view text) {
  if (!inDeviceState()) return;
  stateHash& state = device_->stateText;
  // White space carries no state: a set saved with other line breaks hashes the same.
  while (!text.empty()) {
    // State is mostly hex or base64 in lines: append each run of visible ASCII whole.
    size_t run = 0;
    while (run < text.size() && static_cast<unsigned char>(text[run]) > 0x20 &&
           static_cast<unsigned char>(text[run]) < 0x80) {
      ++run;
    }
    if (run > 0) {
      state.append(text.substr(0, run));
      text.remove_prefix(run);
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(text.front());
    if (c < 0x80) {
      if (!base::isSpace(c)) state.append(static_cast<char>(c));
      text.remove_prefix(1);
      continue;
    }
    base::DecodedRune rune = base::decodeRune(text);
    if (!base::isSpace(rune.rune)) state.append(text.substr(0, rune.size));
    text.remove_prefix(rune.size);
  }
}

// ---- values -----------------------------------------------------------------------------

void deviceReader::captureDeviceValue(std::string_view name, std::string_view v) {
  capturePluginPresetValue(name, v);
  Device& device = device_->device;
  if (std::optional<DeviceParameter>& parameter = device_->parameter) {
    if (name == "ParameterName") {
      parameter->Name = v;
    } else if (name == "ParameterId") {
      parameter->ID = v;
    } else if (name == "VisualIndex") {
      parameter->VisualIndex = v;
    } else if (name == "Manual" && endsWith({"ParameterValue", "Manual"})) {
      parameter->Value = v;
    }
    return;
  }
  if (name == "UserName" && depth_ == static_cast<size_t>(device_->position) + 2) device.UserName = v;
  // A blank plug-in id identifies nothing (one Live version writes one where another wrote the
  // id): it leaves an id read before in place.
  if (name == "BranchDeviceId" && !base::trimSpace(v).empty()) {
    device.PluginID = v;
    setPluginNameIfBetter(pluginNameFromDeviceID(v));
  }
  if (name == "BrowserContentPath" && device.Type != "ableton") setPluginNameIfBetter(pluginNameFromBrowserPath(v));
  if (name == "Name" &&
      (endsWith({"PluginDesc", "VstPluginInfo", "Name"}) || endsWith({"PluginDesc", "Vst3PluginInfo", "Name"}) ||
       endsWith({"PluginDesc", "AuPluginInfo", "Name"}))) {
    setPluginNameIfBetter(v);
    device_->pluginInfoNamed = true;
  }
  // The DAW names a VST2 plug-in here, not in "Name"; it is offered when the info ends.
  if (name == "PlugName" && endsWith({"PluginDesc", "VstPluginInfo", "PlugName"})) device_->legacyPluginName = v;
  if (name == "Manufacturer" && endsWith({"PluginDesc", "AuPluginInfo", "Manufacturer"})) device.Manufacturer = v;
  if (name == "Manual") {
    stockParameter stock = stockParameterPath();
    if (!stock.path.empty()) {
      DeviceParameter parameter;
      parameter.ID = std::move(stock.path);
      parameter.Kind = "manual";
      parameter.Name = std::move(stock.name);
      parameter.Value = v;
      addDeviceParameter(std::move(parameter));
    }
  }
}

void deviceReader::setPluginNameIfBetter(std::string_view name) {
  // The first usable name wins; only the class's own display name may be replaced.
  if (name.empty()) return;
  Device& device = device_->device;
  if (device.Name.empty() || device.Name == deviceDisplayName(device.Class)) device.Name = name;
}

deviceReader::stockParameter deviceReader::stockParameterPath() {
  if (!device_) return {};
  const Device& device = device_->device;
  if (device.Type != "ableton" && device.Class != "PluginDevice" && device.Class != "AuPluginDevice") return {};
  if (device_->position < 0) return {};
  const size_t position = static_cast<size_t>(device_->position);
  // The current element must lie at least two levels below the device element.
  if (depth_ < position + 3) return {};
  // Deeper elements are no parameter of the device; the bound keeps each parameter's path, and
  // the work of finding it, small however deep the set nests its elements.
  if (depth_ - position - 2 > kMaxStockParameterParts) return {};
  size_t pathBytes = 0;
  for (size_t i = position + 1; i + 1 < depth_; ++i) pathBytes += stack_[i].size() + 1;
  if (pathBytes > kMaxStockParameterPathBytes) return {};
  stockParameter out;
  // The parts joined by NUL, which no name or id in XML can hold: the key of the display name.
  std::string& key = parameterNameKey_;
  key.clear();
  auto chain = chainFrames_.begin();
  for (size_t i = position + 1; i + 1 < depth_; ++i) {
    std::string_view part = stack_[i];
    if (part == "PluginDesc" || part == "SourceContext" || part == "LastPresetRef" || part == "MpeSettings") return {};
    // Every chain of a rack stores its mixer under the same element names: the chain element
    // is named by its identity ("AudioEffectBranch:1", as in container paths), so each chain
    // keeps its own values instead of the last chain's overwriting the others.
    while (chain != chainFrames_.end() && chain->depth < static_cast<int64_t>(i + 1)) ++chain;
    if (chain != chainFrames_.end() && chain->depth == static_cast<int64_t>(i + 1)) part = chain->id;
    if (!out.path.empty()) out.path += '/';
    out.path += part;
    key += part;
    key += '\0';
  }
  if (out.path.empty() || out.path.size() > kMaxStockParameterPathBytes) return {};
  out.name = stockParameterName(key);
  return out;
}

const std::string& deviceReader::stockParameterName(const std::string& key) {
  // Sets repeat the same few parameter paths in every device of a kind: each path's words are
  // made once.
  auto found = parameterNames_.find(key);
  if (found != parameterNames_.end()) return found->second;
  std::vector<std::string> parts;
  size_t begin = 0;
  for (size_t nul = key.find('\0'); nul != std::string::npos; nul = key.find('\0', begin)) {
    parts.emplace_back(key, begin, nul - begin);
    begin = nul + 1;
  }
  return parameterNames_.emplace(key, parameterDisplayName(parts)).first->second;
}

bool deviceReader::unreliableExternalPluginParameter(const DeviceParameter& parameter) const {
  // Parameters a plug-in does not expose carry no id and a placeholder position; they differ
  // between saves of the same state.
  return device_->device.Type != "ableton" && parameter.ID == "-1" && parameter.VisualIndex == "1073741823";
}

void deviceReader::addDeviceParameter(DeviceParameter parameter) {
  if (!device_ || parameter.Value.empty()) return;
  if (unreliableExternalPluginParameter(parameter)) return;
  std::string key = parameterKey(parameter);
  if (key.empty()) return;
  std::vector<DeviceParameter>& parameters = device_->device.Parameters;
  auto [slot, added] = device_->parameterSlots.try_emplace(std::move(key), parameters.size());
  if (added) {
    parameters.push_back(std::move(parameter));
  } else {
    parameters[slot->second] = std::move(parameter);
  }
}

// ---- chains and key zones ---------------------------------------------------------------

void deviceReader::captureBranchKeyZone(std::string_view name, std::string_view v) {
  branchFrame& chain = chainFrames_.back();
  const size_t chainDepth = static_cast<size_t>(chain.depth);
  if (depth_ == chainDepth + 2) {
    if (parentIs("Name")) {
      if (name == "UserName") {
        chain.name = v;
      } else if (name == "EffectiveName" && chain.name.empty()) {
        chain.name = v;
      }
    }
    if (name == "ReceivingNote" && parentIs("BranchInfo")) {
      // A drum pad stores its note counted down from 128.
      std::optional<int64_t> n = base::parseInt64(v);
      if (n && *n >= 1 && *n <= 128) {
        chain.kind = "pad";
        chain.lowKey = chain.highKey = 128 - *n;
      }
    }
  }
  if ((name == "Min" || name == "Max") && depth_ == chainDepth + 3 && endsWith({"ZoneSettings", "KeyRange", name})) {
    std::optional<int64_t> n = base::parseInt64(v);
    if (!n || *n < 0 || *n > 127) return;
    if (name == "Min") {
      chain.lowKey = *n;
      chain.lowKeyRead = true;
    } else if (chain.lowKeyRead && *n >= chain.lowKey) {
      chain.kind = "chain";
      chain.highKey = *n;
    }
  }
}

void deviceReader::finishBranchKeyZone() {
  if (chainFrames_.empty() || chainFrames_.back().depth != static_cast<int64_t>(depth_)) return;
  branchFrame chain = std::move(chainFrames_.back());
  chainFrames_.pop_back();
  if (chain.kind.empty() || !device_ || !abletonRackDeviceClass(device_->device.Class)) return;
  std::vector<DeviceKeyZone>& zones = device_->device.KeyZones;
  if (zones.size() >= 128) return;
  DeviceKeyZone zone;
  zone.Name = base::trimSpace(chain.name);
  zone.Kind = std::move(chain.kind);
  zone.LowKey = chain.lowKey;
  zone.HighKey = chain.highKey;
  zones.push_back(std::move(zone));
}

// ---- element ends -----------------------------------------------------------------------

void deviceReader::endDeviceElement(std::string_view name) {
  if (inDeviceState()) {
    device_->stateText.append("</");
    device_->stateText.append(name);
    device_->stateText.append('>');
  }
  finishPluginInfo(name);
  if (isPluginParameterElement(name) && device_->parameter) {
    DeviceParameter parameter = std::move(*device_->parameter);
    device_->parameter.reset();
    addDeviceParameter(std::move(parameter));
  }
}

void deviceReader::finishPluginInfo(std::string_view name) {
  if (name != "VstPluginInfo" || !parentIs("PluginDesc")) return;
  // The older name counts only where the plug-in info has no name of the current form, and it
  // takes the place that name would have had among the offers.
  if (!device_->pluginInfoNamed) setPluginNameIfBetter(device_->legacyPluginName);
  device_->legacyPluginName.clear();
  device_->pluginInfoNamed = false;
}

void deviceReader::lowerDeviceDepth() {
  if (--device_->depth <= 0) finishDevice();
}

void deviceReader::finishDevice() {
  Device& device = device_->device;
  if (!device_->stateText.empty()) device.StateHash = device_->stateText.finishObjectId();
  if (!device.UserName.empty() && device.Type != "ableton") device.Name = device.UserName;
  if (track_ && !(device.Type == "ableton" && !userFacingAbletonDeviceClass(device.Class))) {
    track_->Devices.push_back(std::move(device));
  }
  if (!deviceFrames_.empty()) {
    // The enclosing rack resumes with what it had collected before this device started.
    device_ = std::move(deviceFrames_.back());
    deviceFrames_.pop_back();
  } else {
    device_.reset();
  }
}

// ---- plug-in presets --------------------------------------------------------------------

void deviceReader::capturePluginPresetValue(std::string_view name, std::string_view v) {
  if (name != "Name") return;
  const size_t position = static_cast<size_t>(device_->position);
  // The path below the device element: PluginDesc, X, Preset, Y, Name.
  if (depth_ != position + 6) return;
  if (stack_[position + 1] != "PluginDesc" || stack_[position + 3] != "Preset") return;
  std::string_view info = stack_[position + 2];
  std::string_view preset = stack_[position + 4];
  if ((info == "VstPluginInfo" && preset == "VstPreset") || (info == "Vst3PluginInfo" && preset == "Vst3Preset")) {
    Device& device = device_->device;
    device.PresetName = base::trimSpace(v);
    device.PresetSource = std::string(info) + "/" + std::string(preset);
  }
}

}  // namespace ableton
