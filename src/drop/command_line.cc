#include "drop/command_line.h"

#include <cstring>
#include <string_view>
#include <utility>

namespace {

struct OptionName {
  const char* name;  // the long name, without "--"
  char letter;       // the short one
};

constexpr OptionName kOptions[] = {
    {"check", 'n'}, {"help", 'h'}, {"quiet", 'q'}, {"recursive", 'r'}, {"verbose", 'v'}, {"version", 'V'},
};

// Applies the option named by letter. false when there is none.
bool ApplyOption(char letter, CommandLine* line) {
  switch (letter) {
    case 'n': line->check = true; return true;
    case 'r': line->recursive = true; return true;
    case 'v': line->verbosity = Verbosity::kVerbose; return true;
    case 'q': line->verbosity = Verbosity::kQuiet; return true;
    case 'h': line->action = CommandAction::kHelp; return true;
    case 'V': line->action = CommandAction::kVersion; return true;
    default: return false;
  }
}

// Makes line a usage error of the given kind, at option.
void Refuse(CommandLine* line, UsageError error, std::string option) {
  line->action = CommandAction::kUsageError;
  line->usage_error = error;
  line->option = std::move(option);
}

// The long option that text (after "--", up to any "=") names in full or
// as a prefix of exactly one name; null after refusing it.
const OptionName* FindLongOption(std::string_view text, CommandLine* line) {
  const OptionName* found = nullptr;
  int matches = 0;
  for (const OptionName& option : kOptions) {
    const std::string_view name = option.name;
    if (name == text) return &option;
    if (!text.empty() && name.substr(0, text.size()) == text) {
      found = &option;
      ++matches;
    }
  }
  if (matches == 1) return found;
  Refuse(line, matches == 0 ? UsageError::kUnknownOption : UsageError::kAmbiguousOption,
         std::string("--").append(text));
  return nullptr;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<const char*>& args) {
  CommandLine line;
  bool options_ended = false;
  for (const char* arg : args) {
    if (options_ended || arg[0] != '-' || arg[1] == '\0') {
      line.paths.push_back(arg);
      continue;
    }
    if (std::strcmp(arg, "--") == 0) {
      options_ended = true;
      continue;
    }
    if (arg[1] == '-') {
      const std::string_view text = arg + 2;
      const std::size_t equals = text.find('=');
      const OptionName* option = FindLongOption(text.substr(0, equals), &line);
      if (option == nullptr) return line;
      if (equals != std::string_view::npos) {
        Refuse(&line, UsageError::kUnwantedArgument, std::string("--") + option->name);
        return line;
      }
      ApplyOption(option->letter, &line);
    } else {
      for (const char* letter = arg + 1; *letter != '\0'; ++letter) {
        if (!ApplyOption(*letter, &line)) {
          // A byte of a multibyte character is shown with the rest of it.
          std::string option = "-";
          if (static_cast<unsigned char>(*letter) < 0x80) {
            option += *letter;
          } else {
            option += letter;
          }
          Refuse(&line, UsageError::kUnknownOption, std::move(option));
          return line;
        }
        if (line.action != CommandAction::kRun) return line;
      }
    }
    if (line.action != CommandAction::kRun) return line;
  }
  return line;
}
