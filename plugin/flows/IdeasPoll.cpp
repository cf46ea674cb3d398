#include "plugin/flows/IdeasPoll.h"

#include "plugin/helper/HelperClient.h"
#include "plugin/helper/HelperIdeas.h"

void CorvalenIdeasPoll::request() {
  if (inFlight) return;
  const auto folder = host.projectFolder();
  if (folder.isEmpty()) return;
  inFlight = true;
  host.runAsync(
      [folder] {
        // Read before the list: files that change meanwhile leave a stamp the next status differs from.
        const auto stamp = ideasStamp(folder);
        auto result = CorvalenHelperClient::getIdeas(folder);
        result.ideasStamp = stamp;
        return result;
      },
      [this](const CorvalenHelperResult& result) {
        inFlight = false;
        if (host.resultIsForAnotherProject(result)) {
          const auto facts = host.facts();
          if (facts.helperOnline && facts.hasProjectFolder) request();
          return;
        }
        listedStamp = result.ideasStamp;
        show(result);
      });
}

void CorvalenIdeasPoll::followStamp(const juce::String& stamp) {
  // Before a first list there is nothing to follow (the window asks while its list is empty); a
  // request running now carries its own stamp.
  if (stamp.isEmpty() || listedStamp.isEmpty() || stamp == listedStamp || inFlight) return;
  request();
}
