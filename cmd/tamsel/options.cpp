/*
 * Turns the words after a command into values written through the pointers that text() registered,
 * plus a list of positional arguments. A command declares its options, calls parse(), then reads
 * positionals() and may cap them with refuseExtraPositionals(). Only the address of a target is
 * kept, so it must still be valid when parse() runs. Targets are written as their options are met:
 * a parse that fails later leaves the earlier ones changed.
 */
#include "cmd/tamsel/options.h"

#include <cctype>

#include "internal/base/quote.h"

namespace tamsel {

void FlagSet::text(std::initializer_list<std::string_view> names, std::string* target) {
  for (std::string_view name : names) options_.push_back(Option{std::string(name), target});
}

const FlagSet::Option* FlagSet::find(std::string_view name) const {
  for (const Option& option : options_) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

void FlagSet::printUsage(std::ostream& err) const { err << usageLine_ << '\n'; }

base::Error FlagSet::fail(std::ostream& err, const std::string& message) const {
  // Only the printed copy is escaped; the returned error keeps the message as it was built.
  err << base::escapeControls(message) << '\n';
  printUsage(err);
  return base::Error::New(message, &kOptionError);
}

std::string FlagSet::shown(std::string_view name) const {
  const std::string twoDashes = "--" + std::string(name);
  // A match counts only where the name ends too: for "to" and a usage line with just "--token",
  // the character after "--to" is "k", so the search goes on and the result is "-to".
  for (size_t at = usageLine_.find(twoDashes); at != std::string::npos; at = usageLine_.find(twoDashes, at + 1)) {
    const size_t end = at + twoDashes.size();
    const bool wholeName = end == usageLine_.size() || !(std::isalnum(static_cast<unsigned char>(usageLine_[end])) ||
                                                         usageLine_[end] == '-' || usageLine_[end] == '_');
    if (wholeName) return twoDashes;
  }
  return "-" + std::string(name);
}

std::string FlagSet::acceptedOptions() const {
  std::string list;
  for (const Option& option : options_) list += (list.empty() ? "" : ", ") + shown(option.name);
  return list;
}

base::Error FlagSet::refuseExtraPositionals(size_t allowed, std::string_view what, std::ostream& err) const {
  if (positionals_.size() <= allowed) return {};
  printUsage(err);
  // With allowed = 1 and the positionals a, b, c, index 1 names b, the first one too many.
  return base::Error::New("unexpected argument " + base::quote(positionals_[allowed]) + " (the command takes " +
                          std::string(what) + ")");
}

base::Error FlagSet::parse(const std::vector<std::string>& args, std::ostream& err) {
  positionals_.clear();
  size_t i = 0;
  while (i < args.size()) {
    const std::string& arg = args[i];
    // A lone "-" and anything not starting with a dash is a positional argument; the options
    // after it are still read, so none is taken for a folder or a name and dropped.
    if (arg.size() < 2 || arg[0] != '-') {
      positionals_.push_back(arg);
      ++i;
      continue;
    }
    size_t dashes = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2) {  // "--" ends the options and is not itself an argument
        ++i;
        break;
      }
      dashes = 2;
    }
    std::string_view name = std::string_view(arg).substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail(err, "bad flag syntax: " + arg);
    // Moves past the option first, so that args[i] below is the candidate for its value.
    ++i;

    bool hasValue = false;
    std::string value;
    // Splits at the first "=": "-to=a=b" sets "a=b", and "-to=" sets an empty value without taking
    // the next argument. The value is copied before name is cut short, since eq + 1 would lie
    // outside the shortened name.
    if (size_t eq = name.find('='); eq != std::string_view::npos) {
      value = std::string(name.substr(eq + 1));
      name = name.substr(0, eq);
      hasValue = true;
    }

    const Option* option = find(name);
    if (option == nullptr) {
      // Reached only when the lookup failed, so a command that declares "h" or "help" itself keeps
      // it.
      if (name == "h" || name == "help") {
        printUsage(err);
        if (!help_.empty()) err << '\n' << help_;
        return base::Error::New("help requested", &kHelpShown);
      }
      const std::string accepted = options_.empty() ? "this command takes no options" : "accepted: " + acceptedOptions();
      // Named as it was typed: the usage line does not show it.
      const std::string typed = std::string(dashes, '-') + std::string(name);
      return fail(err, "flag provided but not defined: " + typed + " (" + accepted + ")");
    }
    if (!hasValue) {
      // The next argument is the value even when it starts with a dash.
      if (i >= args.size()) return fail(err, "flag needs an argument: " + shown(name));
      value = args[i];
      ++i;
    }
    *option->target = std::move(value);
  }
  // Adds what follows a "--"; without one, i has reached args.size() and nothing is added.
  positionals_.insert(positionals_.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return {};
}

}  // namespace tamsel
