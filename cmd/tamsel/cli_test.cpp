/*
 * Feeds argument lists to the command line through runCli and compares the exit status, standard
 * output and standard error with exact texts. The cases fix a convention: status 0 for help and
 * version, 2 for an option that is unknown or lacks its value, 1 for the other failures. The table
 * from usageCases() drives the tests for help, unknown options and surplus arguments, so a row
 * added there is picked up by them. The last tests skip runCli and hand string streams or plain
 * values to runProgram, shortID and printSummary.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cmd/tamsel/cli.h"
#include "cmd/tamsel/testing/cli_test_run.h"
#include "cmd/tamsel/command_support.h"
#include "cmd/tamsel/helper/routes/short_id.h"
#include "cmd/tamsel/helper/routes/snapshot_routes.h"
#include "cmd/tamsel/usage.h"

namespace tamsel {
namespace {

using cli_test::Outcome;
using cli_test::runCli;

// A newline ends a line rather than starting a new one: "a\n" gives one line, "a\n\nb" gives three
// with an empty one in the middle, and empty text gives none. The line counts in the tests below
// rely on this.
std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // The last line may lack its newline; start then becomes size + 1, which still ends the loop.
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

TEST(CliTest, UsageGoesToStandardOutput) {
  // The first element spells out its type so that the element type can be deduced and the others
  // can stay plain braces. {"help", "x"} shows that a word after help changes nothing.
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"-h"}, {"help"}, {"--help"}, {"help", "x"}}) {
    SCOPED_TRACE(args.empty() ? "(none)" : args[0]);
    Outcome o = runCli(args);
    EXPECT_EQ(o.status, 0);
    // The usage text ends in one newline and the notes begin with another, so exactly one blank
    // line separates them.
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
    // An ASSERT, because lines[1] is read next and a shorter text would be indexed past its end.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[1], "");
    int entries = 0;
    // Entries start at index 3; of the lines before them only the blank one at index 1 is checked.
    for (size_t i = 3; i < lines.size(); ++i) {
      const std::string& line = lines[i];
      SCOPED_TRACE(line);
      ASSERT_EQ(line.substr(0, 2), "  ");
      // Looks one line ahead: 48 leading spaces mean that the next line starts its text at index
      // 48, column 49 counted from one, and so belongs to this synopsis.
      if (i + 1 < lines.size() && lines[i + 1].rfind(std::string(48, ' '), 0) == 0) {
        // Synopsis alone: the next line carries the description.
        EXPECT_EQ(lines[i + 1].find_first_not_of(' '), 48u);
        // Steps over the description. Left in, it would pass the checks of the other branch as an
        // entry of its own and be counted twice.
        ++i;
      } else {
        // Stops the test before index 48 is read from a line that is too short to have it.
        ASSERT_GT(line.size(), 48u);
        EXPECT_EQ(line[47], ' ');
        EXPECT_NE(line[48], ' ');
      }
      ++entries;
    }
    EXPECT_GE(entries, 4);
  }
  // The exact totals change with every line added to or removed from a help text, so these two
  // numbers must be updated along with it.
  EXPECT_EQ(splitLines(kUsageText).size(), 16u);
  EXPECT_EQ(splitLines(kIdeasUsageText).size(), 8u);
}

// The name is judged before anything after it: "-m" is not reported as an option, and the status
// is 1, not the 2 of an option error.
TEST(CliTest, UnknownCommandFailsWithoutUsage) {
  Outcome o = runCli({"bogus", "-m", "x"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "error: unknown command \"bogus\"\n");

  // The name is echoed with quotes, backslashes and control characters escaped, so a newline typed
  // in it cannot split the message into two lines.
  o = runCli({"a\"b\\c\n"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "error: unknown command \"a\\\"b\\\\c\\n\"\n");

  // Commands are matched exactly.
  EXPECT_EQ(runCli({"Init"}).status, 1);
  EXPECT_EQ(runCli({"--init"}).status, 1);
}

// An unset shell variable ("tamsel $CMD") names no command: a failure with the usage, not help.
TEST(CliTest, ABlankCommandFailsWithTheUsage) {
  // A lone space counts as blank just like an empty string, and the word "x" after it is not taken
  // as the command instead.
  for (const std::string& blank : {std::string(), std::string(" ")}) {
    Outcome o = runCli({blank, "x"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, std::string(kUsageText) + "error: the command given is empty; name one of the commands above\n");
  }
}

// The expected text is built from helperVersion, so a new version number needs no change here.
TEST(CliTest, VersionIsTheOneTheHelperReports) {
  for (const char* word : {"--version", "version"}) {
    Outcome o = runCli({word});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "tamsel " + std::string(helperVersion) + "\n");
    EXPECT_EQ(o.err, "");
  }
}

// One row per command name. The command holds the words that select it, two for the ideas
// subcommands; the usage has no trailing newline. The help is only a view, so its text must
// outlive the static table.
struct UsageCase {
  std::vector<std::string> command;
  std::string usage;
  std::string_view help;  // what -h writes after the usage line and a blank line
};

// Built once, on the first call, and shared by reference. "save" has its own row but expects the
// usage line and help of "checkpoint", since it is another name for that command. The tests below
// tell folder-taking commands apart by their words, so a new row may need their conditions
// extended.
const std::vector<UsageCase>& usageCases() {
  static const std::vector<UsageCase> cases = {
      {{"init"}, "usage: tamsel init <project-folder>", kInitHelp},
      {{"checkpoint"}, "usage: tamsel checkpoint [-m note] <project-folder>", kCheckpointHelp},
      {{"save"}, "usage: tamsel checkpoint [-m note] <project-folder>", kCheckpointHelp},
      {{"status"}, "usage: tamsel status <project-folder>", kStatusHelp},
      {{"history"}, "usage: tamsel history <project-folder>", kHistoryHelp},
      {{"ideas", "list"}, "usage: tamsel ideas [list] <project-folder>", kIdeasListHelp},
      {{"ideas", "current"}, "usage: tamsel ideas current <project-folder>", kIdeasCurrentHelp},
      {{"ideas", "create"},
       "usage: tamsel ideas create [-from checkpoint-id] [-to destination-folder] <project-folder> <idea-name>",
       kIdeasCreateHelp},
      {{"ideas", "switch"}, "usage: tamsel ideas switch <project-folder> <idea-name-or-id>", kIdeasSwitchHelp},
      {{"restore"}, "usage: tamsel restore --to <destination-folder> <project-folder> <checkpoint-id>", kRestoreHelp},
      {{"inspect"}, "usage: tamsel inspect [--project-root folder] <set.als>", kInspectHelp},
      {{"helper"}, "usage: tamsel helper [-addr 127.0.0.1:47831]", kHelperHelp},
  };
  return cases;
}

// Takes the command by value, so the shared table row stays as it is: {"ideas", "list"} with
// {"-h"} gives {"ideas", "list", "-h"}.
std::vector<std::string> with(std::vector<std::string> command, const std::vector<std::string>& rest) {
  command.insert(command.end(), rest.begin(), rest.end());
  return command;
}

// A command's own help says what it does, its options, and, for every command that takes a
// project folder, that a folder left out is the current one.
TEST(CliTest, EveryCommandPrintsItsUsageLineAndHelpOnHelp) {
  for (const UsageCase& c : usageCases()) {
    // The ideas subcommands have "ideas" in front and so count as taking a folder. The comparison
    // below works both ways: inspect and helper must not carry the sentence.
    const bool takesFolder = c.command.front() != "inspect" && c.command.front() != "helper";
    EXPECT_EQ(c.help.find("A <project-folder> left out means the current folder.\n") != std::string_view::npos,
              takesFolder)
        << c.usage;
    EXPECT_EQ(c.help.back(), '\n');
    for (const char* help : {"-h", "-help", "--help"}) {
      SCOPED_TRACE(c.usage + " " + help);
      Outcome o = runCli(with(c.command, {help}));
      EXPECT_EQ(o.status, 0);
      // Help for a single command goes to standard error although the status is 0, unlike the
      // general help, which goes to standard output.
      EXPECT_EQ(o.out, "");
      EXPECT_EQ(o.err, c.usage + "\n\n" + std::string(c.help));
    }
  }
  // Each option the usage line shows is explained, spelled the same way.
  for (const auto& [help, option] : std::vector<std::pair<std::string_view, std::string>>{
           {kCheckpointHelp, "  -m, -message <note>"},
           {kRestoreHelp, "  --to <destination-folder>"},
           {kIdeasCreateHelp, "  -from <checkpoint-id>"},
           {kIdeasCreateHelp, "  -to <destination-folder>"},
           {kInspectHelp, "  --project-root <folder>"},
           {kHelperHelp, "  -addr <host:port>"}}) {
    EXPECT_NE(help.find(option), std::string_view::npos) << option;
  }
}

// An option error is two lines, the message and then the usage line, and it carries no "error:"
// prefix, unlike the failures with status 1.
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
    // rfind with position 0 only tests whether the line starts with this text. What follows the
    // parenthesis differs by command and is left out of the comparison.
    EXPECT_EQ(lines[0].rfind("flag provided but not defined: --in-place (", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], c.usage);
  }
}

// A command that takes one project folder refuses a second argument by name, before it reads
// or writes anything; the helper takes none; the commands that take a folder and one more word
// refuse a third by name.
TEST(CliTest, ExtraArgumentsAreRefusedNotIgnored) {
  const std::string folderOnly = "(the command takes one project folder)";
  const std::vector<std::string> notAProject = {"/nonexistent-folder-of-tamsel-tests", "extra"};
  for (const UsageCase& c : usageCases()) {
    const std::string& word = c.command.front();
    // Picks the rows whose only argument is a folder. command[1] is read only when the first word
    // is "ideas", and those rows have two words; the remaining commands are covered by the second
    // table below.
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
  // With no subcommand after "ideas", the folder is taken as the argument of the list form, so the
  // surplus word is still the one refused.
  Outcome listed = runCli({"ideas", "/nonexistent-folder-of-tamsel-tests", "extra"});
  EXPECT_EQ(listed.status, 1);
  EXPECT_NE(listed.err.find("unexpected argument \"extra\""), std::string::npos) << listed.err;

  const std::string folder = "/nonexistent-folder-of-tamsel-tests";
  // The first surplus word, and the text the message gives for what the command does take.
  struct Case {
    std::vector<std::string> args;
    std::string extra, takes;
  };
  // The value of --to is not counted as an argument, wherever the option stands: in the first row
  // "X5" is its value and "X4" the third positional. With two surplus words, "X4" and "X6", only
  // the first is named.
  const Case cases[] = {
      {{"restore", folder, "abc123", "X4", "--to", "X5"}, "X4", "a project folder and a checkpoint id"},
      {{"restore", "--to", "X5", folder, "abc123", "X4", "X6"}, "X4", "a project folder and a checkpoint id"},
      {{"inspect", "a.als", "b.als"}, "b.als", "one .als file"},
      {{"inspect", "a.als", "--project-root", "x", "b.als"}, "b.als", "one .als file"},
      {{"ideas", "create", folder, "name", "extra"}, "extra", "a project folder and an idea name; quote a name with spaces"},
      {{"ideas", "switch", folder, "Big", "Outro"}, "Outro",
       "a project folder and an idea name or id; quote a name with spaces"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.extra);
    Outcome o = runCli(c.args);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    const std::vector<std::string> said = splitLines(o.err);
    // Guards said[1] below, and also shows that nothing is written besides the usage line and the
    // error.
    ASSERT_EQ(said.size(), 2u) << o.err;
    EXPECT_EQ(said[0].rfind("usage: tamsel ", 0), 0u) << said[0];
    EXPECT_EQ(said[1], "error: unexpected argument \"" + c.extra + "\" (the command takes " + c.takes + ")");
  }
}

// Messages name an option the way the command's usage line shows it.
TEST(CliTest, OptionsAreNamedAsTheUsageShowsThem) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // One dash and two dashes are read alike. A missing value is reported in the spelling of the
  // usage line, so "-to" for restore becomes "--to" and "--addr" becomes "-addr". An unknown
  // option is echoed as typed, without its value: "--bogus=1" is named "--bogus".
  const Case cases[] = {
      {{"restore", "p", "id", "--to"}, "flag needs an argument: --to"},
      {{"restore", "-to"}, "flag needs an argument: --to"},
      {{"restore", "-x"}, "flag provided but not defined: -x (accepted: --to)"},
      {{"ideas", "create", "-to"}, "flag needs an argument: -to"},
      {{"ideas", "create", "--bogus=1"}, "flag provided but not defined: --bogus (accepted: -from, -to)"},
      {{"inspect", "-project-root"}, "flag needs an argument: --project-root"},
      {{"checkpoint", "--message"}, "flag needs an argument: -message"},
      {{"helper", "--addr"}, "flag needs an argument: -addr"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Outcome o = runCli(c.args);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(splitLines(o.err).front(), c.message);
  }
  // Leaving --to out altogether is not an option error: the message has the "error:" prefix and no
  // usage line.
  EXPECT_EQ(runCli({"restore", "p", "id"}).err, "error: restore requires --to\n");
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

// Here the bare word "help" works like the two options, and the text goes to standard error,
// whereas the top-level help goes to standard output.
TEST(CliTest, IdeasHelpWritesTheIdeasUsageToStandardError) {
  for (const char* help : {"-h", "help", "--help"}) {
    SCOPED_TRACE(help);
    Outcome o = runCli({"ideas", help});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, std::string(kIdeasUsageText) + std::string(kIdeasUsageNotes));
  }
}

// An empty usage means that the error must stand alone; the error is given without its "error: "
// prefix, which the test adds.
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
  const std::string restoreTakes = "unexpected argument \"b\" (the command takes a project folder and a checkpoint id)";
  // An empty "--to=" gets its own message, distinct from the option being absent. In "ideas create
  // -to x" the "x" is used up as the destination, so the name is what is missing.
  const FailureCase cases[] = {
      {"restore without --to", {"restore", "proj", "abc123"}, "", "restore requires --to"},
      {"restore with empty --to", {"restore", "--to=", "proj", "abc123"}, "",
       "the --to folder given is empty; name the new folder to restore into"},
      {"restore without a checkpoint", {"restore", "--to", "/tmp/x"}, restore, "restore needs a checkpoint id"},
      {"restore with three positionals", {"restore", "-to", "/tmp/x", "proj", "a", "b"}, restore, restoreTakes},
      {"restore with three positionals around --to", {"restore", "proj", "a", "--to", "/tmp/x", "b"}, restore,
       restoreTakes},
      {"inspect no file", {"inspect"}, inspect, "inspect needs an .als file"},
      {"ideas create without a name", {"ideas", "create", "-to", "x"}, create, "ideas create needs an idea name"},
      {"ideas create nothing", {"ideas", "create"}, create, "ideas create needs an idea name"},
      {"ideas switch nothing", {"ideas", "switch"}, switchUsage, "ideas switch needs an idea name or id"},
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
  // With badbit set beforehand, every write to the stream fails. runProgram is called directly so
  // that the test can pass in such a stream, and the failure has to be told on the other one.
  out.setstate(std::ios::badbit);
  EXPECT_EQ(runProgram({"help"}, out, err), 1);
  EXPECT_EQ(err.str(), "error: write standard output failed\n");
}

// A leading "sha256:" is dropped and at most 12 characters are kept; shorter ids come back whole.
// The prefix is matched by case, so "SHA256:" stays and uses up 7 of the 12, leaving only "01234"
// of the digits.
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
  // An empty list writes nothing, not even the heading. The stream is not reset between the two
  // calls, so the second comparison also depends on this.
  printSummary({}, console);
  EXPECT_EQ(out.str(), "");
  printSummary({"Tempo changed from 120 to 128", "Added track \"Bass\""}, console);
  EXPECT_EQ(out.str(), "What changed:\n  - Tempo changed from 120 to 128\n  - Added track \"Bass\"\n");
  EXPECT_EQ(err.str(), "");
}

}  // namespace
}  // namespace tamsel
