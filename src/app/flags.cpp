#include "app/flags.h"

#include <array>

#include "base/text.h"
#include "rustdesk/watchdog.h"

namespace tervan::app {

namespace {

struct FlagDef {
  std::string_view name;
  const char* help;
  bool Flags::*field;
};

// Alphabetical, as the usage listing wants them.
const std::array<FlagDef, 4> kFlags = {{
    {"cli", "modalità testo, senza finestra", &Flags::cli},
    {"probe", "uso interno: esce 0 se il binario si carica (librerie grafiche presenti)", &Flags::probe},
    {rustdesk::kReapFlag, "uso interno: attende la fine dell'app e ripulisce se e' morta male", &Flags::reap},
    {"version", "stampa la versione", &Flags::version},
}};

std::string Usage(const std::string& program) {
  std::string out = "Usage of " + program + ":\n";
  for (const auto& f : kFlags) out += "  -" + std::string(f.name) + "\n    \t" + f.help + "\n";
  return out;
}

// Writes out only when s is one of the listed spellings; "yes" or an empty string returns false
// and leaves it as it was.
bool ParseBool(const std::string& s, bool& out) {
  static const std::array<const char*, 6> yes = {"1", "t", "T", "true", "TRUE", "True"};
  static const std::array<const char*, 6> no = {"0", "f", "F", "false", "FALSE", "False"};
  for (const char* y : yes)
    if (s == y) return out = true, true;
  for (const char* n : no)
    if (s == n) return out = false, true;
  return false;
}

}  // namespace

ParsedFlags ParseFlags(const std::string& program, const std::vector<std::string>& args) {
  ParsedFlags r;
  auto fail = [&](const std::string& msg) {
    r.exit_code = 2;
    r.output = msg + "\n" + Usage(program);
    return r;
  };
  for (const std::string& s : args) {
    if (s.size() < 2 || s[0] != '-') break;  // a non-flag or a lone dash ends the flags
    size_t dashes = s[1] == '-' ? 2 : 1;
    if (dashes == 2 && s.size() == 2) break;  // "--" ends the flags
    std::string name = s.substr(dashes);
    // "--cli=0" arrives here as "cli=0" and passes; "---x" and "-=x" are refused.
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + s);
    bool has_value = false;
    std::string value;
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      has_value = true;
    }
    const FlagDef* def = nullptr;
    for (const auto& f : kFlags)
      if (name == f.name) def = &f;
    if (!def) {
      // Looked at only after the table, which has no entry for help; asking for it is no error,
      // hence code 0.
      if (name == "help" || name == "h") {
        r.exit_code = 0;
        r.output = Usage(program);
        return r;
      }
      return fail("flag provided but not defined: -" + name);
    }
    bool v = true;
    if (has_value && !ParseBool(value, v))
      return fail("invalid boolean value " + text::Quote(value) + " for -" + name + ": parse error");
    // A bare flag sets true, and the last of several wins: "--cli -cli=0" leaves cli false.
    r.flags.*(def->field) = v;
  }
  return r;
}

}  // namespace tervan::app
