// A damaged record is reported with the file it came from, and keeps the kind of its error.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "internal/base/json_reader.h"
#include "internal/store/checkpoint.h"
#include "internal/store/fs/durable.h"
#include "internal/store/records/history.h"
#include "internal/store/init.h"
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
  // The record's path comes from the saved id, so the last case damages exactly the checkpoint
  // that History has to read.
  const std::string checkpoint = commitPath(root_, saved->ID);

  // Pairs a record file with an operation that has to read it; the operations return a base::Error
  // so that calls with different result types fit one table.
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
    // Cut off after the colon, so decoding fails on syntax and not on a missing or unexpected
    // field.
    testing_support::writeFile(c.record, "{\"x\": ");
    base::Error err = c.operation();
    // The message must carry the full path, while the error kind still lets callers recognise a
    // syntax error without parsing text.
    EXPECT_THAT(err.message(), testing::HasSubstr("decode " + c.record + ": json: "));
    EXPECT_TRUE(err.is(base::json::kSyntaxError));
    // Restored before the next case, so that each operation meets only one damaged file.
    testing_support::writeFile(c.record, good);
  }
}

// Records are capped by their kind and refused whole when larger; an error quotes only a short
// excerpt of bad input, however long it is.
TEST_F(RecordErrorsTest, OversizedOrLongBadRecordsGiveShortErrors) {
  write("Audio/take.wav", "RIFF take");
  auto saved = SaveCheckpointWithAuthor(root_, "first", "", "");
  ASSERT_TRUE(saved.ok()) << saved.error().message();
  const std::string ref = projectPath(".tamsel/refs/main");
  const std::string checkpoint = commitPath(root_, saved->ID);
  // 1,048,576 characters, far beyond the 600 bytes an error message may take below.
  const std::string long_(1 << 20, 'a');

  // damage spoils the record and operation reads it back; tooLarge tells whether the size cap or a
  // later check must refuse it.
  struct Case {
    std::string name;
    std::string record;
    std::function<void()> damage;
    std::function<base::Error()> operation;
    bool tooLarge;
  };
  // The 4000 z characters pass the ref's size cap and fail later, as no valid digest. The 3 GiB
  // file is made by extending the record, which needs no such amount of data written, and must be
  // refused for its size.
  const std::vector<Case> cases = {
      {"ref of a megabyte", ref, [&] { testing_support::writeFile(ref, long_); },
       [&] { return ResolveCommit(root_, "latest").error(); }, true},
      {"ref with a long bad id under the cap", ref, [&] { testing_support::writeFile(ref, std::string(4000, 'z')); },
       [&] { return ResolveCommit(root_, "latest").error(); }, false},
      {"sparse checkpoint record of 3 GiB", checkpoint,
       [&] { std::filesystem::resize_file(checkpoint, uint64_t{3} << 30); },
       [&] { return LoadCommit(root_, saved->ID).error(); }, true},
      {"record with an unterminated long text", checkpoint,
       [&] { testing_support::writeFile(checkpoint, "{\"message\": \"" + long_); },
       [&] { return LoadCommit(root_, saved->ID).error(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string good = testing_support::readFile(c.record);
    c.damage();
    base::Error err = c.operation();
    ASSERT_TRUE(err);
    // Compared in both directions: a small but malformed record must not be reported as too large
    // either.
    EXPECT_EQ(err.is(kRecordTooLarge), c.tooLarge) << err.message();
    // The failure output is itself cut to 600 characters, so a regression does not flood the log.
    EXPECT_LT(err.message().size(), 600u) << err.message().substr(0, 600);
    testing_support::writeFile(c.record, good);
  }
}

}  // namespace
}  // namespace store
