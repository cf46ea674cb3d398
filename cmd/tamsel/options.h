// The option parser shared by every command of the program.
//
// Options come before the positional arguments: "-to dest", "--to dest" and "-to=dest" are the
// same. Parsing stops at the first argument that is not an option, or after a lone "--", so an
// option written after a positional argument is itself positional. Every option takes a text
// value. An unknown option or one without its value is reported on standard error followed by
// the command's usage line; -h, -help and --help print only the usage line. Both outcomes end
// the command with a distinguishable error (see kOptionError, kHelpShown) that the program
// entry turns into the exit statuses 2 and 0.
#pragma once

#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace tamsel {

// The command line was malformed; the message and the usage line are already on standard error.
inline constexpr base::ErrorKind kOptionError{"option error"};
// Help was asked for and the usage line is already on standard error.
inline constexpr base::ErrorKind kHelpShown{"help shown"};

class FlagSet {
 public:
  explicit FlagSet(std::string usageLine) : usageLine_(std::move(usageLine)) {}

  // Declares a text option under one or more names (without dashes), all setting *target.
  // *target keeps its current value unless the option is given.
  void text(std::initializer_list<std::string_view> names, std::string* target);

  // Parses the arguments that follow the command word. On success positionals() holds the
  // arguments left after the options.
  base::Error parse(const std::vector<std::string>& args, std::ostream& err);

  const std::vector<std::string>& positionals() const { return positionals_; }
  const std::string& usageLine() const { return usageLine_; }
  // Writes the usage line and a newline to the stream.
  void printUsage(std::ostream& err) const;

 private:
  struct Option {
    std::string name;
    std::string* target;
  };
  const Option* find(std::string_view name) const;
  base::Error fail(std::ostream& err, const std::string& message) const;

  std::string usageLine_;
  std::vector<Option> options_;
  std::vector<std::string> positionals_;
};

}  // namespace tamsel
