#include "command_line/command_line.h"

#include <cstring>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "program/slot_list.h"

namespace {

struct OptionName {
  const char* name;     // the long name, without "--"
  char letter;          // the short one; below ' ': a long name only
  bool takes_value = false;
  bool value_optional = false;  // "--name" alone is "--name=" (--color)
};

// The letters of the options that have a long name only.
constexpr char kJson = 1, kShow = 2, kPaletteFile = 3, kColor = 4;

constexpr OptionName kOptions[] = {
    {"check", 'n'},     {"color", kColor, true, true}, {"each", 'e'},     {"help", 'h'},     {"json", kJson},
    {"keep", 'k', true}, {"palette-file", kPaletteFile, true}, {"quiet", 'q'},
    {"recursive", 'r'}, {"shared", 's'},   {"show", kShow},   {"verbose", 'v'},
    {"version", 'V'},
};

const OptionName* OptionOf(char letter) {
  if (letter < ' ') return nullptr;
  for (const OptionName& option : kOptions) {
    if (option.letter == letter) return &option;
  }
  return nullptr;
}

// Applies the option named by letter. false when there is none.
bool ApplyOption(char letter, CommandLine* line) {
  switch (letter) {
    case 'n': line->check = true; return true;
    case 'r': line->recursive = true; return true;
    case 'e': line->each = true; return true;
    case 's': line->each = false; return true;
    case 'v': line->verbosity = Verbosity::kVerbose; return true;
    case 'q': line->verbosity = Verbosity::kQuiet; return true;
    case 'h': line->action = CommandAction::kHelp; return true;
    case 'V': line->action = CommandAction::kVersion; return true;
    case kJson: line->json = true; return true;
    case kShow: line->show = true; return true;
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

// Applies the value of the option named by letter (-k, --palette-file),
// which lies in an argument and stays there. false after refusing it.
bool ApplyValue(char letter, std::string_view value, CommandLine* line) {
  if (letter == kPaletteFile) {
    line->palette_files.push_back(value.data());
    return true;
  }
  if (letter == kColor) {
    // As GNU ls takes it: alone, or with one of its words for each choice.
    for (const auto& [word, when] : std::initializer_list<std::pair<std::string_view, ColorWhen>>{
             {"", ColorWhen::kAlways},       {"always", ColorWhen::kAlways}, {"yes", ColorWhen::kAlways},
             {"force", ColorWhen::kAlways},  {"never", ColorWhen::kNever},   {"no", ColorWhen::kNever},
             {"none", ColorWhen::kNever},    {"auto", ColorWhen::kAuto},     {"tty", ColorWhen::kAuto},
             {"if-tty", ColorWhen::kAuto}}) {
      if (value == word) {
        line->color = when;
        return true;
      }
    }
    Refuse(line, UsageError::kBadColor, "--color");
    line->value = value;
    return false;
  }
  if (letter == 'k' && ParseSlotList(value.data(), value.size(), &line->kept) != 0) {
    Refuse(line, UsageError::kBadSlots, "--keep");
    line->value = value;
    return false;
  }
  return true;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<const char*>& args) {
  CommandLine line;
  bool options_ended = false;
  for (std::size_t at = 0; at < args.size(); ++at) {
    const char* arg = args[at];
    // The value of an option that takes one: the rest of its argument, else
    // the next argument. false after refusing a missing one.
    auto take_value = [&](const OptionName& option, const char* rest) {
      if (*rest == '\0') {
        if (at + 1 == args.size()) {
          Refuse(&line, UsageError::kMissingArgument, std::string("--") + option.name);
          return false;
        }
        rest = args[++at];
      }
      return ApplyValue(option.letter, rest, &line);
    };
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
      if (option->takes_value) {
        if (equals != std::string_view::npos) {
          if (!ApplyValue(option->letter, text.substr(equals + 1), &line)) return line;
        } else if (option->value_optional) {
          if (!ApplyValue(option->letter, "", &line)) return line;
        } else if (!take_value(*option, "")) {
          return line;
        }
        continue;
      }
      if (equals != std::string_view::npos) {
        Refuse(&line, UsageError::kUnwantedArgument, std::string("--") + option->name);
        return line;
      }
      ApplyOption(option->letter, &line);
    } else {
      for (const char* letter = arg + 1; *letter != '\0'; ++letter) {
        const OptionName* named = OptionOf(*letter);
        if (named != nullptr && named->takes_value) {
          if (!take_value(*named, letter + 1)) return line;
          break;
        }
        if (named == nullptr || !ApplyOption(*letter, &line)) {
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
  // Both write to standard output.
  if (line.show && line.json) {
    Refuse(&line, UsageError::kConflicting, "--show");
    line.value = "--json";
  }
  return line;
}
