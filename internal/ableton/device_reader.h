// The device reader: recognises the devices of each track while the set reader walks the set
// (device starts, parameters, chains and key zones, state hashes), a layer of the set reader's
// state (set_reader_state.h); and the helpers that name plug-ins and racks from what a set
// stores.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/ableton/model.h"
#include "internal/ableton/routing_reader.h"
#include "internal/ableton/set_reader_state.h"
#include "internal/ableton/xml_attributes.h"

namespace ableton {

// The plug-in name carried in a device id's query ("...?n=Serum&..."): the trimmed value of
// "n"; empty when there is no "?", the query does not parse, or "n" is missing.
std::string pluginNameFromDeviceID(std::string_view deviceID);

// The plug-in name at the end of a browser content path ("query:Plugins#VST3:Xfer:Serum"
// gives "Serum"): the text after the first "#", unescaped, after its last ":", trimmed; empty
// when there is no "#".
std::string pluginNameFromBrowserPath(std::string_view browserPath);

// The parameter kind of a plug-in parameter element: "enum", "float", or the name without
// "Plugin" in front and "Parameter" behind.
std::string pluginParameterKind(std::string_view elementName);

// The DAW's own rack classes, whose chains hold further devices.
bool abletonRackDeviceClass(std::string_view className);

// False for the DAW's internal devices that are no device to the user (a chain's mixer, the
// project's own device, or a device without class).
bool userFacingAbletonDeviceClass(std::string_view className);

class deviceReader : public routingReader {
 public:
  using routingReader::routingReader;

  // Character data between tags: the opaque state of the device being read.
  void chars(std::string_view text);

 protected:
  void startChainFrame(std::string_view name, const XmlAttributes& attributes);
  void startDevice(std::string_view name, const XmlAttributes& attributes);
  void startDeviceElement(std::string_view name, const XmlAttributes& attributes);
  bool inDeviceState() const;
  void captureDeviceValue(std::string_view name, std::string_view v);
  void setPluginNameIfBetter(std::string_view name);
  void addDeviceParameter(DeviceParameter parameter);
  bool unreliableExternalPluginParameter(const DeviceParameter& parameter) const;
  // The element path of a stock parameter below the current device and its display name;
  // empty when the current element is no stock parameter.
  struct stockParameter {
    std::string path;
    std::string name;
  };
  stockParameter stockParameterPath();
  // The display name of a stock parameter, by its parts joined by NUL.
  const std::string& stockParameterName(const std::string& key);
  void captureBranchKeyZone(std::string_view name, std::string_view v);
  void endDeviceElement(std::string_view name);
  void lowerDeviceDepth();
  void finishDevice();
  void finishBranchKeyZone();
  void finishPluginInfo(std::string_view name);
  void capturePluginPresetValue(std::string_view name, std::string_view v);

  int64_t deviceCounter_ = 0;
  std::vector<deviceFrame> deviceFrames_;
  std::vector<branchFrame> chainFrames_;

  // Display names of stock parameters by their parts (see stockParameterName), and the key
  // being built.
  std::unordered_map<std::string, std::string> parameterNames_;
  std::string parameterNameKey_;
};

}  // namespace ableton
