// The one table from what failed to the status the helper answers with.
#include <gtest/gtest.h>

#include <cerrno>

#include "cmd/tamsel/cloud/cloud_http.h"
#include "cmd/tamsel/helper/http/failure_status.h"
#include "cmd/tamsel/helper/http/reply_helpers.h"
#include "internal/store/fs/cancel_context.h"

namespace tamsel::failure_status_test {
namespace {

// The errno sits one level below the message, as when a caller adds its own words to a failed
// write. The table must therefore find the code through the wrapping and not just on the outermost
// error.
base::Error fileError(int code) {
  return base::Error::Wrap("save journal: write failed", base::Error::FromErrno(code, "write", "/p/.tamsel/journal"));
}

TEST(FailureStatusTest, TheTableDecidesWhateverTheRouteProposed) {
  struct Case {
    const char* name;
    base::Error err;
    int proposed;
    int status;
  } cases[] = {
      {"disk full", fileError(ENOSPC), 400, 507},
      {"quota", fileError(EDQUOT), 502, 507},
      {"disk failing", fileError(EIO), 400, 500},
      {"read-only disk", fileError(EROFS), 409, 500},
      {"out of descriptors", fileError(EMFILE), 400, 500},
      {"a folder the producer may not write", fileError(EACCES), 400, 400},
      {"a file that is gone", fileError(ENOENT), 404, 404},
      {"the cloud's connection", base::Error::New("send", &kCloudHTTPSendError), 400, 502},
      {"a deadline", base::Error::Wrap("pull: deadline", base::Error::New("late", &store::kDeadlineExceeded)), 400, 504},
      {"a request refused", base::Error::New("projectRoot is required"), 400, 400},
      {"a conflict", base::Error::New("cloud transfer running"), 409, 409},
  };
  // Most rows propose a status that differs from the expected one, which shows the table
  // overriding the route. EACCES and ENOENT must come back unchanged, since they are left to the
  // route.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(helperFailureStatus(c.err, c.proposed), c.status);
  }
}

TEST(FailureStatusTest, AnErrorReplyTakesTheTablesStatus) {
  HelperReply reply;
  // The proposed 400 becomes 500 for EIO, and the body holds only the outer message, without the
  // file path of the wrapped error.
  writeHelperError(reply, 400, fileError(EIO));
  EXPECT_EQ(reply.status(), 500);
  EXPECT_EQ(reply.body(), "{\"error\":\"save journal: write failed\"}\n");
}

}  // namespace
}  // namespace tamsel::failure_status_test
