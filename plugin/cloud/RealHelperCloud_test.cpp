// The cloud replies against the real `tamsel helper`, with no web service: the cloud routes this
// build does not serve yet answer with their reason, which reaches the producer as it stands, and
// a saved project reads as certainly not linked without asking the helper. Takes a few seconds: the
// sanitizer build of the helper starts slowly.
#include <iostream>

#include "plugin/cloud/CloudReplies.h"
#include "plugin/helper/HelperClient.h"
#include "plugin/helper/HelperTransport.h"
#include "plugin/cloud/LocalCloudConnection.h"
#include "plugin/testing/RealHelperFixture.h"

namespace {

using RealHelperCloudTest = pelmo_testing::RealHelperFixture;

TEST_F(RealHelperCloudTest, CloudRoutesAnswerWithoutTheWebService) {
  launchThroughLifecycle();
  const auto project = root.getChildFile("Song Project");
  ASSERT_TRUE(project.createDirectory());
  ASSERT_TRUE(project.getChildFile("notes.txt").replaceWithText("groove"));
  const auto folder = project.getFullPathName();
  const auto saved = CorvalenHelperClient::saveCheckpoint(folder, "First groove");
  ASSERT_TRUE(saved.ok) << saved.message;

  int httpStatus = 0;
  const auto statusReply = fetchJSON(juce::URL(corvalenHelperBaseURL() + "/cloud/status").withParameter("projectRoot", folder),
                                     "GET", {}, 15000, httpStatus, false);
  // An unlinked folder's status needs no account; linking does, and none is connected here.
  const auto status = parseCloudResponse(statusReply, httpStatus);
  EXPECT_TRUE(status.ok) << status.message;
  EXPECT_EQ(status.httpStatus, 200);
  EXPECT_EQ(status.cloudStateName, "unlinked");
  const auto link = requestCloudJSON("POST", "/cloud/projects/link",
                                     makeLinkCloudProjectPayload(folder, "p1", "ann", "song", false), 30000);
  EXPECT_FALSE(link.ok);
  EXPECT_EQ(link.httpStatus, 401);
  EXPECT_TRUE(link.message.isNotEmpty());
  // Sync and cancel are served: without an account a sync is refused, and a cancel with nothing
  // running answers the folder's state.
  const auto sync = requestCloudJSON("POST", "/cloud/sync", makeSyncCloudProjectPayload(folder), 300000);
  EXPECT_FALSE(sync.ok);
  EXPECT_NE(sync.httpStatus, 501);
  EXPECT_TRUE(sync.message.isNotEmpty());
  const auto cancel = requestCloudJSON("POST", "/cloud/sync/cancel", makeSyncCloudProjectPayload(folder), 30000);
  EXPECT_NE(cancel.httpStatus, 501);
  std::cout << "sync " << sync.httpStatus << " " << sync.message << " state " << static_cast<int>(sync.cloudState)
            << "; cancel " << cancel.httpStatus << " " << (cancel.ok ? "ok" : "failed") << " " << cancel.message
            << " state " << static_cast<int>(cancel.cloudState) << std::endl;
  // A route this helper does not serve answers in plain text.
  const auto unserved = requestCloudJSON("POST", "/cloud/not-a-route", "{}", 5000);
  EXPECT_EQ(unserved.httpStatus, 404);
  EXPECT_EQ(unserved.message, "Pelmo is unavailable");

  const auto local = loadLocalCloudConnection(folder);
  EXPECT_TRUE(local.found);
  EXPECT_TRUE(local.remote.projectId.isEmpty());
  EXPECT_EQ(local.text, "missing");
  EXPECT_EQ(local.storeRoot, project.getChildFile(".tamsel").getFullPathName());
}

}  // namespace
