/*
 * Builds text keys that tell devices and parameters apart, and puts a list of devices in order. A
 * device's key starts with the key of its container, then takes the class and id when the id can
 * be relied on, and otherwise falls back on plug-in id or class, index and name. Sorting goes by
 * Index and turns to these keys only on a tie.
 */
#include "internal/ableton/device_keys.h"

#include <algorithm>
#include <numeric>

#include "internal/ableton/device_names.h"
#include "internal/base/unicode.h"

namespace ableton {
namespace {

constexpr char kContainerSeparator = '\0';

}  // namespace

// The prefix keeps the sources apart: an ID of "4" gives "id:4" and a Name of "4" gives "name:4".
std::string parameterKey(const DeviceParameter& parameter) {
  if (!parameter.ID.empty() && parameter.ID != "-1") return "id:" + parameter.ID;
  if (!parameter.Index.empty()) return "index:" + parameter.Kind + ":" + parameter.Index;
  if (!parameter.Name.empty()) return "name:" + parameter.Name;
  return {};
}

bool reliableDeviceID(std::string_view id) {
  std::string_view trimmed = base::trimSpace(id);
  return !trimmed.empty() && trimmed != "0";
}

std::string deviceContainerKey(const Device& device) {
  std::string key;
  if (!device.ContainerPath.empty()) {
    key = "container:";
    for (size_t i = 0; i < device.ContainerPath.size(); ++i) {
      if (i > 0) key += kContainerSeparator;
      key += device.ContainerPath[i];
    }
    return key;
  }
  // ContainerPath entries go in as they are, but these are trimmed, and a blank one adds no
  // separator.
  bool first = true;
  for (const std::string& entry : device.RackPath) {
    std::string_view trimmed = base::trimSpace(entry);
    if (trimmed.empty()) continue;
    if (!first) key += kContainerSeparator;
    key += trimmed;
    first = false;
  }
  return key;
}

std::string deviceKey(const Device& device) {
  std::string key;
  if (!device.RackPath.empty() || !device.ContainerPath.empty()) key = deviceContainerKey(device) + "|";
  if (reliableDeviceID(device.ID)) return key + device.Class + ":" + device.ID;
  // A blank plug-in id identifies nothing: such a device orders by its class like one without.
  key += base::trimSpace(device.PluginID).empty() ? device.Class : device.PluginID;
  return key + ":" + std::to_string(device.Index) + ":" + deviceName(device);
}

void sortDevices(std::vector<Device>& devices) {
  std::vector<size_t> order(devices.size());
  std::iota(order.begin(), order.end(), size_t{0});
  const auto byIndex = [&](size_t a, size_t b) { return devices[a].Index < devices[b].Index; };
  // Equal indexes must end up side by side here, as adjacent_find compares neighbours only.
  std::stable_sort(order.begin(), order.end(), byIndex);
  // Ordering keys only break ties of Index, which the reader never makes (it numbers every
  // device of a track apart): build them only when two devices share an index.
  const bool tie = std::adjacent_find(order.begin(), order.end(), [&](size_t a, size_t b) {
                     return devices[a].Index == devices[b].Index;
                   }) != order.end();
  if (tie) {
    // Keys stand at the devices' original positions, the numbers that order holds, and must be
    // built before the devices are moved from below.
    std::vector<std::string> keys;
    keys.reserve(devices.size());
    for (const Device& device : devices) keys.push_back(deviceKey(device));
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      if (devices[a].Index != devices[b].Index) return devices[a].Index < devices[b].Index;
      return keys[a] < keys[b];
    });
  }
  std::vector<Device> sorted;
  sorted.reserve(devices.size());
  for (size_t i : order) sorted.push_back(std::move(devices[i]));
  devices = std::move(sorted);
}

std::vector<Device> sortedDevices(const std::vector<Device>& devices) {
  std::vector<Device> sorted = devices;
  sortDevices(sorted);
  return sorted;
}

}  // namespace ableton
