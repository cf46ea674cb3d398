#include "plugin/flows/IdeasPoll.h"

#include "plugin/helper/HelperClient.h"

void CorvalenIdeasPoll::request() {
  if (inFlight) return;
  const auto folder = host.projectFolder();
  if (folder.isEmpty()) return;
  inFlight = true;
  host.runAsync([folder] { return CorvalenHelperClient::getIdeas(folder); },
                [this](const CorvalenHelperResult& result) {
                  inFlight = false;
                  if (host.resultIsForAnotherProject(result)) {
                    const auto facts = host.facts();
                    if (facts.helperOnline && facts.hasProjectFolder) request();
                    return;
                  }
                  show(result);
                });
}

void CorvalenIdeasPoll::followStamp(const juce::String& stamp) {
  // While a request runs the stamp stays unseen: it may have read the files before they changed,
  // and the next status answer asks again.
  if (stamp.isEmpty() || stamp == lastStamp || inFlight) return;
  lastStamp = stamp;
  request();
}
