// One command-line style for every program and tool of the suite: -h/--help and --version
// everywhere, "--opt=value" beside "--opt value", "-j4" beside "-j 4", combined short flags
// ("-lr"), "--" before arguments that begin with "-", and an unknown option refused with what is
// wrong and the usage line. Negative numbers ("-0.25") are arguments, not options.
//
// The parser underneath is CLI11; it stays inside CommandLine.cpp so that the programs compile
// against this small header only.
#pragma once
#include <memory>
#include <string>
#include <vector>

namespace commandline {

class CommandLine {
 public:
  // `program` is the name shown in messages; `description` opens the help text; `usage` is what
  // follows the program name on the usage line (empty: made from the options and arguments).
  CommandLine(std::string program, std::string description, std::string usage = "");
  ~CommandLine();
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  // `names` as "-j,--jobs", "--force" or "-o"; an option's names may be followed by a blank and
  // the name of its value in the help text ("-j,--jobs N"). `help` is the line of the help text.
  // An option given twice takes the last value.
  void Flag(const std::string& names, bool& value, const std::string& help);
  void Option(const std::string& names, std::string& value, const std::string& help);
  void Option(const std::string& names, int& value, const std::string& help);
  void Option(const std::string& names, long& value, const std::string& help);
  void Option(const std::string& names, double& value, const std::string& help);
  // One value per use of the option, each use adds one ("-f svg -f png").
  void Option(const std::string& names, std::vector<std::string>& values, const std::string& help);
  // The arguments that are not options, in their order, as typed.
  void Arguments(const std::string& name, std::vector<std::string>& values, const std::string& help);
  // Text after the option list of the help: environment variables, exit statuses.
  void Footer(const std::string& text);

  // Parses argv. Returns kRun when the program is to go on; otherwise the exit status to return
  // at once: 0 after --help or --version (printed on standard output), 2 after a refused command
  // line (the reason and the usage line on standard error).
  static constexpr int kRun = -1;
  int Parse(int argc, const char* const* argv);

  // A program's own refusal after parsing: "program: message", the usage line and a pointer to
  // --help on standard error. Returns 2, the status of a refused command line.
  int Refuse(const std::string& message) const;

  // "usage: program ..." without a line end.
  std::string UsageLine() const;

 private:
  struct Parser;
  std::unique_ptr<Parser> parser_;
};

// The suite's version, as --version shows it.
const char* SuiteVersion();

// A directory setting used as a plain prefix of file names: a missing final "/" is added, so
// "dir" and "dir/" name the same directory. An empty setting stays empty (the working directory).
std::string DirectoryPrefix(std::string directory);

}  // namespace commandline
