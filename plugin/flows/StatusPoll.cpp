/*
 * Fetches a folder's status together with its idea stamp in one polled job, and passes the result
 * on only if the window still shows that folder.
 */
#include "plugin/flows/StatusPoll.h"

#include "plugin/helper/HelperClient.h"
#include "plugin/helper/HelperIdeas.h"
#include "plugin/runtime/SameFolder.h"

void CorvalenStatusPoll::request() {
  if (inFlight) return;
  const auto folder = host.projectFolder();
  if (folder.isEmpty()) return;
  inFlight = true;
  host.runPoll(
      "status:" + folder, 2800,
      [folder] {
        auto result = CorvalenHelperClient::getStatus(folder);
        result.ideasStamp = ideasStamp(folder);
        return result;
      },
      [this, folder](const CorvalenHelperResult& result) {
        // Cleared before the folder test, because the repeated request() would otherwise return at
        // once.
        inFlight = false;
        if (!pelmo::sameFolder(host.projectFolder(), folder)) {
          if (host.facts().hasProjectFolder) request();
          return;
        }
        show(result);
      });
}
