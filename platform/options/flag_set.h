// FlagSet: a set of command-line options and their parser. Each option name
// is bound to a caller's variable with a default and a help text. Two names
// may be bound to one variable (-help and -h): either sets it.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/options/value.h"
#include "platform/text/error.h"

namespace ferrow::options {

// One registered option name.
struct Flag {
  std::string name;
  std::string usage;
  std::unique_ptr<Value> value;
  std::string default_value;  // the value as text when it was defined
};

enum class ErrorHandling {
  kContinueOnError,  // Parse returns the error
  kExitOnError,      // Parse calls the exit function: 2, or 0 for a help request
};

// What Parse returns for -help or -h when neither is defined.
inline constexpr std::string_view kHelpRequested = "flag: help requested";

class FlagSet {
 public:
  // name is shown in the usage listing's first line ("Usage of NAME:").
  explicit FlagSet(std::string name, ErrorHandling handling = ErrorHandling::kExitOnError);
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Define an option bound to *target and set *target to the default. A name
  // that is empty, starts with "-", holds "=" or is defined already is a
  // programming fault: the process aborts with a message.
  void StringVar(std::string* target, std::string_view name, std::string_view default_value,
                 std::string_view usage);
  void BoolVar(bool* target, std::string_view name, bool default_value, std::string_view usage);
  void DurationVar(std::chrono::milliseconds* target, std::string_view name,
                   std::chrono::milliseconds default_value, std::string_view usage);
  // Defines an option of any kind; its default is value->String() now.
  void Var(std::unique_ptr<Value> value, std::string_view name, std::string_view usage);

  // Parses the arguments that follow argument zero. Options are named with a
  // single dash; a double dash is accepted as well. A text option takes its
  // value from the next argument or after "=" (-cal Work, -cal=Work); a
  // switch is set by its bare name or given a truth value after "=" (-quiet,
  // -quiet=false). Parsing stops at the first argument that is not an
  // option, or after "--"; the arguments left over are kept in Args(). A set
  // that takes no operands (SetTakesOperands(false)) refuses the first of them
  // instead: "unexpected argument %q". A command line the parser refuses
  // prints one message and the usage listing on Output(); under kExitOnError
  // the set then calls Exit with status 2.
  Error Parse(const std::vector<std::string>& arguments);
  // Whether Parse has been called.
  bool Parsed() const { return parsed_; }
  // The arguments left after parsing stopped.
  const std::vector<std::string>& Args() const { return args_; }

  // The option of that name, or nullptr.
  const Flag* Lookup(std::string_view name) const;
  // Sets an option from text and marks it as set. Errors: "no such flag -NAME",
  // or the value's own conversion error.
  Error Set(std::string_view name, std::string_view value);
  // Whether the option was set by Parse or Set.
  bool IsSet(std::string_view name) const;
  // Calls visit for every option set so far by Parse or Set, in byte order
  // of name.
  void Visit(const std::function<void(const Flag&)>& visit) const;

  // Whether words left after the options are kept (the default) or refused.
  void SetTakesOperands(bool takes) { takes_operands_ = takes; }

  // Prints the usage listing: "Usage of NAME:" and then PrintDefaults().
  void Usage();
  // Prints every option in byte order of name, two lines each:
  //   "  -name string\n    \thelp text (default \"x\")\n"
  // The kind follows a text option's name; a one-letter switch keeps its help
  // on the first line after a tab ("  -h\thelp\n"). " (default %q)" follows
  // the help of a text option whose default is not empty.
  void PrintDefaults();

  // Where messages and the usage listing go (standard error unless set).
  // The output and the exit function are seams so that tests run the parser
  // in-process.
  std::FILE* Output() const { return output_ != nullptr ? output_ : stderr; }
  void SetOutput(std::FILE* output) { output_ = output; }
  // Ends the process through the exit function (std::exit unless replaced).
  void Exit(int status);
  void SetExitFunction(std::function<void(int)> exit) { exit_ = std::move(exit); }

  const std::string& name() const { return name_; }

 private:
  void Define(std::unique_ptr<Value> value, std::string_view name, std::string_view usage);
  // Parses one option off args_; false when parsing stops, an error when it
  // stops at a refused option.
  Result<bool> ParseOne();
  // Prints the message and the usage listing; returns the message as an error.
  Error Fail(std::string message);
  void Write(std::string_view text);

  std::string name_;
  ErrorHandling handling_;
  std::map<std::string, Flag, std::less<>> formal_;
  std::map<std::string, const Flag*, std::less<>> actual_;
  std::vector<std::string> args_;
  bool parsed_ = false;
  bool takes_operands_ = true;
  std::FILE* output_ = nullptr;
  std::function<void(int)> exit_;
};

}  // namespace ferrow::options
