/*
 * Opens a project document through the system opener after a delay, either on the caller's thread
 * or on a detached one. A process-wide count of background opens lets waitForAbletonProjectOpens
 * hold on until they are done.
 */
#include "cmd/tamsel/project/open_document.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "cmd/tamsel/platform/opener.h"
#include "internal/base/quote.h"

namespace tamsel {

namespace {

struct PendingOpens {
  std::mutex mu;
  std::condition_variable changed;
  int running = 0;
};

PendingOpens& pendingOpens() {
  static PendingOpens pending;
  return pending;
}

}  // namespace

base::Error openAbletonProject(const std::string& documentPath, std::chrono::milliseconds delay,
                               const DocumentRecheck& recheck) {
  std::this_thread::sleep_for(delay);
  if (!recheck) return platform::systemOpener().openDocument(documentPath);
  // Runs after the delay, so it judges the file as it is just before opening; the path it returns
  // is the one opened.
  auto checked = recheck(documentPath);
  if (!checked.ok()) return checked.error();
  return platform::systemOpener().openDocument(*checked);
}

void startOpeningAbletonProject(std::string documentPath, std::function<void(const base::Error&)> onFailure,
                                DocumentRecheck recheck, std::chrono::milliseconds delay) {
  PendingOpens& pending = pendingOpens();
  {
    // Counted before the thread starts, so a wait begun right after this call cannot see zero too
    // early.
    std::lock_guard<std::mutex> lock(pending.mu);
    ++pending.running;
  }
  std::thread([documentPath = std::move(documentPath), onFailure = std::move(onFailure), recheck = std::move(recheck),
               delay, &pending] {
    base::Error err = openAbletonProject(documentPath, delay, recheck);
    if (err) {
      std::string line = "Pelmo could not open project document " + base::quote(documentPath) + ": " + base::escapeControls(err.message()) + "\n";
      std::fputs(line.c_str(), stderr);
      if (onFailure) onFailure(err);
    }
    // Lowered only after onFailure has returned, so a finished wait means failures were reported
    // too.
    std::lock_guard<std::mutex> lock(pending.mu);
    --pending.running;
    pending.changed.notify_all();
  }).detach();
}

// True at once when nothing is running; false when the limit passes, with the opens left running.
bool waitForAbletonProjectOpens(std::chrono::milliseconds limit) {
  PendingOpens& pending = pendingOpens();
  std::unique_lock<std::mutex> lock(pending.mu);
  return pending.changed.wait_for(lock, limit, [&] { return pending.running == 0; });
}

}  // namespace tamsel
