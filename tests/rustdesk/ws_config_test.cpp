// RustDesk's locations, the two configuration files and the probes.
#include <gtest/gtest.h>

#include "rustdesk/config.h"
#include "rustdesk/fault_seam.h"
#include "rustdesk/locations.h"
#include "rustdesk/probes.h"
#include "sys/files/replace.h"
#include "sys/files/fs.h"
#include "ws_fixture.h"

namespace tervan::rustdesk {
namespace {

using wstest::Put;
using wstest::ScopedEnv;
using wstest::TempDir;

// Checks how the configuration is placed, written and read back. paths turns the environment into
// folders, writeConfig puts the output of OptionsTOML and SecretsTOML there as two files, and the
// probes read facts back out of text. The failure tests stop writeConfig through the global hook
// beforeReplaceForTest or put a link in its way, then look at what is left of the user's files. An
// Error that converts to true means failure, so success is asserted with ASSERT_FALSE. This flag
// picks the file modes to expect, which differ on Windows.
const bool kWindows = sys::kSeparator == '\\';

TEST(Config, OptionsAndSecretsAreByteExact) {
  // The whole text is compared, so a changed option, order or line feed fails here. The relay must
  // appear three times, once above [options] and twice within it.
  EXPECT_EQ(OptionsTOML("relay.example.it:21116", "K3y+/="),
            "rendezvous_server = 'relay.example.it:21116'\n"
            "nat_type = 1\n"
            "[options]\n"
            "custom-rendezvous-server = 'relay.example.it:21116'\n"
            "relay-server = 'relay.example.it:21116'\n"
            "key = 'K3y+/='\n"
            "direct-server = 'N'\n"
            "enable-lan-discovery = 'N'\n"
            "approve-mode = 'password'\n"
            "verification-method = 'use-permanent-password'\n"
            "allow-remote-config-modification = 'N'\n"
            "enable-check-update = 'N'\n"
            "allow-auto-update = 'N'\n"
            "enable-tunnel = 'N'\n"
            "enable-remote-restart = 'N'\n"
            "enable-terminal = 'N'\n");
  // The value goes in as it is, without escaping. Inside the apostrophes the space and '#' are
  // plain characters and start no TOML comment.
  EXPECT_EQ(SecretsTOML("pa ss#1"), "password = 'pa ss#1'\n");
}

TEST(Config, ProbesFollowTheirPatterns) {
  struct Case {
    std::string text;
    bool confirmed, password;
  };
  // Both probes run on each text, so a row also shows that one setting is not taken for the other.
  // A match has to begin at the start of a line, which is why a leading space is enough to fail,
  // and the password needs at least one character between its apostrophes.
  const Case cases[] = {
      {"key_confirmed = true\n", true, false},
      {"id = '1'\r\nkey_confirmed = true\r\n", true, false},
      {"key_confirmed = trueish", true, false},  // a prefix of the line, as the pattern says
      {"  key_confirmed = true\n", false, false},
      {"key_confirmed = false\n", false, false},
      {"x key_confirmed = true", false, false},
      {"password = 'secret'\n", false, true},
      {"a = 1\npassword = '00000000'", false, true},
      {"password = ''\n", false, false},
      {"password = ''x'\n", false, false},
      {" password = 'secret'\n", false, false},
      {"password = 'unterminated\n", false, false},
      {"password = 'spans\nlines'", false, true},  // [^'] takes line feeds too
      {"password = \"secret\"\n", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keyConfirmed(c.text), c.confirmed) << c.text;
    EXPECT_EQ(passwordSet(c.text), c.password) << c.text;
  }
}

TEST(Config, ParseIDTakesALineThatIsAnIDElseTheFirstWholeWordOf6To12Digits) {
  // What the published build's launcher prints before the program's bare ID, for an
  // account whose folder is an employee number.
  const std::string launcher =
      "skip C:\\Users\\20481234\\AppData\\Local\\rustdesk\\librustdesk.dll\n"
      "executing C:\\Users\\20481234\\AppData\\Local\\rustdesk\\rustdesk.exe\n"
      "is windows7: false\nWindows version: 10.0\n";
  struct Case {
    std::string out, id;
  };
  // A line that holds nothing but an ID after trimming wins over any earlier word: "ID: 111111"
  // comes first, yet 222222 on its own line is taken. Without such a line the first word of 6 to
  // 12 digits counts, so in "12345 987654 111111111" the five digits are passed over and 987654 is
  // the result. Finding nothing gives an empty string.
  const Case cases[] = {
      {launcher + "987654321\n", "987654321"},
      {launcher + "  987654321\r\n", "987654321"},  // trimmed, CR LF included
      {launcher + "987654321", "987654321"},          // the last line without its line feed
      {launcher, "20481234"},                          // no ID line: the first word, as before
      {"ID: 111111\n222222\n333333\n", "222222"},
      {"1234567890123\nID: 123456\n", "123456"},  // 13 digits are no ID line
      {"123456789\n", "123456789"},
      {"ID:12345678", "12345678"},
      {"1234567890123", ""},             // 13 digits
      {"abc123456789 x", ""},            // glued to letters before
      {"123456789abc", ""},              // and after
      {"_123456789", ""},                // underscore is a word character
      {"12345 987654 111111111", "987654"},
      {"1234567890123 123456", "123456"},
      {"\xC3\xA9" "123456\xC3\xA9", "123456"},  // non-ASCII is no word character
      {"123456789012", "123456789012"},
      {"id 12-34-56", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(parseID(c.out), c.id) << c.out;
}

TEST(Config, LocationsComeFromAppDataAndLocalAppData) {
  TempDir t;
  const std::string roaming = t / "Roaming", local = t / "Local";
  auto J = [](std::initializer_list<std::string_view> e) { return sys::Join(e); };
  struct Case {
    bool appdata, localappdata;
    std::vector<std::string> guard, kill, scratch;
  };
  // APPDATA alone decides the guarded folder and LOCALAPPDATA alone the kill folder, while the
  // scratch folders draw on both. A missing variable has to drop its entries; a path built on an
  // empty base would point somewhere else.
  const Case cases[] = {
      {true, true, {J({roaming, "RustDesk", "config"})}, {J({local, "rustdesk"})},
       {J({roaming, "RustDesk"}), J({roaming, "RustDesk", "log"}), J({local, "rustdesk"})}},
      {false, true, {}, {J({local, "rustdesk"})}, {J({local, "rustdesk"})}},
      {true, false, {J({roaming, "RustDesk", "config"})}, {}, {J({roaming, "RustDesk"}), J({roaming, "RustDesk", "log"})}},
      {false, false, {}, {}, {}},
  };
  for (const auto& c : cases) {
    ScopedEnv a("APPDATA", c.appdata ? roaming + sys::kSeparator : "");  // a trailing separator is cleaned away
    ScopedEnv l("LOCALAPPDATA", local, !c.localappdata);
    // paths reads the environment when called, so both variables have to be in place before this
    // line.
    locations got = paths(t / "run");
    // The configuration folder is also the one guarded folder. guard[0] is read only when APPDATA
    // is given, because the list is empty otherwise.
    EXPECT_EQ(got.Config, c.appdata ? c.guard[0] : "");
    EXPECT_EQ(got.GuardDirs, c.guard);
    EXPECT_EQ(got.KillDirs, c.kill);
    EXPECT_EQ(got.ScratchDirs, c.scratch);
    EXPECT_FALSE(got.Env.empty());
  }
  // Without APPDATA, Config is empty, and writeConfig must report an error instead of writing to a
  // relative path.
  ScopedEnv a("APPDATA", "", true);
  EXPECT_TRUE(writeConfig(paths("").Config, "r", "k", "password")) << "no configuration folder, no configuration";
}

TEST(Config, WriteConfigWritesBothFilesPrivately) {
  TempDir t;
  // Neither RustDesk nor config exists yet, so writeConfig has to create both levels.
  const std::string dir = t / "RustDesk/config";
  ASSERT_FALSE(writeConfig(dir, "relay.example.it", "key", "password1"));
  EXPECT_EQ(sys::ReadFile(sys::Join({dir, "RustDesk2.toml"})).value_or(""), OptionsTOML("relay.example.it", "key"));
  EXPECT_EQ(sys::ReadFile(sys::Join({dir, "RustDesk.toml"})).value_or(""), SecretsTOML("password1"));
  // RustDesk.toml holds the password, so outside Windows only the owner may read or write it, and
  // only the owner may enter the folder.
  EXPECT_EQ(sys::Lstat(sys::Join({dir, "RustDesk.toml"}))->mode, kWindows ? 0666u : 0600u);
  EXPECT_EQ(sys::Lstat(dir)->mode, kWindows ? 0777u : 0700u);
  EXPECT_TRUE(hasRelay(dir, "relay.example.it"));
  // "relay.example" is a prefix of the relay written above: hasRelay must compare the whole value,
  // not its beginning.
  EXPECT_FALSE(hasRelay(dir, "relay.example"));
  EXPECT_FALSE(hasRelay(t / "RustDesk", "relay.example.it")) << "no RustDesk2.toml there";
}

// The user's RustDesk2.toml must hold either their content or ours, complete: a
// truncated file would make the cleanup skip the restore and then drop the backup.
TEST(Config, AFailedWriteLeavesTheUsersFilesWhole) {
  const std::string user2 = "rendezvous_server = 'mine'\n[options]\nkey = 'mine'\n";
  const std::string user1 = "password = 'mine'\n";
  struct Case {
    const char* name;
    std::string deadAt;  // the rename onto this file name, and all after it, never happen
    bool userTemp;       // a file of the user's with the old fixed temporary name
    std::string want2, want1;
  };
  const Case cases[] = {
      {"interrupted before the options file is in place", "RustDesk2.toml", false, user2, user1},
      {"interrupted before the secrets file is in place", "RustDesk.toml", false, OptionsTOML("relay", "key"), user1},
      {"a file of the user's with the old fixed temporary name is left alone", "", true, user2, user1},
  };
  for (const auto& c : cases) {
    TempDir t;
    const std::string dir = t / "config";
    ASSERT_FALSE(sys::Mkdir(dir, 0700));
    Put(sys::Join({dir, "RustDesk2.toml"}), user2);
    Put(sys::Join({dir, "RustDesk.toml"}), user1);
    if (c.userTemp) Put(sys::Join({dir, "RustDesk2.toml.tmp"}), "mine");
    Error e;
    {
      bool dead = false;
      faults::Armed crash(faults::Mode::Dead, 1, [&](std::string_view op, std::string_view path) {
        return dead = dead || (op == "rename" && (c.deadAt.empty() || sys::Base(path) == c.deadAt));
      });
      e = writeConfig(dir, "relay", "key", "password1");
    }
    EXPECT_TRUE(e) << c.name;
    EXPECT_EQ(sys::ReadFile(sys::Join({dir, "RustDesk2.toml"})).value_or("<none>"), c.want2) << c.name;
    EXPECT_EQ(sys::ReadFile(sys::Join({dir, "RustDesk.toml"})).value_or("<none>"), c.want1) << c.name;
    EXPECT_EQ(sys::ReadFile(sys::Join({dir, "RustDesk2.toml.tmp"})).value_or("mine"), "mine") << c.name;
  }
}

TEST(Config, ALinkedConfigurationFileIsNeitherReplacedNorWrittenThrough) {
  if (!wstest::FileLinksAndLinkDeletion()) GTEST_SKIP() << "Wine shows a link to a file as the file";
  TempDir t;
  const std::string dir = t / "config";
  ASSERT_FALSE(sys::Mkdir(dir, 0700));
  Put(t / "dotfiles.toml", "rendezvous_server = 'mine'\n");
  // The link leads out of the configuration folder, as with settings kept in a separate directory.
  // Replacing it would cut that tie, and writing through it would change the file behind it, so
  // the next checks look at the link and its target separately.
  ASSERT_FALSE(wstest::MakeSymlink(t / "dotfiles.toml", sys::Join({dir, "RustDesk2.toml"})));
  EXPECT_TRUE(writeConfig(dir, "relay", "key", "password1"));
  EXPECT_EQ(sys::Lstat(sys::Join({dir, "RustDesk2.toml"}))->kind, sys::FileKind::Link);
  EXPECT_EQ(sys::ReadFile(t / "dotfiles.toml").value_or(""), "rendezvous_server = 'mine'\n");
  EXPECT_FALSE(sys::Lstat(sys::Join({dir, "RustDesk.toml"}))) << "refused before anything was written";
}

}  // namespace
}  // namespace tervan::rustdesk
