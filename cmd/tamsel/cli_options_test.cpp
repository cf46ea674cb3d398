/*
 * These tests drive FlagSet the way a command does: text() ties option names to a string, parse()
 * fills the strings and the positionals, and the checks read those together with the returned
 * base::Error and the text written to the stream. An error that converts to false means success.
 * Refused options and a request for help both convert to true, and is() tells them apart. Table
 * cases build a fresh FlagSet and stream per pass, so nothing carries over from one case to the
 * next.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cmd/tamsel/options.h"

namespace tamsel {
namespace {

// The parser's messages depend on this text as well: an option it contains is shown with the
// dashes used here, so "to" is reported as --to.
constexpr const char* kUsage = "usage: tamsel restore --to <destination-folder> <project-folder> <checkpoint-id>";

struct ParseCase {
  const char* name;
  std::vector<std::string> args;
  std::string to;
  std::string note;
  std::vector<std::string> positionals;
};

TEST(FlagSetTest, AcceptedForms) {
  // Each row is traced from its arguments to the final state. "--to=a=b" is split at its first
  // equals sign, leaving "a=b". In "-m -to p" the note takes "-to" unexamined, so the destination
  // stays empty and "p" is positional. Only the first "--" ends the options; a second one is kept
  // as a positional.
  const ParseCase cases[] = {
      {"single dash, separate value", {"-to", "dest", "p", "id"}, "dest", "", {"p", "id"}},
      {"double dash, separate value", {"--to", "dest", "p"}, "dest", "", {"p"}},
      {"equals sign", {"-to=dest", "p"}, "dest", "", {"p"}},
      {"double dash with equals", {"--to=a=b", "p"}, "a=b", "", {"p"}},
      {"empty value after equals", {"-to=", "p"}, "", "", {"p"}},
      {"value that looks like an option", {"-m", "-to", "p"}, "", "-to", {"p"}},
      {"alias sets the same note", {"-message", "n1", "p"}, "", "n1", {"p"}},
      {"later option wins", {"-m", "first", "--message=second"}, "", "second", {}},
      {"options after a positional are read", {"p", "-m", "x"}, "", "x", {"p"}},
      {"options between positionals", {"p", "--to", "d", "id", "-m=x"}, "d", "x", {"p", "id"}},
      {"lone double dash ends options", {"--", "-m", "x"}, "", "", {"-m", "x"}},
      {"after a double dash all is positional", {"p", "-to", "d", "--", "-m", "--"}, "d", "", {"p", "-m", "--"}},
      {"lone dash is positional", {"-", "-m", "x"}, "", "x", {"-"}},
      {"no arguments", {}, "", "", {}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    FlagSet flags(kUsage);
    std::string to;
    std::string note;
    // parse() writes through these pointers, so the strings have to outlive the call.
    flags.text({"to"}, &to);
    flags.text({"m", "message"}, &note);
    std::ostringstream err;
    base::Error result = flags.parse(c.args, err);
    EXPECT_FALSE(result) << result.message();
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(to, c.to);
    EXPECT_EQ(note, c.note);
    EXPECT_EQ(flags.positionals(), c.positionals);
  }
}

TEST(FlagSetTest, DefaultKeptWhenOptionAbsent) {
  FlagSet flags(kUsage);
  // Whatever the string holds before parsing serves as the default; there is no separate default
  // argument.
  std::string addr = "127.0.0.1:47831";
  flags.text({"addr"}, &addr);
  std::ostringstream err;
  ASSERT_FALSE(flags.parse({"extra"}, err));
  EXPECT_EQ(addr, "127.0.0.1:47831");
}

TEST(FlagSetTest, ErrorsWriteMessageThenUsageLine) {
  // Every row has exactly one fault, because the message is compared as a single line. "---to"
  // fails although "to" is registered: one or two dashes are accepted, not three.
  const std::vector<std::vector<std::string>> cases = {
      {"-x", "p"},          // unknown
      {"p", "--in-place"},  // unknown, after a positional
      {"--bogus=1"},        // unknown, with a value
      {"-to"},              // value missing
      {"---to", "dest"},    // three dashes
      {"-=x"},              // no name
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    FlagSet flags(kUsage);
    std::string to;
    flags.text({"to"}, &to);
    std::ostringstream err;
    base::Error result = flags.parse(cases[i], err);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result.is(kOptionError));
    EXPECT_FALSE(result.is(kHelpShown));
    // One line of the parser's own, then the usage line; nothing else.
    const std::string text = err.str();
    size_t firstNewline = text.find('\n');
    ASSERT_NE(firstNewline, std::string::npos);
    EXPECT_EQ(text.substr(0, firstNewline), result.message());
    EXPECT_EQ(text.substr(firstNewline + 1), std::string(kUsage) + "\n");
  }
}

// An unknown option is answered, as it was typed, with the options the command does take, each
// spelled as the usage line shows it.
TEST(FlagSetTest, UnknownOptionNamesTheAcceptedOnes) {
  struct Case {
    std::vector<std::string_view> names;
    std::string typed;
    std::string message;
  };
  // The option typed is echoed with its own dashes but without its value, so "-in-place=1" becomes
  // -in-place. The accepted ones follow the usage line: --to is found there, while -m and -message
  // are not and get one dash. "t" must come out as -t, so being the start of "--to" does not count
  // as a match.
  const Case cases[] = {
      {{"to"}, "--in-place", "flag provided but not defined: --in-place (accepted: --to)"},
      {{"to"}, "-in-place=1", "flag provided but not defined: -in-place (accepted: --to)"},
      {{"m", "message"}, "--in-place", "flag provided but not defined: --in-place (accepted: -m, -message)"},
      {{"t"}, "-x", "flag provided but not defined: -x (accepted: -t)"},
      {{}, "--in-place", "flag provided but not defined: --in-place (this command takes no options)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    FlagSet flags(kUsage);
    std::string value;
    for (std::string_view name : c.names) flags.text({name}, &value);
    std::ostringstream err;
    base::Error result = flags.parse({"proj", c.typed}, err);
    ASSERT_TRUE(result.is(kOptionError));
    EXPECT_EQ(result.message(), c.message);
    EXPECT_EQ(err.str(), c.message + "\n" + kUsage + "\n");
  }
}

TEST(FlagSetTest, ExtraPositionalsAreRefusedByName) {
  FlagSet flags(kUsage);
  std::ostringstream err;
  ASSERT_FALSE(flags.parse({"My", "Song"}, err));
  // Two positionals fit a limit of two. With a limit of one, the first argument past it, "Song",
  // is the one named, and the phrase passed in completes the sentence.
  EXPECT_FALSE(flags.refuseExtraPositionals(2, "two", err));
  EXPECT_EQ(err.str(), "");
  base::Error refused = flags.refuseExtraPositionals(1, "one project folder", err);
  EXPECT_EQ(refused.message(), "unexpected argument \"Song\" (the command takes one project folder)");
  EXPECT_FALSE(refused.is(kOptionError));
  // Unlike parse(), this writes only the usage line; the message travels in the returned error
  // alone.
  EXPECT_EQ(err.str(), std::string(kUsage) + "\n");
}

TEST(FlagSetTest, AMissingValueNamesTheOptionAsTheUsageShowsIt) {
  // Both spellings give --to, since this message follows the usage line and not what was typed.
  for (const char* typed : {"-to", "--to"}) {
    SCOPED_TRACE(typed);
    FlagSet flags(kUsage);
    std::string to;
    flags.text({"to"}, &to);
    std::ostringstream err;
    EXPECT_EQ(flags.parse({"p", typed}, err).message(), "flag needs an argument: --to");
  }
  // Here the usage line shows one dash, so typing --from is answered with -from.
  FlagSet single("usage: tamsel ideas create [-from checkpoint-id] [-to destination-folder]");
  std::string from;
  single.text({"from"}, &from);
  std::ostringstream err;
  EXPECT_EQ(single.parse({"--from"}, err).message(), "flag needs an argument: -from");
}

TEST(FlagSetTest, HelpPrintsTheUsageLineThenTheCommandsHelp) {
  FlagSet flags(kUsage, "Restores a checkpoint.\nA <project-folder> left out means the current folder.\n");
  std::ostringstream err;
  base::Error result = flags.parse({"--help"}, err);
  EXPECT_TRUE(result.is(kHelpShown));
  EXPECT_EQ(err.str(), std::string(kUsage) +
                           "\n\nRestores a checkpoint.\nA <project-folder> left out means the current folder.\n");
}

TEST(FlagSetTest, HelpPrintsOnlyTheUsageLine) {
  // Help needs no registration, and a value attached to it, as in "-help=1", does not matter.
  for (const char* help : {"-h", "--h", "-help", "--help", "-help=1"}) {
    SCOPED_TRACE(help);
    FlagSet flags(kUsage);
    std::string to;
    flags.text({"to"}, &to);
    std::ostringstream err;
    // Help is recognised after an option that was already read, and it ends the parse with an
    // error so that the command does not go on to run.
    base::Error result = flags.parse({"-to", "d", help, "p"}, err);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result.is(kHelpShown));
    EXPECT_EQ(err.str(), std::string(kUsage) + "\n");
  }
}

}  // namespace
}  // namespace tamsel
