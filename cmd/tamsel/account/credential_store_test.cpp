/*
 * Runs the keychain stores against a fake tool that holds items in place of the user's keychain,
 * counts adds and fails on request. The tests write through a store and inspect the fake, or plant
 * a value or an error in the fake and check what the store makes of it. Errors are checked by kind
 * as well as by wording, since callers branch on the kind and users read the words. Two tests
 * without the fixture check the helpers that classify the tool's output and build its add command.
 */
#include "cmd/tamsel/account/credential_store.h"

#include <gtest/gtest.h>

#include "cmd/tamsel/testing/fake_keychain_tool.h"
#include "internal/base/sha256.h"

namespace tamsel {
namespace {

constexpr const char* kService = "Pelmo Helper Account";
constexpr const char* kAccount = "default";

// Member order matters: tool_ must exist before scoped_ installs it and must still exist when
// scoped_ is destroyed, which happens in reverse order.
class CredentialStoreTest : public ::testing::Test {
 protected:
  FakeKeychainTool tool_;
  ScopedKeychainTool scoped_{tool_};
  keychainCredentialStore store_{kService, kAccount};
};

accountCredential sampleCredential() {
  accountCredential c;
  c.accessToken = "access";
  c.refreshToken = "refresh";
  c.accessTokenExpiresAt = 1700000000000;
  c.account.accountId = "user_1";
  c.account.username = "mara";
  c.device.id = "dev_1";
  c.updatedAt = 42;
  return c;
}

TEST_F(CredentialStoreTest, SaveLoadDeleteRoundTrip) {
  EXPECT_TRUE(store_.Load().error().is(kAccountCredentialsNotFound));
  // An Error is true when it holds a failure, so ASSERT_FALSE here means that saving succeeded.
  ASSERT_FALSE(store_.Save(sampleCredential()));
  auto loaded = store_.Load();
  ASSERT_TRUE(loaded.ok()) << loaded.error().message();
  EXPECT_EQ(loaded->account.username, "mara");
  EXPECT_EQ(loaded->accessTokenExpiresAt, 1700000000000);
  // Compares the exact stored text, because renamed keys could leave sign-ins saved earlier
  // unreadable. The unset refresh expiry is still written, as 0, while the unset picture URL is
  // left out.
  EXPECT_EQ(*tool_.get(kService, kAccount),
            R"({"accessToken":"access","refreshToken":"refresh","accessTokenExpiresAt":1700000000000,)"
            R"("refreshTokenExpiresAt":0,"account":{"clerkId":"user_1","username":"mara"},"device":{"id":"dev_1"},)"
            R"("updatedAt":42})");
  EXPECT_FALSE(store_.Delete());
  EXPECT_FALSE(store_.Delete()) << "deleting a missing item succeeds";
  EXPECT_TRUE(store_.Load().error().is(kAccountCredentialsNotFound));
}

TEST_F(CredentialStoreTest, DecodesPlainHexAndRefusesBlank) {
  std::string json = R"({"accessToken":"a","refreshToken":"r"})";
  // The same JSON as is, padded with white space, and as hexadecimal digits with a newline. The
  // last opens with '7', not '{', which is what sends it through the hexadecimal decoder.
  for (const std::string& stored : {json, " " + json + "\n", base::hexEncode(json) + "\n"}) {
    tool_.put(kService, kAccount, stored);
    auto loaded = store_.Load();
    ASSERT_TRUE(loaded.ok()) << stored << ": " << loaded.error().message();
    EXPECT_EQ(loaded->refreshToken, "r");
  }
  // Blank text trims to nothing and fails in the parser. The item does exist, so this is a
  // decoding error and not a missing credential.
  tool_.put(kService, kAccount, "   ");
  auto blank = store_.Load();
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error().message().rfind("decode Keychain credential: ", 0), 0u) << blank.error().message();
}

// A failing keyring reads as one plain sentence; the tool's own words stay in the cause.
TEST_F(CredentialStoreTest, ToolFailuresAreOnePlainSentence) {
  const std::string place = keychainPlace();
  // These errors carry no kind, so none of them can be taken for a missing item or a missing
  // keyring.
  tool_.findError = base::Error::New("exit status 1: locked");
  auto loaded = store_.Load();
  EXPECT_EQ(loaded.error().message(), "Pelmo could not read your sign-in from " + place + ".");
  EXPECT_EQ(loaded.error().cause().message(), "exit status 1: locked");
  tool_.removeError = base::Error::New("exit status 1: locked");
  EXPECT_EQ(store_.Delete().message(), "Pelmo could not remove your sign-in from " + place + ".");
  tool_.addError = base::Error::New("exit status 1: locked");
  EXPECT_EQ(store_.Save(sampleCredential()).message(), "Pelmo could not save your sign-in in " + place + ".");
}

// Without a keyring at all (no Secret Service, no session bus) nothing can have been stored: no
// one is signed in, and signing out has nothing to remove. Saving says why it cannot.
TEST_F(CredentialStoreTest, AMissingKeyringHoldsNothing) {
  // The kind sits on the outer error, and the stores go by that kind, not by the text.
  const auto missing = base::Error::Wrap("exit status 1: secret-tool: Failed to execute child process \"dbus-launch\"",
                                         base::Error::New("exit status 1"), &kKeychainUnavailable);
  tool_.findError = missing;
  tool_.removeError = missing;
  tool_.addError = missing;
  EXPECT_TRUE(store_.Load().error().is(kAccountCredentialsNotFound));
  EXPECT_FALSE(store_.Delete());
  const auto saved = store_.Save(sampleCredential());
  EXPECT_EQ(saved.message(), "Pelmo could not save your sign-in in " + std::string(keychainPlace()) +
                                 ": this computer has no keyring service running.");
  // The kind must survive the plain sentence wrapped around it, so that callers can still tell
  // this case apart.
  EXPECT_TRUE(saved.is(kKeychainUnavailable));
}

TEST(KeychainServiceUnavailable, TellsAMissingKeyringFromAFailingOne) {
  struct Case {
    const char* output;
    bool unavailable;
  };
  // A locked collection proves that a keyring is there, and empty output proves nothing, so both
  // count as ordinary failures. The first literal is split after \x9c because a hexadecimal escape
  // takes in every hexadecimal digit that follows, and would swallow the d of dbus.
  const Case cases[] = {
      {"secret-tool: Failed to execute child process \xe2\x80\x9c" "dbus-launch\xe2\x80\x9d (No such file or directory)", true},
      {"secret-tool: Cannot autolaunch D-Bus without X11 $DISPLAY", true},
      {"secret-tool: Could not connect: No such file or directory", true},
      {"secret-tool: The name org.freedesktop.secrets was not provided by any .service files", true},
      {"secret-tool: Cannot create an item in a locked collection", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(keychainServiceUnavailable(c.output), c.unavailable) << c.output;
}

// The add line is 67 bytes plus two per secret byte and may hold 4000: 1966 bytes of JSON fit.
TEST_F(CredentialStoreTest, LongCredentialIsRetriedWithoutAvatar) {
  // Builds a credential whose JSON has exactly jsonBytes bytes: it measures the JSON with an empty
  // token, then fills the token with the difference. An 'x' needs no escaping, so each adds one
  // byte.
  auto sized = [](size_t jsonBytes, bool avatar) {
    accountCredential c;
    c.account.avatarUrl = avatar ? "https://img.example/a.png" : "";
    size_t base = base::json::marshal(c)->size();
    c.accessToken.assign(jsonBytes - base, 'x');
    EXPECT_EQ(base::json::marshal(c)->size(), jsonBytes);
    return c;
  };
  // 67 + 2 * 1966 = 3999 bytes, which fits in one add; one more byte of JSON makes 4001, which
  // does not.
  ASSERT_FALSE(store_.Save(sized(1966, false)));
  EXPECT_EQ(tool_.adds, 1);

  tool_.adds = 0;
  ASSERT_FALSE(store_.Save(sized(1967, true)));
  // The refused add counts too. Dropping the 25-character URL brings the JSON well under the
  // limit, so the second add succeeds.
  EXPECT_EQ(tool_.adds, 2);
  EXPECT_TRUE(store_.Load()->account.avatarUrl.empty());

  // With no URL to drop there is no retry, and the error keeps its kind under the plain sentence.
  base::Error err = store_.Save(sized(1967, false));
  EXPECT_TRUE(err.is(kSecretTooLong));
  EXPECT_EQ(err.message(), "Pelmo could not save your sign-in in " + std::string(keychainPlace()) + ".");
}

TEST(SecurityCommandLine, FormatAndRefusedNames) {
  auto line = securityAddCommandLine("Pelmo Helper Account", "default", "{}");
  ASSERT_TRUE(line.ok());
  EXPECT_EQ(*line, "add-generic-password -s \"Pelmo Helper Account\" -a \"default\" -X 7b7d -U\n");
  // The two bytes of "{}" become four digits; the other 67 bytes, closing newline included, are
  // the fixed cost that the limit above is worked out from.
  EXPECT_EQ(line->size(), 67u + 4u);
  // Names stand between double quotes on a single line, so a quote or a newline inside one would
  // end it early. The secret goes as digits and needs no such check.
  EXPECT_EQ(securityAddCommandLine("a\"b", "x", "").error().message(),
            "keychain name \"a\\\"b\" cannot be passed to security");
  EXPECT_FALSE(securityAddCommandLine("x", "a\nb", "").ok());
}

TEST_F(CredentialStoreTest, DeviceIdentityIsMadeOnceAndTrimmed) {
  keychainDeviceIdentityStore devices("Pelmo Helper Device", "installation");
  auto first = devices.LoadOrCreate();
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->rfind("plm_device_", 0), 0u);
  EXPECT_EQ(first->size(), std::string("plm_device_").size() + 43);
  // Plants the identity with a trailing newline; getting the first value back shows that it was
  // read and trimmed, not made anew.
  tool_.put("Pelmo Helper Device", "installation", *first + "\n");
  EXPECT_EQ(*devices.LoadOrCreate(), *first);
  // A failed read must come back as an error, not lead to a second identity.
  tool_.findError = base::Error::New("exit status 1: no bus");
  EXPECT_EQ(devices.LoadOrCreate().error().message(),
            "Pelmo could not read this computer's identity from " + std::string(keychainPlace()) + ".");
}

}  // namespace
}  // namespace tamsel
