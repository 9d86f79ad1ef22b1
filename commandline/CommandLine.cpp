#include "CommandLine.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace commandline {

namespace {

// The usage line as the suite writes it ("usage: beamtime [OPTIONS] [DIRECTORY]"), or the one a
// program gives when its arguments have fixed forms.
class UsageFormatter : public CLI::Formatter {
 public:
  std::string fixedUsage;
  std::string make_usage(const CLI::App* app, std::string name) const override {
    if (fixedUsage.empty()) return CLI::Formatter::make_usage(app, name);
    return "usage: " + name + " " + fixedUsage + "\n";
  }
};

// CLI11 takes "-0.25" for an argument but "-.25" or "-inf" for short options: every negative
// number is handed to it under a stand-in and given back as typed.
constexpr char kStandIn = '\x1f';

// The whole argument has to be a number: "-.5", "-1e3" and "-inf" pass, while "-4x" stops at the x
// and "-j4" converts nothing, leaving end at the start.
bool LooksLikeNegativeNumber(const std::string& arg) {
  if (arg.size() < 2 || arg[0] != '-') return false;
  char* end = nullptr;
  std::strtod(arg.c_str(), &end);
  return end != arg.c_str() && *end == '\0';
}

}  // namespace

// The transforms made in Add keep a pointer to this object, so it must stay at one address;
// CommandLine holds it on the heap and cannot be copied.
struct CommandLine::Parser {
  // Declared before app because app's initialiser reads it; members are initialised in order of
  // declaration.
  std::string program;
  CLI::App app;
  std::shared_ptr<UsageFormatter> formatter = std::make_shared<UsageFormatter>();
  std::vector<std::string> standIns;  // negative numbers, by stand-in number

  Parser(std::string name, std::string description) : program(std::move(name)), app(std::move(description), program) {
    formatter->label("Usage", "usage");
    formatter->column_width(26);
    app.formatter(formatter);
    app.set_help_flag("-h,--help", "this text");
    app.set_version_flag("--version", program + " " + SuiteVersion() + " (beam-monitor analysis suite)",
                         "the version");
    // Options copy these defaults when they are added, so this has to run before the first one is
    // registered. Lists override the policy with TakeAll.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  }

  // Puts back what was handed to CLI11 under a stand-in.
  void Restore(std::string& text) const {
    for (std::size_t at = 0; (at = text.find(kStandIn, at)) != std::string::npos;) {
      std::size_t end = at + 1, k = 0;
      // The bound on k ends the loop once the number is past the list, so a long run of digits
      // cannot overflow it.
      while (end < text.size() && text[end] >= '0' && text[end] <= '9' && k < standIns.size())
        k = 10 * k + static_cast<std::size_t>(text[end++] - '0');
      if (end == at + 1 || k >= standIns.size()) {
        ++at;  // typed as such: not ours
        continue;
      }
      text.replace(at, end - at, standIns[k]);
      // Continues after the inserted text, so what was put back is not scanned again.
      at += standIns[k].size();
    }
  }

  // "-j,--jobs N": the option's names, then the name of its value in the help text.
  template <class T> CLI::Option* Add(const std::string& names, T& value, const std::string& help) {
    // For "-j,--jobs N" the blank is at 9: CLI11 gets "-j,--jobs" and the help shows N. Without a
    // blank, substr takes the whole string.
    const std::size_t blank = names.find(' ');
    CLI::Option* option = app.add_option(names.substr(0, blank), value, help);
    option->type_name(blank == std::string::npos ? "VALUE" : names.substr(blank + 1));
    option->transform(
        [this](std::string text) {
          Restore(text);
          return text;
        },
        "", "");
    return option;
  }
};

CommandLine::CommandLine(std::string program, std::string description, std::string usage)
    : parser_(std::make_unique<Parser>(std::move(program), std::move(description))) {
  // The app shares this formatter, so the fixed usage also appears in its help text.
  parser_->formatter->fixedUsage = std::move(usage);
}

// Defined here because unique_ptr needs the complete Parser to delete it, and the header only
// declares it.
CommandLine::~CommandLine() = default;

void CommandLine::Flag(const std::string& names, bool& value, const std::string& help) {
  parser_->app.add_flag(names, value, help);
}
void CommandLine::Option(const std::string& names, std::string& value, const std::string& help) {
  parser_->Add(names, value, help);
}
void CommandLine::Option(const std::string& names, int& value, const std::string& help) { parser_->Add(names, value, help); }
void CommandLine::Option(const std::string& names, long& value, const std::string& help) { parser_->Add(names, value, help); }
void CommandLine::Option(const std::string& names, double& value, const std::string& help) {
  parser_->Add(names, value, help);
}
void CommandLine::Option(const std::string& names, std::vector<std::string>& values, const std::string& help) {
  // With exactly one value per use, "-f svg dir" leaves dir to the arguments; TakeAll then gathers
  // the values of repeated uses.
  parser_->Add(names, values, help)
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

void CommandLine::Arguments(const std::string& name, std::vector<std::string>& values, const std::string& help) {
  parser_->Add(name, values, help)->type_name("")->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

void CommandLine::Footer(const std::string& text) { parser_->app.footer(text); }

std::string CommandLine::UsageLine() const {
  // Uses the same formatter as the help text, so a refusal and --help show the same usage line.
  std::string line = parser_->formatter->make_usage(&parser_->app, parser_->program);
  while (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

int CommandLine::Refuse(const std::string& message) const {
  std::fprintf(stderr, "%s: %s\n%s\n(%s --help lists the options)\n", parser_->program.c_str(), message.c_str(),
               UsageLine().c_str(), parser_->program.c_str());
  return 2;
}



int CommandLine::Parse(int argc, const char* const* argv) {
  std::vector<std::string> args;  // in reverse order, as CLI11 takes them
  bool afterDoubleDash = false;
  for (int i = argc - 1; i >= 1; --i) args.emplace_back(argv[i]);
  // The reverse walk over the reversed list visits the arguments as typed, so "--" affects only
  // those after it, which stay unchanged. For "-0.25 --offset -3", standIns becomes {"-0.25",
  // "-3"} and the arguments carry numbers 0 and 1.
  for (auto it = args.rbegin(); it != args.rend(); ++it) {
    if (*it == "--") afterDoubleDash = true;
    if (afterDoubleDash || !LooksLikeNegativeNumber(*it)) continue;
    parser_->standIns.push_back(*it);
    *it = kStandIn + std::to_string(parser_->standIns.size() - 1);
  }
  try {
    parser_->app.parse(args);
    return kRun;
  } catch (const CLI::CallForHelp&) {
    std::cout << parser_->app.help() << std::flush;
    return 0;
  } catch (const CLI::CallForVersion& e) {
    // The exception's text is the version string given to set_version_flag.
    std::cout << e.what() << std::endl;
    return 0;
  } catch (const CLI::ExtrasError&) {
    // Only what the program does not know gets here: an option, or an argument too many.
    const std::vector<std::string> extras = parser_->app.remaining();
    std::string first = extras.empty() ? std::string("?") : extras.front();
    parser_->Restore(first);
    if (!first.empty() && first[0] == '-') return Refuse("unknown option " + first);
    return Refuse("unexpected argument '" + first + "'");
  } catch (const CLI::ConversionError& e) {
    // CLI11 says "Could not convert: --jobs = abc".
    std::string what = e.what();
    parser_->Restore(what);
    const std::string lead = "Could not convert: ";
    if (what.rfind(lead, 0) == 0) what = what.substr(lead.size());
    // "--jobs = abc" splits at 6 into "--jobs" and "abc", giving "--jobs takes a number, not
    // 'abc'". Taking the first " = " keeps a value that contains another one whole.
    const std::size_t equals = what.find(" = ");
    if (equals == std::string::npos) return Refuse(what);
    return Refuse(what.substr(0, equals) + " takes a number, not '" + what.substr(equals + 3) + "'");
  } catch (const CLI::ArgumentMismatch& e) {
    // CLI11 says "--root: 1 required DIR missing".
    const std::string what = e.what();
    const std::size_t colon = what.find(':');
    // Only a missing value is reworded, "--root: 1 required DIR missing" to "--root needs a
    // value"; other mismatches keep CLI11's text.
    if (colon == std::string::npos || what.find("missing") == std::string::npos) return Refuse(what);
    return Refuse(what.substr(0, colon) + " needs a value");
  } catch (const CLI::ParseError& e) {
    // The exception types handled above derive from ParseError, so this handler must stay last.
    return Refuse(e.what());
  }
}

const char* SuiteVersion() { return BEAM_SUITE_VERSION; }

std::string DirectoryPrefix(std::string directory) {
  // The empty test must come first: back() is undefined on an empty string, and adding "/" would
  // name the root directory.
  if (!directory.empty() && directory.back() != '/') directory += '/';
  return directory;
}

}  // namespace commandline
