// Helpers of the device reader that name plug-ins and racks from what a set stores. The walk
// itself (device starts, parameters, chains and key zones, state hashes) lives in
// device_reader.cpp as part of the set reader's state (set_reader_state.h).
#pragma once

#include <string>
#include <string_view>

#include "internal/ableton/model.h"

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

}  // namespace ableton
