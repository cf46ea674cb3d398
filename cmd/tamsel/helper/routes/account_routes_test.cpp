/*
 * Runs the account routes of a started helper against a fake web service, a fake keychain, a fake
 * browser opener and a clock that the tests move by hand. A test scripts the service's replies,
 * sends requests to the helper, then compares the JSON or page it gets with what reached the
 * service, the keychain and the display file. The status cache, the remembered credential and the
 * PELMO_APP_URL variable belong to the whole process, so the fixture and some tests reset them.
 * Sign-ins, sign-outs and slow status checks go on in threads of their own, which is why many
 * steps wait for a count or a state before they check anything.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <stb_image.h>
#include <stb_image_write.h>

#include <filesystem>
#include <thread>

#include "cmd/tamsel/account/account_status.h"
#include "cmd/tamsel/account/display_file.h"
#include "cmd/tamsel/testing/fake_keychain_tool.h"
#include "cmd/tamsel/account/secrets.h"
#include "cmd/tamsel/account/sign_in.h"
#include "cmd/tamsel/helper/http/one_shot.h"
#include "cmd/tamsel/testing/fake_web_service.h"
#include "cmd/tamsel/testing/helper_test_fixture.h"
#include "cmd/tamsel/platform/opener.h"
#include "cmd/tamsel/web/http_client.h"
#include "internal/base/json_reader.h"
#include "internal/testing/refusing_port.h"
#include "internal/testing/wait_until.h"

namespace tamsel {
namespace {

using namespace std::chrono_literals;

// Records what would have been opened and answers with failure, which is a success while unset.
// The sign-in's thread and the test both use the lists, so mu guards them. A test sets failure
// without the lock and so must do it before it starts a sign-in.
class FakeOpener final : public platform::Opener {
 public:
  base::Error openURL(const std::string& url) override {
    std::lock_guard<std::mutex> lock(mu);
    urls.push_back(url);
    return failure;
  }
  base::Error openDocument(const std::string& path) override {
    std::lock_guard<std::mutex> lock(mu);
    documents.push_back(path);
    return failure;
  }
  // Waits for the n-th URL, counted from one, and returns it; n must not be 0, as n - 1 would wrap
  // around. It looks up to 2000 times, 10 ms apart, so after some 20 s without the URL it returns
  // an empty string.
  std::string waitForURL(size_t n) {
    for (int i = 0; i < 2000; ++i) {
      {
        // The inner block gives up the lock before the sleep; otherwise openURL could hardly get
        // in to add the URL being waited for.
        std::lock_guard<std::mutex> lock(mu);
        if (urls.size() >= n) return urls[n - 1];
      }
      std::this_thread::sleep_for(10ms);
    }
    return {};
  }
  std::mutex mu;
  std::vector<std::string> urls;
  std::vector<std::string> documents;
  base::Error failure;
};

// Returns the value as it stands in the URL, still percent-encoded, or an empty string when the
// key is absent. The separator is part of the search, so a key that merely ends in the same
// letters does not match.
std::string queryParam(const std::string& url, const std::string& key) {
  size_t at = url.find("&" + key + "=");
  if (at == std::string::npos) at = url.find("?" + key + "=");
  if (at == std::string::npos) return {};
  // Skips the separator, the key and the equals sign: for b in "?a=1&b=2" the match is at 4, so
  // the value starts at 4 + 1 + 2 = 7.
  size_t start = at + key.size() + 2;
  // For the last parameter find returns npos; npos - start is still more than what is left, so
  // substr runs to the end.
  return url.substr(start, url.find('&', start) - start);
}

// Service and account name of the keychain entry. They have to be the pair the account code uses,
// or storeCredential would fill an entry that the routes do not read.
constexpr const char* kService = "Pelmo Helper Account";
constexpr const char* kAccount = "default";

// The fakes are members, so they are built and installed before the constructor's body starts the
// helper, and the destructor stops the helper before they go. A test therefore finds a helper that
// has used nothing but the fakes.
class AccountRoutesTest : public HelperFixture {
 protected:
  AccountRoutesTest() {
    // Set before start(), because the helper looks at the account service's address as soon as it
    // runs.
    setenv("PELMO_APP_URL", service_.origin().c_str(), 1);
    // The cache outlives a test: without this an answer from the test before could be served here,
    // and the counts of status requests would be off.
    accountStatusCache::clear();
    start();
    // The helper seeds the display file in the background when it starts. Letting that write land
    // first keeps it from overwriting what a test's own request wrote (a sign-out's "signed_out").
    testing_support::waitUntil([&] { return std::filesystem::exists(accountDisplayPath()); }, 30s);
  }
  ~AccountRoutesTest() override {
    // A sign-in opens the browser from a thread of its own: every such open has used the fake
    // opener before it goes away.
    if (loginsStarted_ > 0) opener_.waitForURL(loginsStarted_);
    // The helper has to end while the variable still names the fake service and the fakes still
    // exist; members are destroyed only after this body.
    stop();
    unsetenv("PELMO_APP_URL");
  }

  // Hides the fixture's post to count the sign-ins that started, so that the destructor knows how
  // many browser opens to wait for. A start that is refused answers another status than 200 and is
  // not counted.
  testing_support::HttpReply post(const std::string& target, const std::string& body, const Headers& extra = {}) {
    testing_support::HttpReply reply = HelperFixture::post(target, body, extra);
    if (target == "/account/login/start" && reply.status == 200) ++loginsStarted_;
    return reply;
  }

  // Puts a credential straight into the fake keychain, past the account code, so nothing that code
  // remembers is told of it. accessExpiresIn is in milliseconds from the fake clock's time, an
  // hour by default; 0 makes a token that has just run out.
  void storeCredential(int64_t accessExpiresIn = 3600000) {
    accountCredential c;
    c.accessToken = "access-1";
    c.refreshToken = "refresh-1";
    c.accessTokenExpiresAt = unixMillis(clock_.now()) + accessExpiresIn;
    c.account.accountId = "user_1";
    c.account.username = "mara";
    c.device.id = "dev_1";
    keychain_.put(kService, kAccount, *base::json::marshal(c));
  }
  // Scripts the one endpoint that serves both the exchange of a sign-in's code and the renewal of
  // an access token.
  void tokenReply(int status, const std::string& body) { service_.reply("/api/plugin/token", status, body); }
  std::string display() { return testing_support::readFile(accountDisplayPath()); }

  // The order of these members matters: each scoped installer comes after the fake it refers to,
  // so it is destroyed first and puts the former object back while the fake still exists.
  FakeWebService service_;
  FakeKeychainTool keychain_;
  ScopedKeychainTool scopedKeychain_{keychain_};
  FakeOpener opener_;
  platform::ScopedOpener scopedOpener_{opener_};
  // Starts at the real time and then moves only by advance(), so expiry limits can be tested to
  // the second without waiting.
  base::FakeClock clock_{base::systemClock().now()};
  ScopedAccountClock scopedClock_{clock_};
  size_t loginsStarted_ = 0;
};

// The two expiry fields disagree: expiresIn gives an hour, while the absolute time of 5 ms lies
// far in the past. The stored expiry thus shows which one was used.
const char* kGoodToken =
    R"({"ok":true,"accessToken":"access-2","refreshToken":"refresh-2","expiresIn":3600,"accessTokenExpiresAt":5,)"
    R"("account":{"clerkId":"user_2","username":"nia","avatarUrl":"https://img.test/a.png"},"device":{"id":"dev_2"}})";

// Follows one sign-in from start to stored credential: the status before it, the address given to
// the browser, a poll while it is pending, the callback that exchanges the code, and the poll that
// reports the account.
TEST_F(AccountRoutesTest, SignInEndToEnd) {
  auto status = json(get("/account/status"));
  EXPECT_EQ(status["state"], "local_only");
  EXPECT_EQ(display(), R"({"schemaVersion":1,"appUrl":")" + service_.origin() + R"(","state":"local_only"})");

  auto started = post("/account/login/start", "{}");
  ASSERT_EQ(started.status, 200);
  auto start = json(started);
  EXPECT_EQ(start["state"], "connecting");
  std::string loginId = start["loginId"];
  std::string browserUrl = opener_.waitForURL(1);
  EXPECT_EQ(browserUrl, start["browserUrl"]);
  // rfind with position 0 tries only the start of the string, so this checks a prefix.
  EXPECT_EQ(browserUrl.rfind(service_.origin() + "/plugin/connect?", 0), 0u);
  // The expected value is written percent-encoded because queryParam does not decode. It holds the
  // port of this very helper, since the browser has to come back to the one that keeps the
  // sign-in.
  EXPECT_EQ(queryParam(browserUrl, "callback_url"), "http%3A%2F%2F127.0.0.1%3A" + port() + "%2Faccount%2Flogin%2Fcallback");
  EXPECT_EQ(json(get("/account/login/poll?state=" + loginId))["message"], "Waiting for browser sign-in.");

  tokenReply(200, kGoodToken);
  auto page = get("/account/login/callback?state=" + loginId + "&code=abc");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("<h1>Pelmo is connected</h1>"), std::string::npos);
  // The last request the service saw is the code exchange, as the callback sent it and nothing has
  // asked the service since.
  auto token = base::json::parse(service_.requests().back().body);
  // PKCE: the browser carried only the challenge, and the verifier goes out with the code. Hashing
  // the verifier must give that challenge, or a real service would refuse the exchange.
  EXPECT_EQ(pkceChallenge(std::string((*token)["codeVerifier"])), queryParam(browserUrl, "code_challenge"));

  auto polled = json(get("/account/login/poll?state=" + loginId));
  EXPECT_EQ(polled["state"], "connected");
  EXPECT_EQ(polled["loginId"], loginId);
  EXPECT_EQ(polled["account"]["username"], "nia");
  auto stored = decodeKeychainCredential(*keychain_.get(kService, kAccount));
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->accessToken, "access-2");
  // 3600 s become 3600000 ms on top of the clock's time, which has not moved since the exchange,
  // so the values can be compared exactly.
  EXPECT_EQ(stored->accessTokenExpiresAt, unixMillis(clock_.now()) + 3600000) << "expiresIn wins over the absolute value";
  EXPECT_EQ(stored->device.accessTokenExpiresAt, stored->accessTokenExpiresAt);
  // The display file gets the name and the picture's address but no token, and its state is
  // "remembered" where the poll says "connected".
  EXPECT_EQ(display(), R"({"schemaVersion":1,"appUrl":")" + service_.origin() +
                           R"(","state":"remembered","account":{"username":"nia","avatarUrl":"https://img.test/a.png"}})");
  EXPECT_EQ(service_.count("/api/plugin/status"), 0) << "the sign-in primed the status cache";
}

// Pins the limit from both sides: at exactly 900 s the sign-in is still pending, and one second
// later it is gone.
TEST_F(AccountRoutesTest, SessionExpiresAfter900Seconds) {
  std::string loginId = json(post("/account/login/start", "{}"))["loginId"];
  opener_.waitForURL(1);
  clock_.advance(900s);
  EXPECT_EQ(json(get("/account/login/poll?state=" + loginId))["state"], "connecting");
  clock_.advance(1s);
  auto polled = json(get("/account/login/poll?state=" + loginId));
  // Once the sign-in is dropped, the poll falls back to the plain account status, which carries no
  // loginId.
  EXPECT_EQ(polled["state"], "local_only");
  EXPECT_FALSE(polled.contains("loginId"));
  EXPECT_NE(get("/account/login/callback?state=" + loginId + "&code=x").body.find("Connection expired"), std::string::npos);
  // The late callback is refused before its code is exchanged, so the service never hears of it.
  EXPECT_EQ(service_.count("/api/plugin/token"), 0);
  // Abandoned sign-ins are swept, not kept until someone asks for them.
  post("/account/login/start", "{}");
  clock_.advance(901s);
  EXPECT_EQ(accountLoginSessions::size(), 0u);
}

// Two sign-ins may be pending together, and either can finish. When the first connects, the other
// is dropped. The service would accept the second code just as well, so the refusal comes from the
// helper.
TEST_F(AccountRoutesTest, SupersededSignInIsDiscarded) {
  std::string first = json(post("/account/login/start", "{}"))["loginId"];
  std::string second = json(post("/account/login/start", "{}"))["loginId"];
  tokenReply(200, kGoodToken);
  EXPECT_NE(get("/account/login/callback?state=" + first + "&code=a").body.find("Pelmo is connected"), std::string::npos);
  EXPECT_NE(get("/account/login/callback?state=" + second + "&code=b").body.find("Connection expired"), std::string::npos);
  auto polled = json(get("/account/login/poll?state=" + second));
  // The account is connected through the first sign-in; the missing loginId shows that this is the
  // account's status, not a result of the second.
  EXPECT_EQ(polled["state"], "connected");
  EXPECT_FALSE(polled.contains("loginId"));
}

TEST_F(AccountRoutesTest, CallbackFailures) {
  // Each callback answers its sign-in once, whatever it says: every case starts its own.
  auto signIn = [&] { return std::string(json(post("/account/login/start", "{}"))["loginId"]); };
  std::string loginId = signIn();
  // A callback without a state belongs to no sign-in, so the one just started stays open and the
  // next callback can still end it.
  EXPECT_NE(get("/account/login/callback?code=a").body.find("missing state"), std::string::npos);
  get("/account/login/callback?state=" + loginId + "&code=a&error=temporarily_unavailable");
  auto polled = json(get("/account/login/poll?state=" + loginId));
  // That callback carried both a code and an error; the error wins, and its underscores become a
  // readable sentence for the window.
  EXPECT_EQ(polled["message"], "Temporarily unavailable");
  EXPECT_EQ(polled["errorCode"], "temporarily_unavailable");
  loginId = signIn();
  tokenReply(401, R"({"error":"invalid_grant"})");
  get("/account/login/callback?state=" + loginId + "&code=a");
  polled = json(get("/account/login/poll?state=" + loginId));
  EXPECT_EQ(polled["state"], "auth_expired");
  EXPECT_EQ(polled["errorCode"], "token_exchange_failed");
  loginId = signIn();
  tokenReply(200, kGoodToken);
  // From here on adding to the keychain fails. The exchange itself succeeds, so the page and the
  // poll have to report the failed save and not a connection.
  keychain_.addError = base::Error::New("exit status 1: locked");
  EXPECT_NE(get("/account/login/callback?state=" + loginId + "&code=a").body.find("could not save"), std::string::npos);
  EXPECT_EQ(json(get("/account/login/poll?state=" + loginId))["errorCode"], "credential_store_failed");
  // The encoded space arrives as a blank, which the route trims to nothing and refuses like a
  // missing state.
  EXPECT_EQ(get("/account/login/poll?state=%20").status, 400);
}

// Whoever learnt a sign-in's state cannot finish it again with a code of their own account: the
// first callback answers the sign-in, a second one (or a replay of the first) is refused.
TEST_F(AccountRoutesTest, ACallbackIsAcceptedOnce) {
  // Another user name than in kGoodToken, so the stored credential tells which of the two codes
  // was exchanged.
  const char* otherAccount =
      R"({"ok":true,"accessToken":"access-9","refreshToken":"refresh-9","expiresIn":3600,)"
      R"("account":{"clerkId":"user_9","username":"mallory"},"device":{"id":"dev_9"}})";
  struct Case {
    const char* what;
    const char* first;   // the first callback's query after the state
    const char* second;  // the one that follows
  };
  // The order matters: the cases share one keychain, and the last one, whose first callback is a
  // refusal, expects the credential that the earlier ones stored.
  const Case cases[] = {
      {"replayed", "&code=abc", "&code=abc"},
      {"another code", "&code=abc", "&code=theirs"},
      {"after a refusal", "&error=access_denied", "&code=theirs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string loginId = json(post("/account/login/start", "{}"))["loginId"];
    tokenReply(200, kGoodToken);
    get("/account/login/callback?state=" + loginId + c.first);
    // Counted after the first callback, so the check below concerns the second callback alone,
    // whatever the first one sent.
    const int exchanges = service_.count("/api/plugin/token");
    tokenReply(200, otherAccount);
    auto page = get("/account/login/callback?state=" + loginId + c.second);
    EXPECT_NE(page.body.find("Connection expired"), std::string::npos) << page.body;
    EXPECT_EQ(service_.count("/api/plugin/token"), exchanges) << "the second code is never exchanged";
    auto stored = keychain_.get(kService, kAccount);
    ASSERT_TRUE(stored);
    EXPECT_EQ(decodeKeychainCredential(*stored)->account.username, "nia");
  }
}

TEST_F(AccountRoutesTest, BrowserThatCannotOpenIsReported) {
  opener_.failure = base::Error::New("exit status 3");
  auto start = json(post("/account/login/start", "{}"));
  opener_.waitForURL(1);
  std::string loginId = start["loginId"];
  base::json::Value polled;
  // The start is answered before the browser is tried, on another thread, so the failure shows up
  // only in some later poll.
  testing_support::waitUntil([&] {
    polled = json(get("/account/login/poll?state=" + loginId));
    return polled["state"] == "error";
  });
  EXPECT_EQ(polled["errorCode"], "browser_open_failed");
  // The message holds the same address as the reply to the start, so the producer can open it by
  // hand.
  EXPECT_EQ(polled["message"], "Open this URL to connect Pelmo: " + std::string(start["browserUrl"]));
}

// The pages the browser comes back to send the producer back to the DAW of the window that asked:
// Live's words for Live, FL Studio's for FL Studio, none by name when the window named none.
TEST_F(AccountRoutesTest, ThePagesNameTheDAWOfTheAskingWindow) {
  struct Case {
    const char* body;
    const char* callback;  // after the state
    const char* message;
  };
  // The callback's query says nothing about the DAW, so the name has to be kept with the sign-in
  // from its start. An empty body does not parse as JSON and counts as naming none, just like
  // "{}".
  const Case cases[] = {
      {R"({"daw":"ableton"})", "&code=a", "Return to Ableton to keep working."},
      {R"({"daw":"fl-studio"})", "&code=a", "Return to FL Studio to keep working."},
      {R"({"daw":"fl-studio"})", "&error=access_denied", "Return to FL Studio and try again."},
      {"{}", "&code=a", "Return to your DAW to keep working."},
      {"", "&error=access_denied", "Return to your DAW and try again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.body) + c.callback);
    std::string loginId = json(post("/account/login/start", c.body))["loginId"];
    tokenReply(200, kGoodToken);
    auto page = get("/account/login/callback?state=" + loginId + c.callback);
    EXPECT_NE(page.body.find(c.message), std::string::npos) << page.body;
  }
  // A sign-in this run does not know names no DAW.
  EXPECT_NE(get("/account/login/callback?state=plm_state_unknown&code=a").body.find("Return to your DAW and start account connection again."),
            std::string::npos);
}

// The page the browser is sent through holds the sign-in's state and the device key: it stays
// while the browser may still read it, and nothing of the sign-in stays on disk once it has ended,
// however it ends.
TEST_F(AccountRoutesTest, NothingOfASignInStaysOnDiskOnceItEnds) {
  // The system's opener with a stand-in for xdg-open that keeps what the page held, elsewhere,
  // and fails while "fail" exists.
  testing_support::TempDir browser;
  testing_support::writeFile(browser / "open", "#!/bin/sh\ncat \"$1\" >> \"" + (browser / "seen").string() +
                                                   "\"\n[ -e \"" + (browser / "fail").string() + "\" ] && exit 3\nexit 0\n");
  // The opener runs the script as a program, so the file needs the right to execute.
  std::filesystem::permissions(browser / "open", std::filesystem::perms::owner_all);
  std::unique_ptr<platform::Opener> tool = platform::makeToolOpener((browser / "open").string());
  // Takes the place of the fixture's opener until the test ends, so opener_ hears of no sign-in
  // made here.
  platform::ScopedOpener scopedTool(*tool);
  // Every file under the test's home and per-user folders.
  auto leftOn = [&](const std::string& secret) {
    std::vector<std::string> found;
    // Looks into the contents of each regular file under the test's folder, not at the names; the
    // script's own record lies in another folder and does not count.
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.path())) {
      if (e.is_regular_file() && testing_support::readFile(e.path()).find(secret) != std::string::npos) {
        found.push_back(e.path().string());
      }
    }
    return found;
  };
  auto signIn = [&] {
    // Calls the fixture's own post so that loginsStarted_ stays 0. Otherwise the destructor would
    // wait some 20 s for URLs that opener_ never gets.
    std::string loginId = json(HelperFixture::post("/account/login/start", "{}"))["loginId"];
    // The browser is opened from another thread. Ending the sign-in before the script has read the
    // page would test a page that may not have been written yet.
    EXPECT_TRUE(testing_support::waitUntil([&] {
      return std::filesystem::exists(browser / "seen") &&
             testing_support::readFile(browser / "seen").find(loginId) != std::string::npos;
    })) << "the browser was sent through the page";
    return loginId;
  };
  struct Case {
    const char* end;
    std::function<void(const std::string& loginId)> run;
  };
  // The cases run against one helper and one keychain, and each begins a sign-in of its own, so
  // what a case leaves behind does not decide the next one's result.
  const std::vector<Case> cases = {
      {"connected",
       [&](const std::string& id) {
         tokenReply(200, kGoodToken);
         get("/account/login/callback?state=" + id + "&code=a");
       }},
      {"refused by the service", [&](const std::string& id) { get("/account/login/callback?state=" + id + "&error=access_denied"); }},
      {"code not exchanged",
       [&](const std::string& id) {
         tokenReply(401, R"({"error":"invalid_grant"})");
         get("/account/login/callback?state=" + id + "&code=a");
       }},
      {"signed out", [&](const std::string&) { post("/account/signout", "{}"); }},
      {"expired",
       [&](const std::string& id) {
         // One second past the 900 s limit; the poll that follows is what finds the sign-in
         // expired.
         clock_.advance(901s);
         get("/account/login/poll?state=" + id);
       }},
      {"helper stopped",
       [&](const std::string&) {
         stop();
         // A new helper is needed for the last part of the test, which signs in once more.
         start();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.end);
    const std::string loginId = signIn();
    // Without this check the removal below would prove little: the page might never have been
    // there, or might have gone as soon as the script had read it.
    EXPECT_TRUE(std::filesystem::exists(platform::privateURLPagePath())) << "kept while the browser may read it";
    c.run(loginId);
    EXPECT_FALSE(std::filesystem::exists(platform::privateURLPagePath()));
    EXPECT_EQ(leftOn(loginId), std::vector<std::string>{});
  }
  // A browser that cannot be opened: the producer is given the address itself.
  testing_support::writeFile(browser / "fail", "");
  const std::string loginId = signIn();
  EXPECT_TRUE(testing_support::waitUntil([&] {
    return json(get("/account/login/poll?state=" + loginId))["errorCode"] == "browser_open_failed";
  }));
  // A failed open ends the use of the page as well: the poll now carries the address, and no file
  // may keep it.
  EXPECT_EQ(leftOn(loginId), std::vector<std::string>{});
}

TEST_F(AccountRoutesTest, StatusCacheRenewalAndServiceFailures) {
  storeCredential();
  service_.reply("/api/plugin/status", 200, R"({"ok":true,"state":"connected","account":{"username":"mara2"},"device":{"id":"dev_9"}})");
  EXPECT_EQ(json(get("/account/status"))["account"]["username"], "mara2");
  // Within the cache's life: the second poll is answered without a request, so the count stays at
  // 1.
  clock_.advance(5s);
  get("/account/status");
  EXPECT_EQ(service_.count("/api/plugin/status"), 1);
  // 5 s and 11 s make 16 s since the service was asked, which is past the cache's life, so the
  // next poll asks again.
  clock_.advance(11s);
  get("/account/status");
  EXPECT_EQ(service_.count("/api/plugin/status"), 2);

  // The clock has not moved since the last answer, so without this the cached "connected" would
  // hide the 503.
  accountStatusCache::clear();
  service_.reply("/api/plugin/status", 503, "");
  auto offline = json(get("/account/status"));
  EXPECT_EQ(offline["state"], "offline");
  // The name comes from the service's earlier answer, not from storeCredential's "mara": a
  // successful check updates the account that is shown while offline.
  EXPECT_EQ(offline["account"]["username"], "mara2");
  EXPECT_EQ(offline["device"]["id"], "dev_9") << "the profile refresh stored the service's device";

  // The access token has not run out by the clock, but a 401 makes the helper try a renewal, and
  // the answer to that renewal decides the state.
  service_.reply("/api/plugin/status", 401, R"({"state":"auth_expired"})");
  tokenReply(403, R"({"state":"revoked","message":"Device revoked"})");
  // Neither the clock nor the cache was touched after the 503, yet the service is asked again: an
  // offline answer is not served from the cache.
  auto revoked = json(get("/account/status"));
  EXPECT_EQ(revoked["state"], "revoked");
  EXPECT_EQ(revoked["errorCode"], "refresh_failed");
  EXPECT_NE(display().find(R"("state":"revoked")"), std::string::npos);
  EXPECT_TRUE(keychain_.get(kService, kAccount)) << "a refused renewal keeps the credential";
}

// A slow service behind the window's polls: each poll that arrives while a check is under way
// takes that check's answer, so the service is asked once, not once a poll.
TEST_F(AccountRoutesTest, PollsBehindASlowServiceShareOneCheck) {
  storeCredential();
  // Connected once: the display file remembers the account, which an offline answer keeps.
  service_.reply("/api/plugin/status", 200, R"({"ok":true,"state":"connected","account":{"username":"mara"}})");
  ASSERT_EQ(json(get("/account/status"))["state"], "connected");
  accountStatusCache::clear();
  OneShot release;
  // Holds the check open until the test fires release. The handler uses that local by reference,
  // so the polls are joined before the test ends.
  service_.on("/api/plugin/status", [&](const HelperRequest&, HelperReply& reply) {
    release.waitFor(60s);
    reply.writeStatus(503);
  });
  std::vector<std::thread> polls;
  // Given its full size before the threads start: each thread writes an element of its own, and
  // the vector never moves under them.
  std::vector<base::json::Value> answers(4);
  polls.emplace_back([&] { answers[0] = json(get("/account/status")); });
  // The first request was the connected one above, so a count of 2 means that the held check has
  // reached the service. Only then do the other polls start.
  ASSERT_TRUE(testing_support::waitUntil([&] { return service_.count("/api/plugin/status") == 2; }));
  for (size_t i = 1; i < answers.size(); ++i) polls.emplace_back([&, i] { answers[i] = json(get("/account/status")); });
  // All three must be waiting before the release. One that came after the offline answer would
  // start a check of its own and raise the count to 3.
  ASSERT_TRUE(testing_support::waitUntil([&] { return accountStatusCallersWaiting() == 3; }));
  release.fire();
  for (std::thread& poll : polls) poll.join();
  EXPECT_EQ(service_.count("/api/plugin/status"), 2) << "one check for the four polls";
  for (const base::json::Value& answer : answers) {
    EXPECT_EQ(answer["state"], "offline");
    EXPECT_EQ(answer["message"], "Pelmo account services couldn't answer right now. Try again in a moment.");
    // Reading through defaults makes an answer without an account fail the comparison instead of
    // throwing.
    EXPECT_EQ(answer.value("account", base::json::Value::object()).value("username", ""), "mara");
  }
}

// Behind a silent service a poll answers before the window stops waiting for it (the account
// client alone would wait 15 s): the account stays shown, offline, with the time-out's sentence.
// The check goes on, and its answer serves the next poll.
TEST_F(AccountRoutesTest, APollAnswersBeforeTheWindowStopsWaiting) {
  storeCredential();
  service_.reply("/api/plugin/status", 200, R"({"ok":true,"state":"connected","account":{"username":"mara"}})");
  ASSERT_EQ(json(get("/account/status"))["state"], "connected");
  accountStatusCache::clear();
  OneShot release;
  // The held answer names "nia" while the display file remembers "mara", so each reply below shows
  // whether it came from this check or from memory.
  service_.on("/api/plugin/status", [&](const HelperRequest&, HelperReply& reply) {
    release.waitFor(60s);
    reply.writeStatus(200);
    reply.write(R"({"ok":true,"state":"connected","account":{"username":"nia"}})");
  });
  base::json::Value late;
  std::thread poll([&] { late = json(get("/account/status")); });
  // The poll took its time of arrival before its check reached the service.
  ASSERT_TRUE(testing_support::waitUntil([&] { return service_.count("/api/plugin/status") == 2; }));
  // Moves the account clock past the time a poll may take, while the service is still held, so
  // join() returns without any answer from it.
  clock_.advance(3s);
  poll.join();
  EXPECT_EQ(late["state"], "offline");
  EXPECT_EQ(late["message"],
            "Pelmo account services did not answer in time. Check your internet connection, then try again.");
  EXPECT_EQ(late.value("account", base::json::Value::object()).value("username", ""), "mara");
  // A late service must not read as a sign-out, neither in the display file nor in the keychain.
  EXPECT_EQ(display().find(R"("state":"signed_out")"), std::string::npos);
  EXPECT_TRUE(keychain_.get(kService, kAccount)) << "a late service keeps the credential";

  release.fire();
  // Whether this poll arrives before or after the held check ends, it gets that check's answer, so
  // no third request is made.
  auto next = json(get("/account/status"));
  EXPECT_EQ(next["state"], "connected");
  EXPECT_EQ(next.value("account", base::json::Value::object()).value("username", ""), "nia");
  EXPECT_EQ(service_.count("/api/plugin/status"), 2) << "the check under way answered the next poll";
}

// Each way the service can fail reads as what happened, never as the client's words.
TEST_F(AccountRoutesTest, AnOfflineAccountSaysWhatHappened) {
  storeCredential();
  service_.reply("/api/plugin/status", 200, R"({"ok":true,"state":"connected","account":{"username":"mara"}})");
  ASSERT_EQ(json(get("/account/status"))["state"], "connected");
  struct Case {
    const char* name;
    int status;
    std::string body;
    const char* message;
  };
  // The first answer has status 200 but a message of 307200 characters, more than is read, so it
  // counts as no answer. The second is a page that is not JSON.
  const Case cases[] = {
      {"an answer past what Pelmo reads", 200,
       R"({"ok":true,"state":"connected","message":")" + std::string(300 * 1024, 'x') + R"("})",
       "Pelmo account services answered, but Pelmo could not read the answer. Try again in a moment; if it keeps "
       "happening, update Pelmo."},
      {"a gateway's page", 502, "<html><title>502 Bad Gateway</title></html>",
       "Pelmo account services couldn't answer right now. Try again in a moment."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    accountStatusCache::clear();
    service_.reply("/api/plugin/status", c.status, c.body);
    auto answer = json(get("/account/status"));
    EXPECT_EQ(answer["state"], "offline");
    EXPECT_EQ(answer["message"], c.message);
  }
  // A renewal that meets a closed port: no address, no library words.
  storeCredential(0);
  accountStatusCache::clear();
  {
    // storeCredential changed the keychain without telling the account code, which would go on
    // using the credential it remembers. Raising the generation, under the credential's lock,
    // makes it read the expired one.
    std::lock_guard<std::mutex> lock(accountCredentialMu());
    ++accountGeneration();
  }
  testing_support::RefusingPort closed;
  // The variable is read again for a request, so the running helper turns to the closed port
  // without a restart; it is put back right after the reply.
  setenv("PELMO_APP_URL", closed.origin().c_str(), 1);
  auto renewal = json(get("/account/status"));
  setenv("PELMO_APP_URL", service_.origin().c_str(), 1);
  EXPECT_EQ(renewal["state"], "offline");
  EXPECT_EQ(renewal["message"], "Pelmo account services are unreachable.");
  EXPECT_EQ(renewal["errorCode"], "refresh_failed");
}

// A service that answers its status with a long message (a reply of megabytes is refused
// unread, ServiceClientTest): the window shows a sentence or two, and only that much goes to
// every poll.
TEST_F(AccountRoutesTest, AServiceMessageIsCutToWhatTheWindowShows) {
  storeCredential();
  // 21 + 200000 characters: long, but still within what is read of a service's answer, so the
  // message is cut and the answer is not refused.
  const std::string longMessage = "Your plan ends soon. " + std::string(200000, 'x');
  // The message has to be cut both in a successful answer and in one with an error status.
  for (int status : {200, 403}) {
    SCOPED_TRACE(status);
    accountStatusCache::clear();
    service_.reply("/api/plugin/status", status,
                   R"({"ok":true,"state":"revoked","errorCode":"revoked","message":")" + longMessage + "\"}");
    auto reply = get("/account/status");
    // A limit on the whole reply, so the long text cannot slip through in some other field either.
    EXPECT_LT(reply.body.size(), 2000u);
    auto body = json(reply);
    EXPECT_EQ(body["state"], "revoked");
    EXPECT_EQ(std::string(body["message"]).rfind("Your plan ends soon. xxx", 0), 0u);
    EXPECT_LE(std::string(body["message"]).size(), 260u);
  }
}

// The token has 20000 ms, or 20 s, left, too little to be used. The renewal's reply already
// carries the account, so the status endpoint is not asked at all.
TEST_F(AccountRoutesTest, NearlyExpiredAccessTokenIsRenewedFirst) {
  storeCredential(20000);
  tokenReply(200, kGoodToken);
  auto renewed = json(get("/account/status"));
  EXPECT_EQ(renewed["state"], "connected");
  EXPECT_EQ(service_.count("/api/plugin/status"), 0);
  EXPECT_EQ(service_.requests().back().body, R"({"grantType":"refresh_token","refreshToken":"refresh-1"})");
  EXPECT_EQ(decodeKeychainCredential(*keychain_.get(kService, kAccount))->accessToken, "access-2");
}

TEST_F(AccountRoutesTest, SignOut) {
  storeCredential();
  service_.reply("/api/plugin/signout", 200, "{}");
  auto out = json(post("/account/signout", "{}"));
  EXPECT_EQ(out["state"], "signed_out");
  EXPECT_EQ(out["message"], "Signed out of Pelmo.");
  EXPECT_FALSE(keychain_.get(kService, kAccount));
  // The service is told in the background after the answer, so the request may still be on its way
  // when the reply is read.
  ASSERT_TRUE(testing_support::waitUntil([&] { return service_.count("/api/plugin/signout") == 1; }));
  // The access token goes with the sign-out although the keychain entry is already gone, so it has
  // to be taken out before the removal.
  EXPECT_EQ(service_.requests().back().header("Authorization"), "Bearer access-1");
  EXPECT_NE(display().find(R"("state":"signed_out")"), std::string::npos);
  EXPECT_EQ(json(post("/account/signout", "{}"))["state"], "signed_out");
  EXPECT_EQ(service_.count("/api/plugin/signout"), 1) << "nothing stored, nothing to tell the service";
}

// The producer is signed out once the credential is gone here: a service that does not answer
// its sign-out is told afterwards and does not hold up the answer.
TEST_F(AccountRoutesTest, SignOutAnswersBeforeASilentServiceDoes) {
  storeCredential();
  OneShot release;
  OneShot answered;
  service_.on("/api/plugin/signout", [&](const HelperRequest&, HelperReply& reply) {
    release.waitFor(60s);
    reply.writeStatus(200);
    reply.write("{}");
    answered.fire();
  });
  // Real time, because the fake clock stands still and would show no delay.
  const auto asked = std::chrono::steady_clock::now();
  auto out = json(post("/account/signout", "{}"));
  // The window waits 7 s for the answer; waiting for the service took its client's 15 s. The
  // answer needs no more than the keychain's removal.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 7s);
  EXPECT_EQ(out["state"], "signed_out");
  EXPECT_EQ(out["ok"], true);
  EXPECT_FALSE(keychain_.get(kService, kAccount));
  EXPECT_NE(display().find(R"("state":"signed_out")"), std::string::npos);
  EXPECT_TRUE(testing_support::waitUntil([&] { return service_.count("/api/plugin/signout") == 1; }))
      << "the service is still told";
  release.fire();
  // Waits until the handler has used release and answered for the last time; both are locals of
  // this test, which it holds by reference.
  EXPECT_TRUE(answered.waitFor(60s));
}

// Each read of the keychain runs the system's tool: the status polls of an open window reuse what
// it answered until the account changes here or a minute passed.
TEST_F(AccountRoutesTest, StatusPollsReadTheKeychainOnlyWhenItMayHaveChanged) {
  storeCredential();
  service_.reply("/api/plugin/status", 200, R"({"ok":true,"state":"connected","account":{"username":"mara"}})");
  ASSERT_EQ(json(get("/account/status"))["state"], "connected");
  // The first status may read the keychain more than once, so the checks below compare with this
  // count and not with a fixed number.
  const int firstRead = keychain_.finds;
  for (int poll = 0; poll < 3; ++poll) EXPECT_EQ(json(get("/account/status"))["state"], "connected");
  EXPECT_EQ(keychain_.finds, firstRead) << "signed in: no read per poll";
  // One second past the minute for which a read is remembered; the status cache has run out by
  // then as well.
  clock_.advance(61s);
  EXPECT_EQ(json(get("/account/status"))["state"], "connected");
  EXPECT_EQ(keychain_.finds, firstRead + 1) << "read again after a minute";

  service_.reply("/api/plugin/signout", 200, "{}");
  ASSERT_EQ(json(post("/account/signout", "{}"))["state"], "signed_out");
  const int afterSignOut = keychain_.finds;
  // Only the sign-out's own answer says "signed_out"; later polls say "local_only". That no
  // credential is there is remembered too, so three polls cost one read.
  for (int poll = 0; poll < 3; ++poll) EXPECT_EQ(json(get("/account/status"))["state"], "local_only");
  EXPECT_EQ(keychain_.finds, afterSignOut + 1) << "signed out: one read, then none per poll";
}

// Every status check that reaches the service refreshes the stored profile; writing one that did
// not change would run the keychain tool each time the status cache runs out.
TEST_F(AccountRoutesTest, AnUnchangedProfileIsNotWrittenAgain) {
  storeCredential();
  // Uses the account and device ids of storeCredential, so the user name is the only part of the
  // profile that a test changes.
  const auto connected = [](const std::string& username) {
    return R"({"ok":true,"state":"connected","account":{"clerkId":"user_1","username":")" + username +
           R"("},"device":{"id":"dev_1"}})";
  };
  service_.reply("/api/plugin/status", 200, connected("mara"));
  ASSERT_EQ(json(get("/account/status"))["state"], "connected");
  // storeCredential's put does not count as an add, so this one was made by the status check.
  ASSERT_EQ(keychain_.adds, 1) << "the device's expiry times were new";
  const auto stored = decodeKeychainCredential(*keychain_.get(kService, kAccount));
  ASSERT_TRUE(stored.ok());

  // Past the cache's life, so the service really is asked and sends the same profile again.
  clock_.advance(16s);
  EXPECT_EQ(json(get("/account/status"))["state"], "connected");
  EXPECT_EQ(service_.count("/api/plugin/status"), 2);
  EXPECT_EQ(keychain_.adds, 1) << "unchanged: not written";
  // A write would set a new time, so an equal updatedAt also rules out a write that the counter
  // missed.
  EXPECT_EQ(decodeKeychainCredential(*keychain_.get(kService, kAccount))->updatedAt, stored->updatedAt);
  // The copy in memory must stay equal to the keychain's, or polls would go on with a credential
  // that is not the stored one.
  EXPECT_EQ(rememberedAccountCredential().credential, *stored);
  clock_.advance(5s);
  EXPECT_EQ(json(get("/account/status"))["state"], "connected");
  EXPECT_EQ(service_.count("/api/plugin/status"), 2) << "the unchanged answer was cached";

  service_.reply("/api/plugin/status", 200, connected("mara2"));
  clock_.advance(16s);
  EXPECT_EQ(json(get("/account/status"))["account"]["username"], "mara2");
  EXPECT_EQ(keychain_.adds, 2) << "a changed profile is written";
  const auto renamed = decodeKeychainCredential(*keychain_.get(kService, kAccount));
  EXPECT_EQ(renamed->account.username, "mara2");
  // The clock has moved 16 + 5 + 16 = 37 s since the first write, so the new time must be later.
  EXPECT_GT(renamed->updatedAt, stored->updatedAt);
  EXPECT_EQ(rememberedAccountCredential().credential, *renamed);
}

TEST(HumanizeAccountError, Table) {
  // Surrounding blanks go, a run of underscores becomes one space and the first letter a capital.
  // Input that leaves nothing, such as "___", gets the general sentence.
  const std::pair<const char*, const char*> cases[] = {
      {"", "Connection failed"},          {"  ", "Connection failed"},
      {"access_denied", "Access denied"}, {"invalid_request", "Invalid request"},
      {"server_error", "Server error"},   {" temporarily__unavailable ", "Temporarily unavailable"},
      {"___", "Connection failed"},       {" Nope ", "Nope"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(humanizeAccountError(in), want) << in;
}

TEST_F(AccountRoutesTest, DisplayFileIsRewrittenOnlyOnChange) {
  accountProfile p;
  p.username = "mara";
  // An error converts to true, so ASSERT_FALSE here means that the write succeeded.
  ASSERT_FALSE(writeAccountDisplay("remembered", p));
  struct stat before {};
  ::stat(accountDisplayPath().c_str(), &before);
  EXPECT_EQ(before.st_mode & 0777, 0600u);
  ::chmod(accountDisplayPath().c_str(), 0644);
  // A time of its own on the file: a rewrite, however soon, would replace it.
  const timespec marked[2] = {{1000000000, 123}, {1000000000, 123}};
  ASSERT_EQ(::utimensat(AT_FDCWD, accountDisplayPath().c_str(), marked, 0), 0);
  // The same content again: the mode, loosened to 0644 above, is tightened to 0600, while the
  // modification time stays as marked. A change of mode alone does not touch that time.
  ASSERT_FALSE(writeAccountDisplay("remembered", p));
  struct stat after {};
  ::stat(accountDisplayPath().c_str(), &after);
  EXPECT_EQ(after.st_mode & 0777, 0600u);
  EXPECT_EQ(after.st_mtim.tv_sec, 1000000000);
  EXPECT_EQ(after.st_mtim.tv_nsec, 123);
  // 65536 + 1 bytes, one past the limit. Blanks are no valid JSON either, so the message shows
  // that the size is checked first.
  testing_support::writeFile(accountDisplayPath(), std::string(65537, ' '));
  EXPECT_EQ(readAccountDisplay().error().message(), "account display cache too large");
  // "offline" is a state of a status reply, not one the display file may hold, so reading it fails
  // even though the JSON is well formed.
  testing_support::writeFile(accountDisplayPath(), R"({"schemaVersion":1,"appUrl":")" + service_.origin() + R"(","state":"offline"})");
  EXPECT_EQ(readAccountDisplay().error().message(), "invalid account display cache state");
}

// Encodes an image of one colour with three bytes a pixel. The product is taken in size_t from its
// first factor on, so it does not overflow int.
std::string encodeImage(int w, int h, bool jpeg) {
  std::vector<unsigned char> pixels(size_t(w) * h * 3, 200);
  std::string out;
  // The encoder may hand over its output in several pieces, so the callback appends to the string.
  auto append = [](void* ctx, void* data, int size) { static_cast<std::string*>(ctx)->append(static_cast<char*>(data), size); };
  if (jpeg) {
    stbi_write_jpg_to_func(append, &out, w, h, 3, pixels.data(), 90);
  } else {
    stbi_write_png_to_func(append, &out, w, h, 3, pixels.data(), w * 3);
  }
  return out;
}

// A PNG signature and header chunk claiming the size; no pixel data follows.
std::string pngHeader(uint32_t w, uint32_t h) {
  // The length is given because the text holds NUL characters, at the first of which the plain
  // constructor would stop.
  std::string out("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  for (uint32_t v : {w, h}) {
    // Most significant byte first, as PNG stores numbers: 20000 is 0x4E20 and becomes the bytes 00
    // 00 4E 20.
    for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<char>((v >> shift) & 0xff));
  }
  out += std::string("\x08\x06\0\0\0", 5) + std::string(4, '\0');
  return out;
}

TEST_F(AccountRoutesTest, AvatarIsServedAsPNG) {
  EXPECT_EQ(get("/account/avatar").status, 404);
  EXPECT_EQ(get("/account/avatar").body, "404 page not found\n");
  storeCredential();
  // The blanks around the address are intended: the route trims them before it parses the URL.
  service_.reply("/api/plugin/status", 200,
                 R"({"ok":true,"state":"connected","account":{"avatarUrl":" )" + service_.url("/a") + R"( "}})");
  // The literal is split before the D, which is a hex digit and would otherwise be read as part of
  // the escape in front of it.
  const std::string gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\x00\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02" "D\x01\x00;", 35);
  std::string tallGIF = gif;  // its screen and its frame declare 217 by 4087 pixels
  // GIF stores the low byte first: 0xD9 is 217, and 0xF7 with 0x0F is 0x0FF7, or 4087. The
  // screen's size is at 6, the frame's at 24.
  for (size_t at : {6, 24}) tallGIF.replace(at, 4, "\xd9\x00\xf7\x0f", 4);
  std::string padded = encodeImage(3, 2, false);
  // NUL bytes after the end of the picture bring it to exactly the download limit, and it still
  // has to decode as 3 by 2.
  padded.resize(5242880, '\0');
  struct Case {
    std::string name, contentType, body;
    int status;
    std::string text;  // failure text, or "WxH" of the PNG answered
  };
  // A real PNG sent as text/html is refused by its type alone. The tall GIF has 35 bytes, so "too
  // large" there speaks of the 217 x 4087 = 886879 pixels it declares, not of the download.
  const Case cases[] = {
      {"png", "image/png", encodeImage(3, 2, false), 200, "3x2"},
      {"jpeg in capitals", "  IMAGE/JPEG ", encodeImage(4, 5, true), 200, "4x5"},
      {"gif", "image/gif", gif, 200, "1x1"},
      {"exactly 5 MiB", "image/png", padded, 200, "3x2"},
      {"5 MiB + 1", "image/png", padded + "x", 502, "avatar too large"},
      {"html", "text/html", encodeImage(3, 2, false), 502, "avatar response was not an image"},
      {"width 0", "image/png", pngHeader(0, 10), 502, "avatar response was not decodable"},
      {"20000 by 20000 header", "image/png", pngHeader(20000, 20000), 502, "avatar response was not decodable"},
      {"a 35-byte GIF of 217 by 4087", "image/gif", tallGIF, 502, "avatar too large"},
      {"not an image", "image/png", "hello", 502, "avatar response was not decodable"},
  };
  for (const Case& c : cases) {
    // The account status stays cached because the clock stands still, but the picture is
    // downloaded anew for each case.
    service_.reply("/a", 200, c.body, c.contentType);
    auto reply = get("/account/avatar");
    EXPECT_EQ(reply.status, c.status) << c.name;
    if (c.status != 200) {
      EXPECT_EQ(reply.body, c.text + "\n") << c.name;
      continue;
    }
    EXPECT_EQ(reply.header("content-type"), "image/png");
    EXPECT_EQ(reply.header("cache-control"), "no-store");
    int w = 0, h = 0, n = 0;
    ASSERT_TRUE(stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(reply.body.data()), int(reply.body.size()), &w, &h, &n)) << c.name;
    EXPECT_EQ(std::to_string(w) + "x" + std::to_string(h), c.text) << c.name;
  }
  // With the status cached, the last request the service saw is the download of the picture.
  EXPECT_FALSE(service_.requests().back().hasHeader("Authorization")) << "no token goes with the picture";
  service_.reply("/a", 404, "");
  EXPECT_EQ(get("/account/avatar").body, "avatar unavailable\n");

  // Without this the route would still use the cached account and its old picture address.
  accountStatusCache::clear();
  service_.reply("/api/plugin/status", 200, R"({"ok":true,"state":"connected","account":{"avatarUrl":"http://img.test/a.png"}})");
  int before = service_.count("/a");
  EXPECT_EQ(get("/account/avatar").body, "invalid avatar URL\n");
  // The plain http address is refused before any download, so the picture's count stays as it was.
  EXPECT_EQ(service_.count("/a"), before);
}

}  // namespace
}  // namespace tamsel
