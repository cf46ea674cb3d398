/*
 * Checks how account replies become result records and how message codes are worded. A table
 * drives parseAccountResponse through pairs of body and HTTP status, a second test covers the
 * identity and sign-in fields, and a third feeds texts straight to humanizeAccountMessage.
 */
#include "plugin/account/AccountReplies.h"

#include <gtest/gtest.h>

namespace {

// One reply and the record expected from it. The two messages are separate because a reply's
// "message" fills both, while its "error" and the default texts reach only `message`.
struct AccountCase {
  const char* name;
  const char* body;  // not JSON for the unavailable cases
  int status;
  bool ok;
  const char* stateName;
  AccountState state;
  const char* message;
  const char* accountMessage;
};

// The rows separate the status from the state: 503 with "connected" keeps the state but is not ok,
// while 200 with state "error" is ok.
const AccountCase accountCases[] = {
    {"connected without message", R"({"ok":true,"state":"connected"})", 200, true, "connected",
     AccountState::connected, "Account status loaded", ""},
    {"error text kept when it has no underscore", R"({"error":"unauthorized"})", 401, false, "error",
     AccountState::error, "unauthorized", ""},
    {"2xx without state is local only", R"({})", 200, true, "local_only", AccountState::local_only,
     "Account status loaded", ""},
    {"failure without anything", R"({})", 503, false, "error", AccountState::error, "Helper request failed", ""},
    {"message code wins over error", R"({"state":"error","message":"access_denied","error":"boom"})", 200,
     true, "error", AccountState::error, "Access denied", "Access denied"},
    {"error humanized", R"({"state":"signed_out","error":" token_exchange_failed "})", 400, false,
     "signed_out", AccountState::signed_out, "Token exchange failed", ""},
    {"reply ok false is ignored", R"({"ok":false,"state":"connecting","loginId":"L1"})", 200, true,
     "connecting", AccountState::connecting, "Account status loaded", ""},
    {"unknown state kept as received", R"({"state":"Connected"})", 200, true, "Connected",
     AccountState::notSet, "Account status loaded", ""},
    {"not JSON at status 0", "", 0, false, "", AccountState::notSet, "Pelmo is unavailable", ""},
    {"not an object at 200", R"(["connected"])", 200, false, "", AccountState::notSet, "Pelmo is unavailable",
     ""},
    {"server error with state", R"({"state":"connected","message":"Signed in."})", 503, false, "connected",
     AccountState::connected, "Signed in.", "Signed in."},
};

TEST(AccountRepliesTest, RepliesReadByTheTable) {
  for (const auto& c : accountCases) {
    // Names the row in a failure, since EXPECT_EQ lets the loop go on to the following rows.
    SCOPED_TRACE(c.name);
    // An empty body parses to a void value, which has no object and so takes the unavailable path.
    const auto result = parseAccountResponse(juce::JSON::parse(juce::String(c.body)), c.status);
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(result.httpStatus, c.status);
    EXPECT_EQ(result.accountStateName, c.stateName);
    EXPECT_EQ(result.accountState, c.state);
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(result.accountMessage, c.accountMessage);
  }
}

TEST(AccountRepliesTest, IdentityAndSignInFieldsAreCopied) {
  // The account's "id", "errorCode" and "device" are extras that the parser does not read; they
  // must not disturb the fields beside them.
  const auto reply = juce::JSON::parse(R"({"state":"connecting","loginId":"abc","browserUrl":"https://x/y",
      "account":{"displayName":"Ada","username":"ada","primaryEmail":"ada@example.com","avatarUrl":"https://a/p.png","id":"u1"},
      "errorCode":"ignored","device":{"name":"Mac"}})");
  const auto result = parseAccountResponse(reply, 200);
  EXPECT_EQ(result.loginId, "abc");
  EXPECT_EQ(result.browserUrl, "https://x/y");
  EXPECT_EQ(result.displayName, "Ada");
  EXPECT_EQ(result.username, "ada");
  EXPECT_EQ(result.primaryEmail, "ada@example.com");
  EXPECT_EQ(result.avatarUrl, "https://a/p.png");

  // "account" that is not an object leaves the identity empty.
  const auto notObject = parseAccountResponse(juce::JSON::parse(R"({"state":"connected","account":"ada"})"), 200);
  // A string has no object behind it, so the whole identity block is skipped while the reply
  // itself still counts.
  EXPECT_TRUE(notObject.username.isEmpty());
  EXPECT_TRUE(notObject.displayName.isEmpty());
}

// "Access_denied" misses the fixed codes, which compare case-sensitively, and gets the same
// wording from the underscore rule. "unauthorized" has no underscore and so keeps its small first
// letter.
TEST(AccountRepliesTest, MessagesHumanizedByCodeThenUnderscores) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"   ", ""},
      {"connection_failed", "Connection failed"},
      {"access_denied", "Access denied"},
      {"invalid_request", "Invalid request"},
      {"  token_exchange_failed ", "Token exchange failed"},
      {"Access_denied", "Access denied"},
      {"already Fine_text", "Already Fine text"},
      {"unauthorized", "unauthorized"},
      {" Sign in again. ", "Sign in again."},
      {"_leading", " leading"},
  };
  for (const auto& [input, expected] : cases) {
    // The quotes in the failure text make leading and trailing blanks of the input visible.
    EXPECT_EQ(humanizeAccountMessage(input), expected) << "'" << input << "'";
  }
}

}  // namespace
