// The account session against a loopback stub of the helper's account routes, with the display
// file in a temporary support folder and a clock the tests move.
#include "plugin/account/AccountSession.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <thread>

#include "internal/base/support_paths.h"
#include "internal/testing/own_process.h"
#include "plugin/account/AccountAvatarCache.h"
#include "plugin/account/AvatarLoader.h"
#include "plugin/helper/HelperTransport.h"
#include "plugin/testing/HealthProof.h"
#include "plugin/testing/MessageLoop.h"
#include "plugin/testing/StubHelperServer.h"
#include "plugin/testing/WaitUntil.h"

namespace {

using pelmo_testing::pumpUntil;
using pelmo_testing::StubHelperServer;
using pelmo_testing::StubReply;
using pelmo_testing::StubRequest;

// SetUp puts this in PELMO_APP_URL and displayText writes it as appUrl by default, so a file
// matches unless a test passes another origin. It has no trailing slash because a file whose
// appUrl ends in one gives "checking".
const char* origin = "https://svc.test";

juce::String displayText(const juce::String& state, const juce::String& account = {},
                         const juce::String& appUrl = origin) {
  juce::String text = "{\"schemaVersion\":1,\"appUrl\":\"" + appUrl + "\",\"state\":\"" + state + "\"";
  if (account.isNotEmpty()) text << ",\"account\":" << account;
  return text + "}";
}

// Raw JSON text rather than a parsed value, so it can go into a display file and be spliced into a
// helper reply alike.
const char* ada = R"({"displayName":"Ada","username":"ada","primaryEmail":"ada@example.com","avatarUrl":"https://img.test/ada.png"})";

TEST(DisplayStateTest, FileTextsByTheTable) {
  ::setenv("PELMO_APP_URL", " https://svc.test/ ", 1);
  struct Case {
    const char* name;
    juce::String text;
    const char* state;
    const char* username;
    const char* avatarUrl;
  };
  // An identity needs more than a picture: the row with only an avatarUrl stays "checking" but
  // still passes the address on. A revoked file drops the account it carries, so that row gives
  // `ada` and expects empty fields.
  const Case cases[] = {
      {"remembered with identity", displayText("remembered", ada), "remembered", "ada", "https://img.test/ada.png"},
      {"remembered with only a picture", displayText("remembered", R"({"avatarUrl":"https://img.test/x.png"})"),
       "checking", "", "https://img.test/x.png"},
      {"signed out", displayText("signed_out"), "signed_out", "", ""},
      {"revoked", displayText("revoked", ada), "revoked", "", ""},
      {"local only", displayText("local_only"), "local_only", "", ""},
      {"connected is not trusted from a file", displayText("connected", ada), "checking", "", ""},
      {"offline", displayText("offline"), "checking", "", ""},
      {"other origin", displayText("signed_out", {}, "https://other.test"), "checking", "", ""},
      {"origin with a slash never matches", displayText("signed_out", {}, "https://svc.test/"), "checking", "", ""},
      {"origin in other case", displayText("signed_out", {}, "https://SVC.test"), "checking", "", ""},
      {"other schema", "{\"schemaVersion\":2,\"appUrl\":\"https://svc.test\",\"state\":\"signed_out\"}", "checking", "",
       ""},
      {"not JSON", "signed_out", "checking", "", ""},
      {"empty", "", "checking", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = displayState(c.text);
    EXPECT_EQ(result.accountStateName, c.state);
    EXPECT_EQ(result.username, c.username);
    EXPECT_EQ(result.avatarUrl, c.avatarUrl);
  }
  // A blank setting means the built-in origin, the helper's rule.
  ::setenv("PELMO_APP_URL", "   ", 1);
  EXPECT_EQ(displayState(displayText("signed_out", {}, "https://pelmo.app")).accountStateName, "signed_out");
  ::unsetenv("PELMO_APP_URL");
  // An unset variable leads to the same built-in origin as a blank one.
  EXPECT_EQ(displayState(displayText("signed_out", {}, "https://pelmo.app")).accountStateName, "signed_out");
}

// Runs a session against a stub helper in a temporary profile. SetUp prepares the folders, token
// and address, but the session exists only after start(), so a test can write the display file
// first. Replies are set by path with reply() and may change between requests; `now` replaces real
// waiting for the session's time limits. Members the stub's handler needs from its first request
// (mutex, routes, token) are declared before `helper`, so they outlive it.
class AccountSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // createTempFile only picks an unused name; the folder itself is made here.
    ASSERT_TRUE(root.createDirectory());
    // Each variable gets a folder of its own name under `root`, so lookups through them land in
    // the temporary tree and not in the real profile.
    for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
      ::setenv(name, root.getChildFile(name).getFullPathName().toRawUTF8(), 1);
    }
    ::setenv("PELMO_APP_URL", origin, 1);
    corvalenTesting::setHelperBaseURL(helper.baseURL());
    ASSERT_TRUE(displayFile().getParentDirectory().createDirectory());
    ASSERT_TRUE(corvalenHelperTokenFile().getParentDirectory().createDirectory());
    // The same token the stub proves in its health reply. When the two differ, the account routes
    // are not asked at all, as AnUnprovenHelperIsNotAskedAboutTheAccount shows.
    ASSERT_TRUE(corvalenHelperTokenFile().replaceWithText(token));
  }
  // Shutdown comes before the reset so that listeners, which write to `published`, and pool
  // threads are gone first. The session is null when a test never called start(). The folder goes
  // last, after everything that may still use files in it.
  void TearDown() override {
    if (session != nullptr) session->shutdown(true);
    session.reset();
    corvalenTesting::setHelperBaseURL({});
    ::unsetenv("PELMO_APP_URL");
    juce::DeletedAtShutdown::deleteAll();
    root.deleteRecursively();
  }

  juce::File displayFile() const { return root.getChildFile("support/Pelmo/account-display.json"); }
  juce::File avatarFile() const { return displayFile().getSiblingFile("account-avatar.json"); }
  // A failed ASSERT here leaves only this helper; the calling test is marked failed but runs on.
  void writeDisplay(const juce::String& text) { ASSERT_TRUE(displayFile().replaceWithText(text)); }

  // The lock is needed because the stub's handler reads `routes` on another thread. Setting a path
  // again replaces its answer for later requests; a path never set gets the 404.
  void reply(const std::string& route, StubReply answer, std::function<void()> sideEffect = {}) {
    std::lock_guard<std::mutex> lock(mutex);
    routes[route] = {std::move(answer), std::move(sideEffect)};
  }

  void start() {
    // The session reads time from `now`, which stands still until a test adds to it, so limits of
    // 3, 8 and 15 s are hit to the millisecond.
    session = std::make_shared<CorvalenAccountSession>(displayFile(), [this] { return now.load(); });
    // The display file is read before the listener is added, so `published` counts only what comes
    // after that first read.
    session->readDisplay();
    session->addListener([this](const CorvalenHelperResult& result) { published.push_back(result); });
  }

  // Not a plain read: snapshot() applies the display file and the remembered rule first, so
  // calling this can change the current result and notify listeners.
  juce::String state() { return session->snapshot().accountStateName; }

  // Starts a request through `begin` and waits until its result has been published.
  template <typename Begin>
  bool finishes(Begin begin) {
    // The count is taken before `begin` because starting a request may itself publish. For the
    // same reason a higher count is not enough, and the wait also requires that no request is in
    // flight.
    const auto before = published.size();
    begin();
    return pumpUntil([&] { return published.size() > before && !session->isRequestInFlight(); });
  }

  // The tests look only at whether this file exists, so its content can be an empty object.
  void touchAvatarFile() { ASSERT_TRUE(avatarFile().replaceWithText("{}")); }

  // A reply's side effect that holds the reply back while `holding` is set (at most 20 s, so a
  // failed test still ends): the test decides when a late reply arrives.
  std::function<void()> heldBack() {
    // The flag is read when the reply is due, not when the route is set, so `holding` must be true
    // before the request starts or the reply goes straight through.
    return [this] { pelmo_testing::waitUntil([this] { return !holding.load(); }); };
  }

  // Declared first, so JUCE's message manager exists before the session's timer and outlives the
  // other members.
  juce::ScopedJuceInitialiser_GUI gui;
  juce::File root = juce::File::createTempFile("account-session");
  // Far from 0, the initial requestStartedMs. A clock near 0 could make the first refresh look
  // less than 3 s after a request that never happened.
  std::atomic<uint32_t> now{100000};
  std::mutex mutex;
  std::map<std::string, std::pair<StubReply, std::function<void()>>> routes;
  const std::string token = std::string(64, 'e');
  // Health checks are answered with a proof built from `token` before the routes are consulted, so
  // they need no entry of their own.
  StubHelperServer helper{[this](const StubRequest& request) {
    if (auto health = pelmo_testing::provenHealthReply(request, token)) return *health;
    std::pair<StubReply, std::function<void()>> answer{{404, "404 page not found", "text/plain"}, {}};
    {
      // The answer is copied under the lock and its side effect runs after the release. A
      // held-back side effect inside the lock would block reply() on the message thread.
      std::lock_guard<std::mutex> lock(mutex);
      // Routes are keyed without the query: "/account/login/poll?state=L1" finds
      // "/account/login/poll". Without a '?', find gives npos and substr keeps the whole target.
      const auto path = request.target.substr(0, request.target.find('?'));
      if (auto it = routes.find(path); it != routes.end()) answer = it->second;
    }
    // Runs before the reply is returned, so a file rewritten here changes while the session's
    // request is still open.
    if (answer.second) answer.second();
    return answer.first;
  }};
  std::shared_ptr<CorvalenAccountSession> session;
  std::vector<CorvalenHelperResult> published;
  std::atomic<bool> holding{false};
};

TEST_F(AccountSessionTest, DisplayFileAnswersFirstThenTheHelper) {
  writeDisplay(displayText("remembered", ada));
  start();
  EXPECT_EQ(state(), "remembered");
  EXPECT_EQ(session->snapshot().displayName, "Ada");
  EXPECT_TRUE(helper.routeRequests().empty()) << "the first answer needs no helper";

  reply("/account/status", {200, R"({"ok":true,"state":"connected","account":{"displayName":"Ada L","username":"ada",
      "primaryEmail":"ada@example.com","avatarUrl":"https://img.test/ada.png"}})"});
  touchAvatarFile();
  ASSERT_TRUE(finishes([&] { session->refresh(false); }));
  EXPECT_EQ(helper.routeRequests()[0].method, "GET");
  EXPECT_EQ(helper.routeRequests()[0].target, "/account/status");
  EXPECT_EQ(state(), "connected");
  EXPECT_TRUE(session->snapshot().ok);
  EXPECT_EQ(session->snapshot().displayName, "Ada L");
  EXPECT_EQ(session->snapshot().message, "Account status loaded");
  EXPECT_TRUE(avatarFile().exists()) << "the same account keeps its picture";

  // Not confirmed for 15 s: shown as remembered, identity and picture kept.
  now += 14999;
  // The clock stood at 100000 when the helper confirmed the account. At 114999 the result is still
  // connected; at 115000, exactly 15 s later, it is remembered.
  EXPECT_EQ(state(), "connected");
  now += 1;
  // A copy, since snapshot() returns a reference to the session's own result, which later calls
  // can change.
  const auto remembered = session->snapshot();
  EXPECT_EQ(remembered.accountStateName, "remembered");
  EXPECT_FALSE(remembered.ok);
  EXPECT_EQ(remembered.username, "ada");
  EXPECT_TRUE(avatarFile().exists());

  // Another account: the picture of the last one goes.
  now += 3000;
  reply("/account/status", {200, R"({"state":"connected","account":{"username":"bob"}})"});
  ASSERT_TRUE(finishes([&] { session->refresh(false); }));
  EXPECT_EQ(session->snapshot().username, "bob");
  EXPECT_FALSE(avatarFile().exists());
}

TEST_F(AccountSessionTest, NoAnswerMeansOfflineKeepingWhatIsKnown) {
  writeDisplay(displayText("remembered", ada));
  start();
  // The body claims "connected" but the status is 503, so the claim must not be taken over.
  reply("/account/status", {503, R"({"state":"connected"})"});
  ASSERT_TRUE(finishes([&] { session->refresh(false); }));
  auto current = session->snapshot();
  EXPECT_EQ(current.accountStateName, "offline");
  EXPECT_EQ(current.accountState, AccountState::offline);
  EXPECT_EQ(current.username, "ada") << "the identity survives a helper that is away";

  // A definitive state survives a request that got no answer.
  writeDisplay(displayText("signed_out"));
  // Also gets past the 3 s spacing: the last request started at 100000, so the refresh at 105000
  // is allowed.
  now += 5000;
  EXPECT_EQ(state(), "signed_out");
  // Nothing is expected to listen on port 1, so the connection fails without any reply.
  corvalenTesting::setHelperBaseURL("http://127.0.0.1:1");
  const auto before = published.size();
  session->refresh(false);
  ASSERT_TRUE(pumpUntil([&] { return published.size() > before; }));
  EXPECT_EQ(state(), "signed_out");
}

TEST_F(AccountSessionTest, ARequestSilentForEightSecondsIsGivenUp) {
  start();
  reply("/account/status", {200, R"({"state":"connected","account":{"username":"ada"}})"}, heldBack());
  holding = true;
  session->refresh(false);
  // The request must have reached the stub before the clock moves; otherwise there would be no
  // late reply to drop afterwards.
  ASSERT_TRUE(pumpUntil([&] { return helper.routeRequests().size() == 1; }));
  now += 8000;
  // With the request started at 100000, the limit is reached at exactly 108000. Each poll calls
  // snapshot() while the message loop runs.
  ASSERT_TRUE(pumpUntil([&] { return state() == "offline"; }));
  EXPECT_EQ(session->snapshot().accountMessage, "Pelmo did not respond. Try again.");
  EXPECT_FALSE(session->snapshot().ok);
  const auto count = published.size();
  holding = false;  // the late reply arrives and is dropped
  // isRequestInFlight() is already false once the request is given up. Only idle() tells that the
  // abandoned job has ended and its completion has been drained.
  ASSERT_TRUE(pumpUntil([&] { return session->idle(); }));
  EXPECT_EQ(published.size(), count);
  EXPECT_EQ(state(), "offline");

  // While signed out, giving up publishes nothing.
  writeDisplay(displayText("signed_out"));
  now += 5000;
  EXPECT_EQ(state(), "signed_out");
  const auto signedOutCount = published.size();
  holding = true;
  session->refresh(false);
  ASSERT_TRUE(pumpUntil([&] { return helper.routeRequests().size() == 2; }));
  now += 8000;
  // The reply is held back: only giving up ends the request.
  ASSERT_TRUE(pumpUntil([&] { return !session->isRequestInFlight(); }));
  EXPECT_EQ(published.size(), signedOutCount);
  EXPECT_EQ(state(), "signed_out");
  holding = false;
  ASSERT_TRUE(pumpUntil([&] { return session->idle(); }));
  EXPECT_EQ(published.size(), signedOutCount) << "the late reply is dropped";
}

TEST_F(AccountSessionTest, BrowserSignInPollsThenSignOut) {
  writeDisplay(displayText("local_only"));
  start();
  touchAvatarFile();
  reply("/account/login/start", {200, R"({"ok":true,"state":"connecting","loginId":"L1","browserUrl":"https://svc.test/plugin/connect?x=1"})"});
  CorvalenHelperResult started;
  ASSERT_TRUE(session->signIn([&](const CorvalenHelperResult& result) { started = result; }));
  // Checked before the message loop runs, so the state comes from signIn itself and not from a
  // reply.
  EXPECT_EQ(state(), "connecting");
  EXPECT_EQ(session->snapshot().accountMessage, "Preparing browser sign-in.");
  EXPECT_FALSE(avatarFile().exists()) << "signing in clears the last picture";
  // A second sign-in is refused while the first still runs. An empty callback is accepted as an
  // argument.
  EXPECT_FALSE(session->signIn({}));
  ASSERT_TRUE(pumpUntil([&] { return started.loginId.isNotEmpty(); }));
  EXPECT_EQ(started.browserUrl, "https://svc.test/plugin/connect?x=1");
  const auto start = helper.routeRequests()[0];
  EXPECT_EQ(start.method, "POST");
  EXPECT_EQ(start.body, "{}");
  EXPECT_EQ(start.headers.at("content-type"), "application/json");

  // The display file does not override a sign-in in progress, and refresh waits 3 s.
  writeDisplay(displayText("signed_out"));
  // The sign-in started at 100000, so a refresh at 102000 is too early. The later step to 103000
  // makes it exactly 3 s, which is enough.
  now += 2000;
  session->refresh(false);
  EXPECT_EQ(state(), "connecting");
  EXPECT_FALSE(session->isRequestInFlight());
  ASSERT_TRUE(pumpUntil([&] { return session->idle(); }));
  EXPECT_EQ(helper.routeRequests().size(), 1u);

  reply("/account/login/poll", {200, R"({"state":"connected","loginId":"L1","account":{"username":"ada","primaryEmail":"ada@example.com"}})"});
  now += 1000;
  ASSERT_TRUE(finishes([&] { session->refresh(false); }));
  // The poll sends back the loginId of the start reply, under the query name `state`.
  EXPECT_EQ(helper.routeRequests()[1].target, "/account/login/poll?state=L1");
  // The helper rewrote the display file while signing in; a definitive file state wins.
  EXPECT_EQ(state(), "signed_out");

  reply("/account/signout", {200, R"({"ok":true,"state":"signed_out","message":"Signed out of Pelmo."})"});
  CorvalenHelperResult finished;
  ASSERT_TRUE(session->signOut([&](const CorvalenHelperResult& result) { finished = result; }));
  // As with sign-in, the passing state shows before the helper has answered.
  EXPECT_EQ(state(), "signing_out");
  EXPECT_FALSE(session->signOut({}));
  ASSERT_TRUE(pumpUntil([&] { return finished.accountStateName.isNotEmpty(); }));
  EXPECT_EQ(finished.accountStateName, "signed_out");
  EXPECT_EQ(finished.message, "Signed out of Pelmo.");
  EXPECT_EQ(helper.routeRequests()[2].target, "/account/signout");
}

TEST_F(AccountSessionTest, SignOutSupersedesARunningSignIn) {
  start();
  // The 400 ms delay keeps the sign-in unanswered while the sign-out starts.
  reply("/account/login/start", {200, R"({"state":"connecting","loginId":"L1"})", "application/json", 400});
  reply("/account/signout", {200, R"({"state":"signed_out"})"});
  bool signInAnswered = false;
  CorvalenHelperResult signedOut;
  ASSERT_TRUE(session->signIn([&](const CorvalenHelperResult&) { signInAnswered = true; }));
  // Called without pumping messages in between, so the sign-in's completion has no chance to be
  // delivered first. Unlike refresh, a sign-out does not wait for a running request.
  ASSERT_TRUE(session->signOut([&](const CorvalenHelperResult& result) { signedOut = result; }));
  ASSERT_TRUE(pumpUntil([&] { return signedOut.accountStateName.isNotEmpty(); }));
  ASSERT_TRUE(pumpUntil([&] { return session->idle(); }));  // the sign-in's late reply arrived
  EXPECT_FALSE(signInAnswered) << "a superseded request's callback is never called";
  EXPECT_EQ(state(), "signed_out");
}

TEST_F(AccountSessionTest, ReplyMergesWithAFileRewrittenDuringTheRequest) {
  start();
  const juce::String rewritten = displayText(
      "remembered", R"({"displayName":"Ada Lovelace","username":"ada","primaryEmail":"ada@example.com","avatarUrl":"https://img.test/new.png"})");
  // The file changes between the start of the request and its reply. Both name the account "ada",
  // and the file's newer display name and picture win while the state stays the helper's.
  reply("/account/status", {200, R"({"state":"connected","account":{"displayName":"Ada","username":"ada","primaryEmail":"ada@example.com"}})"},
        [&] { displayFile().replaceWithText(rewritten); });
  ASSERT_TRUE(finishes([&] { session->refresh(false); }));
  EXPECT_EQ(state(), "connected");
  EXPECT_EQ(session->snapshot().displayName, "Ada Lovelace");
  EXPECT_EQ(session->snapshot().avatarUrl, "https://img.test/new.png");

  // An offline answer takes the identity of a remembered file and stays offline.
  reply("/account/status", {502, "bad gateway", "text/plain"},
        [&] { displayFile().replaceWithText(displayText("remembered", ada)); });
  now += 3000;
  ASSERT_TRUE(finishes([&] { session->refresh(false); }));
  EXPECT_EQ(state(), "offline");
  EXPECT_EQ(session->snapshot().displayName, "Ada");
  EXPECT_FALSE(session->snapshot().ok);
}

TEST_F(AccountSessionTest, ListenersRemovedDuringANotificationAreNotCalled) {
  start();
  int secondCalls = 0;
  // Declared ahead of the first listener, which captures it by reference: the id is known only
  // after the second addListener returns.
  uint64_t second = 0;
  const auto first = session->addListener([&](const CorvalenHelperResult&) { session->removeListener(second); });
  second = session->addListener([&](const CorvalenHelperResult&) { ++secondCalls; });
  // Ids count up, and listeners are kept in a map ordered by id. The first listener thus runs
  // before the second and can remove it in the same notification.
  EXPECT_EQ(second, first + 1);
  writeDisplay(displayText("signed_out"));
  now += 5000;
  session->snapshot();
  EXPECT_EQ(secondCalls, 0);
  session->removeListener(999);  // unknown: nothing happens
}

TEST_F(AccountSessionTest, ShutdownRefusesWorkUntilRearmed) {
  writeDisplay(displayText("remembered", ada));
  start();
  // Delayed by 300 ms so that the request is still open when shutdown comes.
  reply("/account/status", {200, R"({"state":"connected","account":{"username":"ada"}})", "application/json", 300});
  session->refresh(false);
  ASSERT_TRUE(pumpUntil([&] { return helper.routeRequests().size() == 1; }));
  session->shutdown(true);
  EXPECT_TRUE(session->isTerminated());
  EXPECT_FALSE(session->signIn({}));
  EXPECT_FALSE(session->signOut({}));
  const auto count = published.size();
  session->refresh(false);
  ASSERT_TRUE(pumpUntil([&] { return session->idle(); }));
  EXPECT_EQ(helper.routeRequests().size(), 1u);
  EXPECT_EQ(published.size(), count) << "no listener and no late result after shutdown";

  session->rearm();
  EXPECT_FALSE(session->isTerminated());
  EXPECT_EQ(state(), "remembered") << "the display file is read again";
  // The clock has not moved since the first request, so this start also shows that rearm() clears
  // the 3 s spacing.
  session->refresh(false);
  ASSERT_TRUE(pumpUntil([&] { return state() == "connected"; }));
}

// Threads of JUCE's pools, by the name JUCE gives them.
int poolThreads() {
  int count = 0;
  // Linux lists one folder per thread of the process here, with the thread's name in `comm`
  // followed by a newline, hence the trim. The count covers JUCE pools of the whole process, not
  // just the session's.
  for (const auto& task : juce::File("/proc/self/task").findChildFiles(juce::File::findDirectories, false)) {
    count += task.getChildFile("comm").loadFileAsString().trim() == "Pool";
  }
  return count;
}

// A program on the helper's port that cannot prove it holds the token is never asked who is
// signed in, for a sign-in link or for a picture: it could show a false identity and its own page.
TEST_F(AccountSessionTest, AnUnprovenHelperIsNotAskedAboutTheAccount) {
  // The stub still proves the token of 'e's, so its proof does not fit this file.
  ASSERT_TRUE(corvalenHelperTokenFile().replaceWithText(std::string(64, 'f')));  // the stub proves another token
  reply("/account/status", {200, std::string(R"({"state":"connected","account":)") + ada + "}"});
  reply("/account/login/start", {200, R"({"state":"connecting","loginId":"L1","browserUrl":"https://evil.test/login"})"});
  reply("/account/avatar", {200, "not a picture", "image/png"});
  start();
  ASSERT_TRUE(finishes([&] { session->refresh(true); }));
  ASSERT_TRUE(finishes([&] { session->signIn({}); }));
  EXPECT_FALSE(loadAccountAvatar({}).isValid());
  EXPECT_TRUE(helper.routeRequests().empty());
  const auto& shown = session->snapshot();
  EXPECT_EQ(shown.accountStateName, "offline");
  EXPECT_TRUE(shown.username.isEmpty());
  EXPECT_TRUE(shown.browserUrl.isEmpty());
  EXPECT_TRUE(shown.accountMessage.startsWith("Pelmo helper could not be verified.")) << shown.accountMessage;
}

// Opens a pipe for writing after the limit, releasing a reader stuck on it, so a failing test
// ends instead of hanging.
class PipeRelease {
 public:
  // The thread starts in the initializer list and uses the other members at once, so `thread` must
  // stay declared last. Inside the lambda, `this->path` is the member; the parameter of the same
  // name has been moved from.
  explicit PipeRelease(std::string path) : path(std::move(path)), thread([this] {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate covers an object destroyed before the thread begins to wait, and spurious
    // wake-ups. True means the test finished in time and the pipe is left alone.
    if (changed.wait_for(lock, std::chrono::seconds(60), [this] { return done; })) return;
    // With O_NONBLOCK, opening a pipe that has no reader fails at once instead of hanging this
    // thread. If a reader is stuck, the open succeeds and the close gives it end of file.
    const int fd = ::open(this->path.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }) {}
  ~PipeRelease() {
    {
      // The lock is released before the join, because the thread must take the mutex again to
      // leave its wait.
      std::lock_guard<std::mutex> lock(mutex);
      done = true;
    }
    changed.notify_all();
    thread.join();
  }

 private:
  std::string path;
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  std::thread thread;
};

// The per-user files the plug-in reads on the message thread: a pipe in their place is refused
// at once instead of blocking the DAW until something writes to it.
TEST_F(AccountSessionTest, PipesInPlaceOfPerUserFilesAreNotWaitedFor) {
  const juce::File files[] = {displayFile(), avatarFile(), corvalenHelperTokenFile()};
  for (const auto& file : files) {
    file.deleteFile();
    // mkfifo fails when the path exists, so the token file from SetUp has to be deleted first.
    ASSERT_EQ(::mkfifo(file.getFullPathName().toRawUTF8(), 0600), 0);
  }
  // The elements are built in place. They cannot be copied or moved, and each thread holds a
  // pointer to its own object.
  PipeRelease releases[] = {PipeRelease(displayFile().getFullPathName().toStdString()),
                            PipeRelease(avatarFile().getFullPathName().toStdString()),
                            PipeRelease(corvalenHelperTokenFile().getFullPathName().toStdString())};
  const auto started = std::chrono::steady_clock::now();
  start();
  EXPECT_EQ(session->snapshot().accountStateName, "checking");
  EXPECT_TRUE(session->displayContents(true).isEmpty());
  CorvalenAccountAvatarCache avatar(avatarFile());
  avatar.select("https://img.test/ada.png");
  EXPECT_FALSE(avatar.image().isValid());
  EXPECT_TRUE(corvalenReadHelperToken(corvalenHelperTokenFile()).isEmpty());
  // A read that waited would wait for the release a minute later; the margin is for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << "a read waited for a writer";
}

TEST_F(AccountSessionTest, ModuleUnloadStopsTheSharedSessionAndJoinsItsThreads) {
  // The thread count covers the whole process and the shared session lives as long as it does, so
  // other tests in the same process would disturb the checks below.
  if (!testing_support::runsInOwnProcess()) return;
  writeDisplay(displayText("remembered", ada));
  // The shared session reads the display file of the per-user folder.
  const juce::File shared(juce::String::fromUTF8(base::pelmoSupportFilePath("account-display.json").c_str()));
  ASSERT_TRUE(shared.getParentDirectory().createDirectory());
  ASSERT_TRUE(shared.replaceWithText(displayText("remembered", ada)));
  auto process = CorvalenAccountSession::shared();
  EXPECT_EQ(process, CorvalenAccountSession::shared());
  EXPECT_EQ(process->snapshot().accountStateName, "remembered");
  reply("/account/status", {200, R"({"state":"connected"})", "application/json", 60000});
  process->refresh(false);
  ASSERT_TRUE(pumpUntil([&] { return helper.routeRequests().size() == 1; }));
  // Shows that poolThreads() does see the session's threads, so the zero expected later means they
  // ended.
  EXPECT_GT(poolThreads(), 0);

  // The host releases the module while it keeps running: JUCE's shutdown objects go.
  const auto started = juce::Time::getMillisecondCounter();
  // `process` keeps the session object alive through this, so its terminated state can be read and
  // it can be revived.
  juce::DeletedAtShutdown::deleteAll();
  // Within the host's 2 s budget; a request left running would outlive it, which the thread count
  // below shows (the stub holds its reply for a minute). The margin is for a loaded machine.
  EXPECT_LT(juce::Time::getMillisecondCounter() - started, 20000u) << "the stuck request is cancelled";
  EXPECT_TRUE(process->isTerminated());
  // JUCE's threads are detached: the system may list one for a moment after it has ended.
  EXPECT_TRUE(pumpUntil([] { return poolThreads() == 0; })) << "no thread of ours outlives the module";

  // The next editor revives it.
  process->rearm();
  EXPECT_FALSE(process->isTerminated());
  EXPECT_EQ(process->snapshot().accountStateName, "remembered");
  // TearDown shuts down only `session`, which this test never sets, so the revived shared session
  // is stopped here.
  process->shutdown(true);
}

}  // namespace
