#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cmd/tamsel/cli.h"
#include "cmd/tamsel/testing/cli_test_run.h"
#include "cmd/tamsel/commands.h"
#include "cmd/tamsel/helper/short_id.h"
#include "cmd/tamsel/usage.h"

namespace tamsel {
namespace {

using cli_test::Outcome;
using cli_test::runCli;

std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

TEST(CliTest, UsageGoesToStandardOutput) {
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"-h"}, {"help"}, {"--help"}, {"help", "x"}}) {
    SCOPED_TRACE(args.empty() ? "(none)" : args[0]);
    Outcome o = runCli(args);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, std::string(kUsageText) + std::string(kUsageNotes));
    EXPECT_EQ(o.err, "");
  }
  // The synopses show <project-folder>; the notes say that it may be left out.
  EXPECT_EQ(kUsageNotes.substr(0, 1), "\n");
  EXPECT_NE(kUsageNotes.find("A <project-folder> left out means the current folder"), std::string_view::npos);
}

// Both help texts align every description at column 49; a synopsis too long for that has the
// description on the next line, indented to the same column.
TEST(CliTest, HelpTextsAlignDescriptionsAtColumn49) {
  for (std::string_view text : {kUsageText, kIdeasUsageText}) {
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    EXPECT_NE(text.substr(text.size() - 2), "\n\n");
    std::vector<std::string> lines = splitLines(text);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[1], "");
    int entries = 0;
    for (size_t i = 3; i < lines.size(); ++i) {
      const std::string& line = lines[i];
      SCOPED_TRACE(line);
      ASSERT_EQ(line.substr(0, 2), "  ");
      if (i + 1 < lines.size() && lines[i + 1].rfind(std::string(48, ' '), 0) == 0) {
        // Synopsis alone: the next line carries the description.
        EXPECT_EQ(lines[i + 1].find_first_not_of(' '), 48u);
        ++i;
      } else {
        ASSERT_GT(line.size(), 48u);
        EXPECT_EQ(line[47], ' ');
        EXPECT_NE(line[48], ' ');
      }
      ++entries;
    }
    EXPECT_GE(entries, 4);
  }
  EXPECT_EQ(splitLines(kUsageText).size(), 16u);
  EXPECT_EQ(splitLines(kIdeasUsageText).size(), 8u);
}

TEST(CliTest, UnknownCommandFailsWithoutUsage) {
  Outcome o = runCli({"bogus", "-m", "x"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "error: unknown command \"bogus\"\n");

  o = runCli({"a\"b\\c\n"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "error: unknown command \"a\\\"b\\\\c\\n\"\n");

  // Commands are matched exactly.
  EXPECT_EQ(runCli({"Init"}).status, 1);
  EXPECT_EQ(runCli({"--init"}).status, 1);
}

struct UsageCase {
  std::vector<std::string> command;
  std::string usage;
};

const std::vector<UsageCase>& usageCases() {
  static const std::vector<UsageCase> cases = {
      {{"init"}, "usage: tamsel init <project-folder>"},
      {{"checkpoint"}, "usage: tamsel checkpoint [-m note] <project-folder>"},
      {{"save"}, "usage: tamsel checkpoint [-m note] <project-folder>"},
      {{"status"}, "usage: tamsel status <project-folder>"},
      {{"history"}, "usage: tamsel history <project-folder>"},
      {{"ideas", "list"}, "usage: tamsel ideas [list] <project-folder>"},
      {{"ideas", "current"}, "usage: tamsel ideas current <project-folder>"},
      {{"ideas", "create"},
       "usage: tamsel ideas create [-from checkpoint-id] [-to destination-folder] <project-folder> <idea-name>"},
      {{"ideas", "switch"}, "usage: tamsel ideas switch <project-folder> <idea-name-or-id>"},
      {{"restore"}, "usage: tamsel restore --to <destination-folder> <project-folder> <checkpoint-id>"},
      {{"inspect"}, "usage: tamsel inspect [--project-root folder] <set.als>"},
      {{"helper"}, "usage: tamsel helper [-addr 127.0.0.1:47831]"},
  };
  return cases;
}

std::vector<std::string> with(std::vector<std::string> command, const std::vector<std::string>& rest) {
  command.insert(command.end(), rest.begin(), rest.end());
  return command;
}

TEST(CliTest, EveryCommandPrintsItsUsageLineOnHelp) {
  for (const UsageCase& c : usageCases()) {
    for (const char* help : {"-h", "-help", "--help"}) {
      SCOPED_TRACE(c.usage + " " + help);
      Outcome o = runCli(with(c.command, {help}));
      EXPECT_EQ(o.status, 0);
      EXPECT_EQ(o.out, "");
      EXPECT_EQ(o.err, c.usage + "\n");
    }
  }
}

TEST(CliTest, EveryCommandRejectsUnknownOptionsWithStatus2) {
  for (const UsageCase& c : usageCases()) {
    SCOPED_TRACE(c.usage);
    Outcome o = runCli(with(c.command, {"-x", "."}));
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    std::vector<std::string> lines = splitLines(o.err);
    ASSERT_EQ(lines.size(), 2u) << o.err;
    EXPECT_NE(lines[0].find("-x"), std::string::npos);
    EXPECT_EQ(lines[1], c.usage);
    EXPECT_EQ(lines[0].find("error:"), std::string::npos);
  }
}

// Options are read wherever they stand, so "-x" after the folder is an unknown option too.
TEST(CliTest, EveryCommandRejectsUnknownOptionsAfterItsArguments) {
  for (const UsageCase& c : usageCases()) {
    SCOPED_TRACE(c.usage);
    // A folder that is not there: nothing is written should the option ever be dropped.
    Outcome o = runCli(with(c.command, {"/nonexistent-folder-of-tamsel-tests", "--in-place"}));
    EXPECT_EQ(o.status, 2);
    std::vector<std::string> lines = splitLines(o.err);
    ASSERT_EQ(lines.size(), 2u) << o.err;
    EXPECT_EQ(lines[0].rfind("flag provided but not defined: -in-place (", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], c.usage);
  }
}

// A command that takes one project folder refuses a second argument by name, before it reads
// or writes anything; the helper takes none.
TEST(CliTest, ExtraArgumentsAreRefusedNotIgnored) {
  const std::string folderOnly = "(the command takes one project folder)";
  const std::vector<std::string> notAProject = {"/nonexistent-folder-of-tamsel-tests", "extra"};
  for (const UsageCase& c : usageCases()) {
    const std::string& word = c.command.front();
    const bool takesFolder = word == "init" || word == "checkpoint" || word == "save" || word == "status" ||
                             word == "history" || (word == "ideas" && (c.command[1] == "list" || c.command[1] == "current"));
    if (!takesFolder && word != "helper") continue;
    SCOPED_TRACE(c.usage);
    // The helper's address is one it could never listen on, should it start.
    Outcome o = runCli(with(c.command, word == "helper" ? std::vector<std::string>{"-addr", "nowhere:-1", "extra"}
                                                        : notAProject));
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, c.usage + "\nerror: unexpected argument \"extra\" " +
                         (word == "helper" ? std::string("(the command takes no arguments besides -addr)") : folderOnly) +
                         "\n");
  }
  Outcome listed = runCli({"ideas", "/nonexistent-folder-of-tamsel-tests", "extra"});
  EXPECT_EQ(listed.status, 1);
  EXPECT_NE(listed.err.find("unexpected argument \"extra\""), std::string::npos) << listed.err;
}

TEST(CliTest, OptionWithoutValueIsStatus2) {
  const std::vector<std::vector<std::string>> cases = {
      {"checkpoint", "-m"}, {"save", "--message"}, {"restore", "--to"}, {"ideas", "create", "-from"},
      {"ideas", "create", "-to"}, {"inspect", "--project-root"}, {"helper", "-addr"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.back());
    Outcome o = runCli(args);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(splitLines(o.err).size(), 2u) << o.err;
  }
}

TEST(CliTest, IdeasHelpWritesTheIdeasUsageToStandardError) {
  for (const char* help : {"-h", "help", "--help"}) {
    SCOPED_TRACE(help);
    Outcome o = runCli({"ideas", help});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, kIdeasUsageText);
  }
}

struct FailureCase {
  const char* name;
  std::vector<std::string> args;
  std::string usage;  // the usage line written before the error, if any
  std::string error;
};

TEST(CliTest, ArgumentCountFailures) {
  const std::string restore = "usage: tamsel restore --to <destination-folder> <project-folder> <checkpoint-id>";
  const std::string inspect = "usage: tamsel inspect [--project-root folder] <set.als>";
  const std::string create =
      "usage: tamsel ideas create [-from checkpoint-id] [-to destination-folder] <project-folder> <idea-name>";
  const std::string switchUsage = "usage: tamsel ideas switch <project-folder> <idea-name-or-id>";
  const std::string restoreCount = "restore needs a project folder and checkpoint id";
  const FailureCase cases[] = {
      {"restore without --to", {"restore", "proj", "abc123"}, "", "restore requires --to"},
      {"restore with empty --to", {"restore", "--to=", "proj", "abc123"}, "", "restore requires --to"},
      {"restore with one positional", {"restore", "--to", "/tmp/x", "proj"}, restore, restoreCount},
      {"restore with three positionals", {"restore", "-to", "/tmp/x", "proj", "a", "b"}, restore, restoreCount},
      {"restore with three positionals around --to", {"restore", "proj", "abc", "--to", "/tmp/x", "b"}, restore,
       restoreCount},
      {"inspect two files", {"inspect", "a.als", "b.als"}, inspect, "inspect needs an .als file"},
      {"inspect no file", {"inspect"}, inspect, "inspect needs an .als file"},
      {"inspect two files around an option", {"inspect", "a.als", "--project-root", "x", "b.als"}, inspect,
       "inspect needs an .als file"},
      {"ideas create one positional", {"ideas", "create", "-to", "x", "proj"}, create,
       "ideas create needs a project folder and idea name"},
      {"ideas create nothing", {"ideas", "create"}, create, "ideas create needs a project folder and idea name"},
      {"ideas switch one positional", {"ideas", "switch", "proj"}, switchUsage,
       "ideas switch needs a project folder and idea name"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = runCli(c.args);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, (c.usage.empty() ? "" : c.usage + "\n") + "error: " + c.error + "\n");
  }
}

// Output that cannot be written (a full disk, a closed pipe) must not end as success.
TEST(CliTest, FailedOutputIsAnError) {
  std::ostringstream out;
  std::ostringstream err;
  out.setstate(std::ios::badbit);
  EXPECT_EQ(runProgram({"help"}, out, err), 1);
  EXPECT_EQ(err.str(), "error: write standard output failed\n");
}

TEST(CliTest, ShortID) {
  EXPECT_EQ(shortID("sha256:0123456789abcdef0123456789abcdef"), "0123456789ab");
  EXPECT_EQ(shortID("abc"), "abc");
  EXPECT_EQ(shortID(""), "");
  EXPECT_EQ(shortID("sha256:"), "");
  EXPECT_EQ(shortID("0123456789abcdef"), "0123456789ab");
  EXPECT_EQ(shortID("SHA256:0123456789abcdef"), "SHA256:01234");
}

TEST(CliTest, PrintSummary) {
  std::ostringstream out;
  std::ostringstream err;
  Console console{out, err};
  printSummary({}, console);
  EXPECT_EQ(out.str(), "");
  printSummary({"Tempo changed from 120 to 128", "Added track \"Bass\""}, console);
  EXPECT_EQ(out.str(), "What changed:\n  - Tempo changed from 120 to 128\n  - Added track \"Bass\"\n");
  EXPECT_EQ(err.str(), "");
}

TEST(CliTest, JoinWordsUsesSingleBlanks) {
  std::vector<std::string> words = {"proj", "Big", "Chorus", ""};
  EXPECT_EQ(joinWords(words.begin() + 1, words.begin() + 3), "Big Chorus");
  EXPECT_EQ(joinWords(words.begin() + 1, words.end()), "Big Chorus ");
  EXPECT_EQ(joinWords(words.begin(), words.begin()), "");
}

}  // namespace
}  // namespace tamsel
