#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cmd/tamsel/options.h"

namespace tamsel {
namespace {

constexpr const char* kUsage = "usage: tamsel restore --to <destination-folder> <project-folder> <checkpoint-id>";

struct ParseCase {
  const char* name;
  std::vector<std::string> args;
  std::string to;
  std::string note;
  std::vector<std::string> positionals;
};

TEST(FlagSetTest, AcceptedForms) {
  const ParseCase cases[] = {
      {"single dash, separate value", {"-to", "dest", "p", "id"}, "dest", "", {"p", "id"}},
      {"double dash, separate value", {"--to", "dest", "p"}, "dest", "", {"p"}},
      {"equals sign", {"-to=dest", "p"}, "dest", "", {"p"}},
      {"double dash with equals", {"--to=a=b", "p"}, "a=b", "", {"p"}},
      {"empty value after equals", {"-to=", "p"}, "", "", {"p"}},
      {"value that looks like an option", {"-m", "-to", "p"}, "", "-to", {"p"}},
      {"alias sets the same note", {"-message", "n1", "p"}, "", "n1", {"p"}},
      {"later option wins", {"-m", "first", "--message=second"}, "", "second", {}},
      {"options after a positional are positional", {"p", "-m", "x"}, "", "", {"p", "-m", "x"}},
      {"lone double dash ends options", {"--", "-m", "x"}, "", "", {"-m", "x"}},
      {"lone dash is positional", {"-", "-m", "x"}, "", "", {"-", "-m", "x"}},
      {"no arguments", {}, "", "", {}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    FlagSet flags(kUsage);
    std::string to;
    std::string note;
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
  std::string addr = "127.0.0.1:47831";
  flags.text({"addr"}, &addr);
  std::ostringstream err;
  ASSERT_FALSE(flags.parse({"extra"}, err));
  EXPECT_EQ(addr, "127.0.0.1:47831");
}

TEST(FlagSetTest, ErrorsWriteMessageThenUsageLine) {
  const std::vector<std::vector<std::string>> cases = {
      {"-x", "p"},          // unknown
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

TEST(FlagSetTest, HelpPrintsOnlyTheUsageLine) {
  for (const char* help : {"-h", "--h", "-help", "--help", "-help=1"}) {
    SCOPED_TRACE(help);
    FlagSet flags(kUsage);
    std::string to;
    flags.text({"to"}, &to);
    std::ostringstream err;
    base::Error result = flags.parse({"-to", "d", help, "p"}, err);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result.is(kHelpShown));
    EXPECT_EQ(err.str(), std::string(kUsage) + "\n");
  }
}

}  // namespace
}  // namespace tamsel
