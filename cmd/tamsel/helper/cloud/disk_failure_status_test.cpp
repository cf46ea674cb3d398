// A failure of this computer's disk while a route writes its own records (the pull's journal, a
// checkpoint) is answered 5xx, never the 400 of a request the plug-in sent wrong.
#include <gtest/gtest.h>

#include <cerrno>

#include "cmd/tamsel/helper/cloud/pull/pull.h"
#include "cmd/tamsel/helper/routes/snapshot_routes.h"
#include "cmd/tamsel/testing/cloud_route_fixture.h"
#include "internal/store/cloud/cloud_records.h"
#include "internal/store/fs/platform_fs.h"
#include "internal/testing/temp_dir.h"

namespace tamsel {
namespace {

using DiskFailureStatusTest = CloudRouteTest;

// Each case makes the store's atomic writes fail with one errno and checks the status the route
// answers. The code decides it, not the route: a checkpoint gets 500 for EIO but 507 for ENOSPC.
TEST_F(DiskFailureStatusTest, AWriteThatFailsOnTheDiskIsTheHelpersFailure) {
  service_->addProject(cloudProject("p1", "song"));
  const std::string root = project("Song", true);
  store::CloudRemote remote;
  remote.ProjectID = "p1";
  remote.OwnerUsername = "producer";
  remote.ProjectSlug = "song";
  // The link and the new file are written before a fault is set, so only the route's own writes
  // can meet it.
  ASSERT_FALSE(store::SaveCloudRemote(root, remote));
  testing_support::writeFile(root + "/b.wav", "more audio");

  struct Case {
    const char* name;
    int code;
    HelperRouteFunc handler;
    std::string body;
    int status;
  } cases[] = {
      {"pull, disk failing", EIO, handleCloudPull, R"({"projectRoot":")" + root + R"("})", 500},
      {"checkpoint, disk failing", EIO, handleCheckpoint, R"({"projectRoot":")" + root + R"(","message":"m"})", 500},
      {"checkpoint, disk full", ENOSPC, handleCheckpoint, R"({"projectRoot":")" + root + R"(","message":"m"})", 507},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int code = c.code;
    // Returning 0 lets a fault point pass, so steps other than atomic writes run normally. The
    // hook lives for one loop pass, so a case's errno is gone before the next case sets its own.
    store::platform::ScopedFaultHook failing(
        [code](store::platform::FaultPoint point) { return point == store::platform::FaultPoint::kAtomicWrite ? code : 0; });
    Answer answer = call(c.handler, "POST", c.body);
    EXPECT_EQ(answer.status, c.status) << answer.text;
  }
}

}  // namespace
}  // namespace tamsel
