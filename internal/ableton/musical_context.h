// The musical context of a set, read while the set reader walks it: arrangement locators, the
// groove pool, the groove each clip uses and the global groove amount. A layer of the set
// reader's state (set_reader_state.h).
#pragma once

#include <optional>
#include <string_view>

#include "internal/ableton/model.h"
#include "internal/ableton/set_reader_state.h"
#include "internal/ableton/xml_attributes.h"

namespace ableton {

class musicalContextReader : public setReaderState {
 public:
  using setReaderState::setReaderState;

 protected:
  // v: the element's "Value" attribute, "" when it has none.
  void captureMusicalContext(std::string_view name, const XmlAttributes& attributes, std::string_view v);
  void endMusicalContext(std::string_view name);

  std::optional<Locator> locator_;
  std::optional<Groove> groove_;
};

}  // namespace ableton
