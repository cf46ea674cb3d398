/*
 * Holds the current account result for the window and updates it from two sources: a display file
 * on disk and HTTP requests to the helper. Requests go through a work queue that the timer drains;
 * finish() merges an answer with the file, and publish() stores the result and tells the
 * listeners. A generation number drops answers that arrive after a newer request, a give-up or a
 * shutdown. After shutdown() no request starts until rearm().
 */
#include "plugin/account/AccountSession.h"

#include <sys/stat.h>

#include <algorithm>

#include "internal/base/support_paths.h"
#include "plugin/account/AccountReplies.h"
#include "plugin/helper/HelperClient.h"
#include "plugin/helper/HelperReplies.h"
#include "plugin/helper/HelperTransport.h"
#include "plugin/helper/StoreFileRead.h"
#include "plugin/runtime/HostShutdown.h"
#include "plugin/runtime/ThreadPoolStop.h"

namespace {

// Least time between the start of one request and a refresh that starts another; it also paces the
// sign-in poll.
constexpr uint32_t refreshIntervalMs = 3000;
constexpr uint32_t displayRereadMs = 5000;
// Sign-out passes the largest route timeout, 7000 ms, which leaves 1000 ms before the timer gives
// up.
constexpr uint32_t giveUpMs = 8000;
constexpr uint32_t rememberedAfterMs = 15000;
constexpr int shutdownBudgetMs = 2000;
constexpr int64_t maxDisplayBytes = 65536;

// Sets the name and the parsed state together so the two cannot disagree; the other fields pass
// through.
CorvalenHelperResult withState(CorvalenHelperResult result, const char* name) {
  result.accountStateName = name;
  result.accountState = corvalenStateDetail::parseState(accountStateNames, result.accountStateName);
  return result;
}

CorvalenHelperResult checkingResult() { return withState({}, "checking"); }

// A picture address alone is no identity, because it cannot tell which account is meant.
bool hasIdentity(const CorvalenHelperResult& result) {
  return result.displayName.isNotEmpty() || result.username.isNotEmpty() || result.primaryEmail.isNotEmpty();
}

// States the helper decided for good; a request that got no answer does not undo them.
bool isDefinitive(AccountState state) {
  return state == AccountState::local_only || state == AccountState::signed_out ||
         state == AccountState::auth_expired || state == AccountState::revoked || state == AccountState::error;
}

// States in which no picture of the last account may stay on screen.
bool clearsAvatar(AccountState state) {
  // offline, error, checking and remembered are left out, so a lost helper does not take the
  // picture away.
  return state == AccountState::connecting || state == AccountState::local_only ||
         state == AccountState::signed_out || state == AccountState::signing_out ||
         state == AccountState::auth_expired || state == AccountState::revoked;
}

void copyIdentity(CorvalenHelperResult& to, const CorvalenHelperResult& from) {
  to.displayName = from.displayName;
  to.username = from.username;
  to.primaryEmail = from.primaryEmail;
  to.avatarUrl = from.avatarUrl;
}

// One account route through the bounded read, read by the account reply rules.
CorvalenHelperResult accountRoute(const juce::String& method, const juce::String& path, const juce::String& loginId,
                                  int timeoutMs, const juce::String& postBody = "{}") {
  juce::URL url(corvalenHelperBaseURL() + path);
  juce::String headers;
  if (method == "POST") {
    url = url.withPOSTData(postBody);
    headers = "Content-Type: application/json\r\n";
  } else if (loginId.isNotEmpty()) {
    // Only a GET carries the login id, as the "state" parameter of the poll; a POST has just its
    // body.
    url = url.withParameter("state", loginId);
  }
  // Only a helper that proved it holds the token may tell who is signed in or hand out a
  // sign-in link: a program that took the port could show a false identity and its own page.
  const auto sent = corvalenFetchFromProvenHelper(url, method, headers, timeoutMs, true);
  if (!sent.sent) {
    // Status 0 makes finish() treat the refusal as offline. The refusal's own text replaces the
    // general "Pelmo is unavailable" in both messages.
    auto refused = parseAccountResponse({}, 0);
    refused.message = sent.refusal.message;
    refused.accountMessage = sent.refusal.message;
    return refused;
  }
  return parseAccountResponse(sent.reply, sent.httpStatus);
}

// Tells whether the display file changed without reading it. The inode is included because a file
// swapped in by a rename can have the same size and time.
struct DisplayStamp {
  uint64_t modifiedMs = 0, size = 0, inode = 0;
  bool operator==(const DisplayStamp&) const = default;
};

DisplayStamp stampOf(const juce::File& file) {
  DisplayStamp stamp;
  struct stat info {};
  // A missing file gives the all-zero stamp, so its appearing or vanishing counts as a change.
  if (file.getFullPathName().isEmpty() || ::stat(file.getFullPathName().toRawUTF8(), &info) != 0) return stamp;
#if defined(__APPLE__)
  const auto& modified = info.st_mtimespec;
#else
  const auto& modified = info.st_mtim;
#endif
  // Whole milliseconds: 12 s and 345678901 ns become 12345.
  stamp.modifiedMs = uint64_t(modified.tv_sec) * 1000 + uint64_t(modified.tv_nsec) / 1000000;
  stamp.size = uint64_t(info.st_size);
  stamp.inode = uint64_t(info.st_ino);
  return stamp;
}

}  // namespace

// Reads the display file's text. The state "checking" means that the file says nothing usable, and
// finish() relies on this to ignore it. Otherwise the result is a definitive state without
// identity, or "remembered" with one.
CorvalenHelperResult displayState(const juce::String& text) {
  auto result = checkingResult();
  const auto parsed = corvalenParseStoreJSON(text);
  auto* object = parsed.getDynamicObject();
  // A missing schemaVersion converts to 0 and is refused like a wrong one.
  if (object == nullptr || int(object->getProperty("schemaVersion")) != 1) return result;
  if (textProperty(object, "appUrl") != avatarAppURL()) return result;
  const auto state = corvalenStateDetail::parseState(accountStateNames, textProperty(object, "state"));
  // The enum value is the index into accountStateNames, so the table must keep the enum's order.
  if (isDefinitive(state)) return withState(result, accountStateNames[int(state)].name);
  if (state != AccountState::remembered) return result;
  if (auto* account = object->getProperty("account").getDynamicObject()) {
    result.displayName = textProperty(account, "displayName");
    result.username = textProperty(account, "username");
    result.primaryEmail = textProperty(account, "primaryEmail");
    result.avatarUrl = textProperty(account, "avatarUrl");
  }
  // "remembered" needs somebody to show; without a name, user name or e-mail address the state
  // stays "checking".
  return hasIdentity(result) ? withState(result, "remembered") : result;
}

std::shared_ptr<CorvalenAccountSession> CorvalenAccountSession::shared() {
  // Never released: pool threads and the shutdown callback may still look for the session
  // while the process ends.
  static auto* holder = new std::shared_ptr<CorvalenAccountSession>([] {
    auto session = std::make_shared<CorvalenAccountSession>(
        juce::File(juce::String::fromUTF8(base::pelmoSupportFilePath("account-display.json").c_str())));
    session->readDisplay();
    std::weak_ptr<CorvalenAccountSession> weak = session;
    corvalenOnHostWillTerminate([weak] {
      // At a module unload (the host keeps running) our threads must end before the code goes.
      if (auto alive = weak.lock()) alive->shutdown(!corvalenHostIsTerminating());
    });
    return session;
  }());
  // Stands outside the static initializer, so it runs on each call and not only on the first.
  armHooks();
  return *holder;
}

CorvalenAccountSession::CorvalenAccountSession(juce::File displayFileToRead, Clock clockToUse)
    : displayFile(std::move(displayFileToRead)),
      clock(clockToUse ? std::move(clockToUse) : Clock([] { return juce::Time::getMillisecondCounter(); })),
      current(checkingResult()) {
  // Without a display file, the avatar cache gets an empty path too; otherwise its file lies in
  // the same folder.
  const auto avatarFile = displayFile.getFullPathName().isEmpty() ? juce::File()
                                                                   : displayFile.getSiblingFile("account-avatar.json");
  avatar = std::make_shared<CorvalenAccountAvatarCache>(avatarFile, clock);
}

CorvalenAccountSession::~CorvalenAccountSession() {
  stopTimer();
  workQueue.shutdown(-1);
}

// Returns the file's text, from the cache while the stamp is unchanged and the last read is less
// than 5000 ms old. The age limit picks up a rewrite that the stamp does not show. `force` skips
// the cache.
juce::String CorvalenAccountSession::displayContents(bool force) {
  const auto stamp = stampOf(displayFile);
  const DisplayStamp stored{displayModifiedMs, displaySize, displayInode};
  const auto now = clock();
  if (!force && displayCacheValid && stamp == stored && now - displayReadAtMs < displayRereadMs) {
    return cachedDisplayText;
  }
  // The stamp was taken before the read. If the file is rewritten in between, the older stamp is
  // stored and the next call reads again.
  displayModifiedMs = stamp.modifiedMs;
  displaySize = stamp.size;
  displayInode = stamp.inode;
  displayReadAtMs = now;
  displayCacheValid = true;
  juce::String text;
  if (displayFile.getFullPathName().isNotEmpty()) {
    // Read on the message thread: a pipe or a link put in the file's place must not block or lead it.
    const auto read = corvalenReadStoreFile(displayFile, size_t(maxDisplayBytes));
    // A file that could not be read counts as empty text, and that is cached as well.
    if (read.outcome == CorvalenStoreFileRead::Outcome::read) text = read.text;
  }
  cachedDisplayText = text;
  return text;
}

void CorvalenAccountSession::readDisplay() {
  // During sign-in and sign-out the file may still describe the previous state, so it must not
  // replace the one on screen.
  if (displayFile.getFullPathName().isEmpty() || current.accountState == AccountState::connecting ||
      current.accountState == AccountState::signing_out) {
    return;
  }
  const auto text = displayContents(false);
  // Only a changed text is published; otherwise an unchanged file would overwrite what a request
  // has found out since.
  if (text == appliedDisplayText) return;
  appliedDisplayText = text;
  publish(displayState(text));
}

// Starts work and makes it the only request whose answer counts. signIn() and signOut() call this
// even while a refresh is running; the raised generation then discards the refresh's answer.
void CorvalenAccountSession::request(Work work, Callback callback) {
  if (terminated) return;
  requestInFlight = true;
  requestStartedMs = clock();
  const auto generation = ++requestGeneration;
  std::weak_ptr<CorvalenAccountSession> weak = weak_from_this();
  // The display text at the start travels along so that finish() can tell whether the file changed
  // meanwhile. The weak pointer turns a completion into a no-op once the session is gone.
  auto finishWith = [weak, generation, displayText = appliedDisplayText,
                     callback = std::move(callback)](CorvalenHelperResult result) {
    return [weak, generation, displayText, callback, result = std::move(result)] {
      if (auto session = weak.lock()) session->finish(result, generation, displayText, callback);
    };
  };
  startTimer(100);
  workQueue.submit(
      [finishWith, work = std::move(work)]() -> CorvalenAccountWorkQueue::Completion {
        return finishWith(work ? work() : CorvalenHelperResult());
      },
      finishWith(CorvalenHelperResult()));
}

void CorvalenAccountSession::finish(CorvalenHelperResult result, uint64_t generation,
                                    const juce::String& displayTextAtStart, const Callback& callback) {
  // A superseded request ends here without a publish, and its callback is not called.
  if (generation != requestGeneration) return;
  requestInFlight = false;

  // No usable answer: the helper is away, not the account. Keep the identity on screen.
  if (result.accountStateName.isEmpty() || result.accountState == AccountState::offline || result.httpStatus == 0 ||
      result.httpStatus >= 500) {
    // A 503 that names "connected" still becomes offline, while a 401 is an answer and keeps its
    // state.
    result = withState(std::move(result), "offline");
    if (hasIdentity(current) && !hasIdentity(result)) copyIdentity(result, current);
  }
  if (result.accountState == AccountState::connected) lastConnectedMs = clock();

  bool merged = false;
  if (displayFile.getFullPathName().isNotEmpty()) {
    // Forced, because the cached text could predate a rewrite made during the request.
    const auto text = displayContents(true);
    // Marked as applied, so the next readDisplay() does not publish this same text over the merged
    // result.
    appliedDisplayText = text;
    const auto display = displayState(text);
    // The helper rewrote the file while the request ran: the file is the newer word.
    if (text != displayTextAtStart && display.accountState != AccountState::checking) {
      if (result.accountState == AccountState::connected) {
        // For the same account, only the display name and picture come from the file and the state
        // stays connected. If the file names another account or a definitive state, it replaces
        // the answer.
        if (display.accountState == AccountState::remembered && display.username == result.username &&
            display.primaryEmail == result.primaryEmail) {
          result.displayName = display.displayName;
          result.avatarUrl = display.avatarUrl;
        } else {
          result = display;
        }
      } else if (result.accountState == AccountState::offline) {
        if (display.accountState == AccountState::remembered) {
          // The file knows who was signed in but not whether the helper is reachable, so the state
          // stays offline with the file's identity.
          copyIdentity(result, display);
          result.ok = false;
        } else {
          result = display;
        }
      }
      merged = true;
    }
  }
  // Without newer word from the file, a failed request leaves, say, signed_out in place. After a
  // merge this must not happen, or the old state would hide what the file just said.
  if (!merged && result.accountState == AccountState::offline && isDefinitive(current.accountState)) result = current;
  publish(result);
  // Passes `current` and not `result`, since a listener may have changed the state during
  // publish().
  if (callback) callback(current);
}

void CorvalenAccountSession::refresh(bool) {
  if (terminated) return;
  readDisplay();
  if (requestInFlight || current.accountState == AccountState::signing_out) return;
  // Zero means that no request has started yet, so the first refresh is not held back.
  if (requestStartedMs != 0 && clock() - requestStartedMs < refreshIntervalMs) return;
  // Polling needs the login id from the start reply; without one the plain status is asked for.
  if (current.accountState == AccountState::connecting && current.loginId.isNotEmpty()) {
    request([loginId = current.loginId] { return accountRoute("GET", "/account/login/poll", loginId, 3000); }, {});
  } else {
    request([] { return accountRoute("GET", "/account/status", {}, 3000); }, {});
  }
}

// Returns false when nothing was started. "connecting" is published before the request, so a
// second call is refused at once and the window shows progress without waiting for the helper.
bool CorvalenAccountSession::signIn(Callback callback, const juce::String& daw) {
  if (terminated || current.accountState == AccountState::connecting ||
      current.accountState == AccountState::signing_out) {
    return false;
  }
  auto starting = withState({}, "connecting");
  starting.accountMessage = "Preparing browser sign-in.";
  publish(starting);
  // The window's DAW, which the pages the browser comes back to name.
  auto* body = new juce::DynamicObject();
  if (daw.isNotEmpty()) body->setProperty("daw", daw);
  // The var takes over the reference-counted object, so `body` needs no delete.
  const auto text = juce::JSON::toString(juce::var(body), true);
  request([text] { return accountRoute("POST", "/account/login/start", {}, 5000, text); }, std::move(callback));
  return true;
}

// Unlike signIn(), this is allowed while connecting; the new request then makes the pending
// sign-in answer void.
bool CorvalenAccountSession::signOut(Callback callback) {
  if (terminated || current.accountState == AccountState::signing_out) return false;
  publish(withState({}, "signing_out"));
  request([] { return accountRoute("POST", "/account/signout", {}, 7000); }, std::move(callback));
  return true;
}

// May publish, and so call listeners, before it returns. The reference is to `current`, whose
// content changes with the next publish.
const CorvalenHelperResult& CorvalenAccountSession::snapshot() {
  readDisplay();
  // "connected" must be confirmed again within 15000 ms, which is room for about five refreshes at
  // 3000 ms; after that the account is only remembered.
  if (current.accountState == AccountState::connected && clock() - lastConnectedMs >= rememberedAfterMs) {
    auto remembered = withState(current, "remembered");
    remembered.ok = false;
    publish(remembered);
  }
  return current;
}

void CorvalenAccountSession::timerCallback() {
  // Drained before the time check, so an answer that is already waiting is used and not given up.
  workQueue.drain();
  if (!requestInFlight) {
    // After a give-up the timer runs on until the queue is idle, so that late completions are
    // still collected.
    if (workQueue.idle()) stopTimer();
    return;
  }
  readDisplay();
  if (clock() - requestStartedMs < giveUpMs) return;
  // From here a late answer no longer matches and finish() drops it.
  ++requestGeneration;
  requestInFlight = false;
  if (isDefinitive(current.accountState)) return;
  // Starts from `current`, so the identity stays on screen; the login id and link go because this
  // sign-in attempt is over.
  auto silent = withState(current, "offline");
  silent.ok = false;
  silent.accountMessage = "Pelmo did not respond. Try again.";
  silent.loginId = {};
  silent.browserUrl = {};
  publish(silent);
}

void CorvalenAccountSession::publish(CorvalenHelperResult result) {
  // Compared before `current` is replaced. A new display name alone keeps the picture; another
  // user name or e-mail address means another account.
  const bool identityChanged = hasIdentity(current) && hasIdentity(result) &&
                               (current.username != result.username || current.primaryEmail != result.primaryEmail);
  if (clearsAvatar(result.accountState) || identityChanged) avatar->clear();
  current = std::move(result);
  // Iterates over a copy because a callback may add or remove listeners. One added in this round
  // is first called at the next publish.
  const auto snapshotOfListeners = listeners;
  for (const auto& [id, callback] : snapshotOfListeners) {
    // A listener removed by an earlier one in this round is not called.
    if (listeners.count(id) != 0 && callback) callback(current);
  }
}

uint64_t CorvalenAccountSession::addListener(Callback callback) {
  // Ids only count up, so a removed listener's id is not given to a later one.
  listeners[++nextListenerId] = std::move(callback);
  return nextListenerId;
}

void CorvalenAccountSession::removeListener(uint64_t id) { listeners.erase(id); }

// Closes the session to new requests before it waits for the pools, and the raised generation
// voids the running one. `endThreads` additionally ends the threads within the same deadline.
void CorvalenAccountSession::shutdown(bool endThreads) {
  terminated = true;
  stopTimer();
  ++requestGeneration;
  requestInFlight = false;
  // rearm() does not bring the listeners back; they must be added again.
  listeners.clear();
  // One budget for both pools: the host waits for us at most about 2000 ms.
  const double deadline = corvalenMillisecondCounter() + shutdownBudgetMs;
  // Worked out anew at each call: if the avatar cache takes 1500 ms, the queue gets 500. It never
  // goes below 0.
  const auto remaining = [deadline] { return std::max(0, int(deadline - corvalenMillisecondCounter())); };
  avatar->shutdown(remaining());
  workQueue.shutdown(remaining());
  if (endThreads) {
    avatar->endThreads(deadline);
    workQueue.endThreads(deadline);
  }
}

// Makes a shut-down session usable again from a fresh "checking" state; does nothing on a live
// one.
void CorvalenAccountSession::rearm() {
  if (!terminated) return;
  requestInFlight = false;
  terminated = false;
  requestStartedMs = 0;
  lastConnectedMs = 0;
  // Both texts and the valid flag are reset so that readDisplay() below reads the file anew and
  // publishes it even if it has not changed.
  cachedDisplayText = {};
  appliedDisplayText = {};
  displayCacheValid = false;
  current = checkingResult();
  if (avatar->isShutDown()) avatar->rearm();
  readDisplay();
}
