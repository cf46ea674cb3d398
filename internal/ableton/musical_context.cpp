// Musical context of a set, read while the set reader walks it: arrangement locators, the
// groove pool, the groove each clip uses and the global groove amount.
#include "internal/ableton/musical_context.h"

#include <string>
#include <string_view>
#include <utility>

namespace ableton {

// An element's opening creates the pending locator or groove, its child elements fill it, and
// endMusicalContext moves it into the manifest. The calls must therefore follow document order.
void musicalContextReader::captureMusicalContext(std::string_view name, const XmlAttributes& attributes,
                                                 std::string_view v) {
  // The path needs both nested Locators elements, so a Locator elsewhere in the document starts no
  // record and its children are ignored.
  if (name == "Locator" && endsWith({"LiveSet", "Locators", "Locators", "Locator"})) {
    locator_.emplace();
    locator_->ID = attr(attributes, "Id");
  }
  if (locator_ && parentIs("Locator")) {
    if (name == "Name") {
      locator_->Name = v;
    } else if (name == "Time") {
      locator_->Time = v;
    }
  }
  if (name == "Groove" && endsWith({"LiveSet", "GroovePool", "Grooves", "Groove"})) {
    groove_.emplace();
    groove_->ID = attr(attributes, "Id");
  }
  if (groove_ && parentIs("Groove")) {
    if (name == "Name") {
      groove_->Name = v;
    } else if (name == "Grid") {
      groove_->Grid = v;
    } else if (name == "QuantizationAmount") {
      groove_->QuantizationAmount = v;
    } else if (name == "TimingAmount") {
      groove_->TimingAmount = v;
    } else if (name == "RandomAmount") {
      groove_->RandomAmount = v;
    } else if (name == "VelocityAmount") {
      groove_->VelocityAmount = v;
    }
  }
  if (name == "GrooveId" && clip_ && parentIs("GrooveSettings")) clip_->GrooveID = v;
  // The track that holds the global amount may be named MainTrack or MasterTrack, so both paths
  // are accepted.
  if (name == "Manual" && (endsWith({"MainTrack", "DeviceChain", "Mixer", "GlobalGrooveAmount", "Manual"}) ||
                           endsWith({"MasterTrack", "DeviceChain", "Mixer", "GlobalGrooveAmount", "Manual"}))) {
    manifest_.GlobalGrooveAmount = v;
  }
}

void musicalContextReader::endMusicalContext(std::string_view name) {
  // A closing Locator that never matched the path finds nothing pending and adds nothing. The
  // reset is needed because an optional stays engaged after its value is moved out, and a later
  // stray element would then add an empty record.
  if (name == "Locator" && locator_) {
    manifest_.Locators.push_back(std::move(*locator_));
    locator_.reset();
  } else if (name == "Groove" && groove_) {
    manifest_.Grooves.push_back(std::move(*groove_));
    groove_.reset();
  }
}

}  // namespace ableton
