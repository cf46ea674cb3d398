// The routing of tracks and devices, read while the set reader walks a track: the group a track
// belongs to, its delay, its input and output routings, its sends, and the sidechain source of
// a device. A layer of the set reader's state (set_reader_state.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "internal/ableton/model.h"
#include "internal/ableton/musical_context.h"
#include "internal/ableton/xml_attributes.h"

namespace ableton {

class routingReader : public musicalContextReader {
 public:
  using musicalContextReader::musicalContextReader;

 protected:
  // v: the element's "Value" attribute, "" when it has none.
  void captureRoutingElement(std::string_view name, const XmlAttributes& attributes, std::string_view v);
  void captureSidechain(std::string_view name, std::string_view v);
  void captureSend(std::string_view name, const XmlAttributes& attributes, std::string_view v);
  TrackRouting& routing();

  std::unordered_map<size_t, std::string> sendHolders_;
  // Ids of the current track's sends whose switch came from "EnabledByUser": the older
  // "Active" no longer counts for them.
  std::unordered_set<std::string> sendSwitchesRead_;
};

}  // namespace ableton
