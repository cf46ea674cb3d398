// The typed client of the helper API: each operation sends one request through the transport
// and turns the reply into a CorvalenHelperResult. Safe on any worker thread; never throws.
#pragma once

#include "plugin/HelperResult.h"

// The API version this plug-in speaks; a helper reporting another one is asked to restart.
inline constexpr const char* corvalenHelperApiVersion = "0.21.0-beta.1";

class CorvalenHelperClient {
 public:
  // GET /health (700 ms): ok only for a JSON object without "error", a 2xx status, "ok" true
  // and the expected "helperApiVersion".
  static CorvalenHelperResult checkHealth();

  // POST /ableton/open-project (5000 ms): asks the helper to open another project folder in
  // Ableton Live. `currentProjectRoot` and `idea` may be empty (they are still sent). On success
  // `projectRoot` is the folder the helper opens.
  static CorvalenHelperResult openAbletonProject(const juce::String& currentProjectRoot,
                                                 const juce::String& targetProjectRoot, const juce::String& idea);
};
