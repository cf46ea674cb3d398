// Routing of tracks and devices, read while the set reader walks a track: the group a track
// belongs to, its delay, its input and output routings, its sends, and the sidechain source of
// a device.
#include "internal/ableton/routing_reader.h"

#include <string>
#include <string_view>
#include <vector>

namespace ableton {
namespace {

bool isRoutingName(std::string_view name) {
  return name == "AudioInputRouting" || name == "AudioOutputRouting" || name == "MidiInputRouting" ||
         name == "MidiOutputRouting";
}

// Sets the field of a routing target that the element names; other names change nothing.
void captureRoutingTarget(RoutingTarget& target, std::string_view name, std::string_view v) {
  if (name == "Target") {
    target.Target = v;
  } else if (name == "UpperDisplayString") {
    target.Upper = v;
  } else if (name == "LowerDisplayString") {
    target.Lower = v;
  }
}

}  // namespace

TrackRouting& routingReader::routing() {
  if (!track_->Routing) track_->Routing.emplace();
  return *track_->Routing;
}

void routingReader::captureRoutingElement(std::string_view name, const XmlAttributes& attributes, std::string_view v) {
  if (!track_ || depth_ <= trackDepth_) return;
  if (device_) {
    captureSidechain(name, v);
    return;
  }
  // The path from the track element's first child down to this element.
  const size_t first = trackDepth_;
  const size_t length = depth_ - trackDepth_;
  if (length == 1) {
    if (name == "TrackGroupId" && !v.empty()) routing().GroupID = std::string(v);
    return;
  }
  if (length == 2 && stack_[first] == "TrackDelay" && (name == "Value" || name == "IsValueSampleBased")) {
    TrackRouting& r = routing();
    if (!r.Delay) r.Delay.emplace();
    (name == "Value" ? r.Delay->Value : r.Delay->SampleBased) = v;
    return;
  }
  if (stack_[first] != "DeviceChain") return;
  if (length == 3 && isRoutingName(stack_[first + 1]) &&
      (name == "Target" || name == "UpperDisplayString" || name == "LowerDisplayString")) {
    captureRoutingTarget(routing().Routes[stack_[first + 1]], name, v);
    return;
  }
  if (length >= 4 && stack_[first + 1] == "Mixer") captureSend(name, attributes, v);
}

void routingReader::captureSidechain(std::string_view name, std::string_view v) {
  // Only the device's own sidechain, right below the device element, is read.
  const size_t position = static_cast<size_t>(device_->position);
  if (depth_ < position + 4 || stack_[position + 1] != "SideChain") return;
  const size_t length = depth_ - position - 1;
  Device& device = device_->device;
  if (length == 3 && stack_[position + 2] == "OnOff" && name == "Manual") {
    if (!device.Sidechain) device.Sidechain.emplace();
    device.Sidechain->Enabled = v;
  } else if (length == 4 && stack_[position + 2] == "RoutedInput" && stack_[position + 3] == "Routable") {
    if (!device.Sidechain) device.Sidechain.emplace();
    captureRoutingTarget(device.Sidechain->Route, name, v);
  }
}

void routingReader::captureSend(std::string_view name, const XmlAttributes& attributes, std::string_view v) {
  // The rest of the path after DeviceChain, Mixer: sends sit below "Sends", below
  // "SendsListWrapper", or below both.
  size_t i = trackDepth_ + 2;
  bool droppedWrapper = false;
  if (stack_[i] == "SendsListWrapper") {
    ++i;
    droppedWrapper = true;
  }
  if (i < depth_ && stack_[i] == "Sends") {
    ++i;
  } else if (!droppedWrapper) {
    return;
  }
  if (i >= depth_) return;
  const size_t rest = depth_ - i;
  if (rest == 1) {
    if (name == "TrackSendHolder" || name == "SendHolder" || name == "Send") {
      sendHolders_[depth_] = attr(attributes, "Id");
    }
    return;
  }
  // The holder is the first element of the rest; its depth is its index plus one.
  auto holder = sendHolders_.find(i + 1);
  if (holder == sendHolders_.end() || holder->second.empty()) return;
  const bool amount =
      name == "Manual" && ((rest == 3 && stack_[i + 1] == "Send") || (rest == 2 && stack_[i] == "Send"));
  // Sets of earlier Live versions call the switch "Active"; an "EnabledByUser" of the send wins.
  const bool current = name == "EnabledByUser";
  const bool enabled = (current || name == "Active") && rest == 2;
  if (!amount && !enabled) return;
  if (enabled && !current && sendSwitchesRead_.contains(holder->second)) return;
  std::vector<TrackSend>& sends = routing().Sends;
  TrackSend* send = nullptr;
  for (TrackSend& s : sends) {
    if (s.ID == holder->second) {
      send = &s;
      break;
    }
  }
  if (send == nullptr) {
    sends.emplace_back();
    send = &sends.back();
    send->ID = holder->second;
  }
  (amount ? send->Value : send->Enabled) = v;
  if (enabled && current) sendSwitchesRead_.insert(send->ID);
}

}  // namespace ableton
