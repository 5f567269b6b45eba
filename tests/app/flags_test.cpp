/*
 * Checks which argument lists ParseFlags accepts and exactly what it returns for the ones it stops
 * at. An exit_code of -1 means the program should carry on with the parsed switches; any other
 * value comes with the text to print. The two tables cover these outcomes separately.
 */
#include <gtest/gtest.h>

#include "app/flags.h"

namespace tervan::app {
namespace {

const std::string kUsage =
    "Usage of prog:\n"
    "  -cli\n    \tmodalità testo, senza finestra\n"
    "  -probe\n    \tuso interno: esce 0 se il binario si carica (librerie grafiche presenti)\n"
    "  -reap\n    \tuso interno: attende la fine dell'app e ripulisce se e' morta male\n"
    "  -version\n    \tstampa la versione\n";

TEST(Flags, ParsesLikeTheUsualFlagSyntax) {
  // Parsing stops at the first word that is not a flag, at a lone "-" or after "--". That is why
  // "x" hides the undefined flag behind it.
  struct Case {
    std::vector<std::string> args;
    Flags want;
  } cases[] = {
      {{}, {}},
      {{"-cli"}, {.cli = true}},
      {{"--reap"}, {.reap = true}},
      {{"-reap"}, {.reap = true}},
      {{"-cli=false"}, {}},
      {{"-cli", "false"}, {.cli = true}},  // the word ends the flags
      {{"-version", "-cli"}, {.version = true, .cli = true}},
      {{"--probe=T", "-cli=0"}, {.probe = true}},
      {{"-cli", "-", "-version"}, {.cli = true}},
      {{"--", "-version"}, {}},
      {{"x", "-undefined"}, {}},
  };
  for (const auto& c : cases) {
    ParsedFlags p = ParseFlags("prog", c.args);
    EXPECT_EQ(p.exit_code, -1) << p.output;
    EXPECT_EQ(p.flags.cli, c.want.cli);
    EXPECT_EQ(p.flags.reap, c.want.reap);
    EXPECT_EQ(p.flags.version, c.want.version);
    EXPECT_EQ(p.flags.probe, c.want.probe);
  }
}

TEST(Flags, ComplaintsAndHelpPrintTheUsageListing) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string first_line;
  } cases[] = {
      {{"-x"}, 2, "flag provided but not defined: -x\n"},
      {{"--nope=1"}, 2, "flag provided but not defined: -nope\n"},
      {{"-cli=maybe"}, 2, "invalid boolean value \"maybe\" for -cli: parse error\n"},
      {{"---cli"}, 2, "bad flag syntax: ---cli\n"},
      {{"-=cli"}, 2, "bad flag syntax: -=cli\n"},
      {{"-h"}, 0, ""},
      {{"--help"}, 0, ""},
  };
  for (const auto& c : cases) {
    // A complaint names the flag with one dash and without its value, so "--nope=1" is reported as
    // "-nope". Asking for help prints just the listing, with code 0.
    ParsedFlags p = ParseFlags("prog", c.args);
    EXPECT_EQ(p.exit_code, c.code) << c.args[0];
    EXPECT_EQ(p.output, c.first_line + kUsage) << c.args[0];
  }
}

}  // namespace
}  // namespace tervan::app
