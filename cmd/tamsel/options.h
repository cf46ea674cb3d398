// The option parser shared by every command of the program.
//
// Options may stand before, between or after the positional arguments, as producers type them
// ("tamsel save ~/Music/Song -m note" keeps its note): "-to dest", "--to dest" and "-to=dest" are
// the same. A lone "--" ends the options; every argument after it is positional, so a name that
// starts with a dash can still be given. Every option takes a text value. An unknown option
// (reported with the options the command does accept) or one without its value is written to
// standard error followed by the command's usage line; -h, -help and --help print the usage line
// and the command's help. Both outcomes end the command with a distinguishable error (see
// kOptionError, kHelpShown) that the program entry turns into the exit statuses 2 and 0.
// Messages name an option as the usage line spells it ("--to" where the usage shows "--to").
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
  // help: what -h prints after the usage line and a blank line (each line ending with its
  // newline); nothing more when empty.
  explicit FlagSet(std::string usageLine, std::string help = {})
      : usageLine_(std::move(usageLine)), help_(std::move(help)) {}

  // Declares a text option under one or more names (without dashes), all setting *target.
  // *target keeps its current value unless the option is given.
  void text(std::initializer_list<std::string_view> names, std::string* target);

  // Parses the arguments that follow the command word. On success positionals() holds the
  // arguments left after the options.
  base::Error parse(const std::vector<std::string>& args, std::ostream& err);

  const std::vector<std::string>& positionals() const { return positionals_; }
  // A command that takes at most `allowed` positional arguments refuses the rest instead of
  // dropping them: the usage line, then an error naming the first one left over ("what" says
  // what the command takes, as "one project folder").
  base::Error refuseExtraPositionals(size_t allowed, std::string_view what, std::ostream& err) const;
  const std::string& usageLine() const { return usageLine_; }
  // Writes the usage line and a newline to the stream.
  void printUsage(std::ostream& err) const;

 private:
  struct Option {
    std::string name;
    std::string* target;
  };
  const Option* find(std::string_view name) const;
  // The option as the usage line spells it: "--to" when the line shows it with two dashes, else
  // "-to".
  std::string shown(std::string_view name) const;
  // "--to" or "-m, -message": the options declared, for the message of an unknown one.
  std::string acceptedOptions() const;
  base::Error fail(std::ostream& err, const std::string& message) const;

  std::string usageLine_;
  std::string help_;
  std::vector<Option> options_;
  std::vector<std::string> positionals_;
};

}  // namespace tamsel
