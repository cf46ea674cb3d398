// Identity and order of devices and parameters within a track. The keys are only compared,
// never stored or shown; their parts are kept apart by separators that cannot occur in names
// (NUL between container parts, "|" after the container, ":" between the other parts).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/ableton/model.h"

namespace ableton {

// The key of a parameter within its device: "id:<ID>" when ID is set and not "-1", else
// "index:<Kind>:<Index>" when Index is set, else "name:<Name>" when Name is set, else "".
std::string parameterKey(const DeviceParameter& parameter);

// Whether a device id can identify a device: trimmed, it is neither empty nor "0".
bool reliableDeviceID(std::string_view id);

// The identity of the rack and chain that hold the device; empty at the top of its track.
std::string deviceContainerKey(const Device& device);

// The key that orders devices of equal Index: container, then class and id when the id is
// reliable, else plug-in id (or class), index and name.
std::string deviceKey(const Device& device);

// A copy of the devices in display order: by Index, ties broken by deviceKey in byte order.
std::vector<Device> sortedDevices(const std::vector<Device>& devices);
// The same order, in place.
void sortDevices(std::vector<Device>& devices);

}  // namespace ableton
