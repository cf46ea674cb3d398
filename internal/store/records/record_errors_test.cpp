// A damaged record is reported with the file it came from, and keeps the kind of its error.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "internal/base/json_reader.h"
#include "internal/store/checkpoint.h"
#include "internal/store/records/history.h"
#include "internal/store/records/init.h"
#include "internal/store/records/refs.h"
#include "internal/store/status.h"
#include "internal/testing/scan_test_support.h"

namespace store {
namespace {

using scan_testing::ScanFixture;

class RecordErrorsTest : public ScanFixture {};

TEST_F(RecordErrorsTest, DamagedRecordsNameTheirFile) {
  write("Audio/take.wav", "RIFF take");
  auto saved = SaveCheckpointWithAuthor(root_, "first", "", "");
  ASSERT_TRUE(saved.ok()) << saved.error().message();
  const std::string checkpoint = commitPath(root_, saved->ID);

  struct Case {
    std::string record;
    std::function<base::Error()> operation;
  };
  const std::vector<Case> cases = {
      {projectPath(".tamsel/config.json"), [&] { return Init(root_); }},
      {projectPath(".tamsel/ideas.json"), [&] { return GetStatus(root_).error(); }},
      {projectPath(".tamsel/workspace.json"), [&] { return GetStatus(root_).error(); }},
      {checkpoint, [&] { return History(root_).error(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    const std::string good = testing_support::readFile(c.record);
    testing_support::writeFile(c.record, "{\"x\": ");
    base::Error err = c.operation();
    EXPECT_THAT(err.message(), testing::HasSubstr("decode " + c.record + ": json: "));
    EXPECT_TRUE(err.is(base::json::kSyntaxError));
    testing_support::writeFile(c.record, good);
  }
}

}  // namespace
}  // namespace store
