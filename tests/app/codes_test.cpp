// Every outcome and notice code that a view can carry has its text in both user
// interfaces, or in neither (where both fall back to their general error text), and
// neither interface has a text for a code that no longer exists. The page is read as
// it is built into the program, so the check holds for the Windows build under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli.h"
#include "app/page_embed.h"
#include "rustdesk/errors.h"
#include "session/codes.h"

namespace tervan::app {
namespace {

// Where a code shows: the message of an error, end or form view, the notice of every
// view, or only in reports to the Console.
enum class Shown { ErrorView, EndView, FormView, Notice, Reported };

struct Row {
  std::string code;
  Shown shown;
  bool text;            // a text of its own in both interfaces
  std::string pageKey;  // the page's key for it, when the page does not find it by prefix
};

std::vector<Row> rows() {
  using enum Shown;
  using namespace session;
  std::vector<Row> r = {
      {ErrInternal.text(), ErrorView, false, ""},
      {kNetwork, ErrorView, true, ""},
      {kConsoleUnreachable, ErrorView, true, ""},
      {kWindowFailed, ErrorView, false, ""},
      {kFailed, ErrorView, true, ""},
      {kInvalid, FormView, true, ""},
      {kCancelled, EndView, true, "end_cancelled"},
      {kStoppedByYou, EndView, true, "end_clean"},
      {kClosedByYou, EndView, true, "end_clean"},
      {kTechnicianClosed, EndView, true, "end_tech_closed"},
      {kExpired, EndView, true, "end_expired"},
      {kNoticeCleanupPending, Notice, true, ""},
      {kNoticeWayland, Notice, true, ""},
      {kStarted, Reported, false, ""},
      {kStopped, Reported, false, ""},
      {kLocalExpiry, Reported, false, ""},
  };
  // Left to the general text: failures the user can do nothing about but retry.
  const std::set<const Error*> fallback = {&rustdesk::ErrPrepareFailed, &rustdesk::ErrLaunchFailed,
                                           &rustdesk::ErrIDUnavailable, &rustdesk::ErrPasswordNotSet,
                                           &rustdesk::ErrInvalidStart};
  for (const Error* e : classified()) r.push_back({e->text(), ErrorView, !fallback.contains(e), ""});
  return r;
}

// The key a page text is looked up by; empty when the script chooses it (end views) or
// there is none (reports).
std::string pageKey(const Row& r) {
  switch (r.shown) {
    case Shown::ErrorView: return "e_" + r.code;
    case Shown::Notice: return "n_" + r.code;
    case Shown::FormView: return r.code;
    case Shown::EndView: return r.pageKey;
    case Shown::Reported: return "";
  }
  return "";
}

// The page's text table, key to the text as written in the script (quotes included).
std::map<std::string, std::string> pageTexts() {
  std::string_view page = assistancePage();
  constexpr std::string_view open = "const T = Object.freeze({\n";
  size_t from = page.find(open);
  size_t to = page.find("\n});", from);
  EXPECT_NE(from, std::string_view::npos) << "no text table in the page";
  EXPECT_NE(to, std::string_view::npos) << "the page's text table does not end";
  std::map<std::string, std::string> texts;
  if (from == std::string_view::npos || to == std::string_view::npos) return texts;
  std::string_view table = page.substr(from + open.size(), to - from - open.size());
  while (!table.empty()) {
    size_t nl = table.find('\n');
    std::string_view line = table.substr(0, nl);
    table = nl == std::string_view::npos ? std::string_view{} : table.substr(nl + 1);
    line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
    size_t colon = line.find(": ");
    if (colon == std::string_view::npos) continue;
    std::string_view text = line.substr(colon + 2);
    if (text.ends_with(',')) text.remove_suffix(1);
    texts.emplace(line.substr(0, colon), text);
  }
  return texts;
}

TEST(OutcomeCodes, EveryCodeAViewCarriesHasItsTextInBothInterfacesOrInNeither) {
  const std::map<std::string, std::string> page = pageTexts();
  ASSERT_TRUE(page.contains("e_generic"));
  std::set<std::string> seen;
  for (const Row& r : rows()) {
    SCOPED_TRACE(r.code);
    EXPECT_TRUE(seen.insert(r.code).second) << "listed twice";
    if (r.shown == Shown::Reported) continue;
    std::string key = pageKey(r);
    if (r.text) {
      EXPECT_NE(cliMessage(r.code), "") << "no text in the text mode's catalogue";
      auto text = page.find(key);
      if (text == page.end()) {
        ADD_FAILURE() << "no " << key << " in the page's table";
        continue;
      }
      EXPECT_NE(text->second, "''") << key << " is empty";
    } else {
      // Left to the general error text: a text in one interface alone would make the
      // two tell the user different things.
      EXPECT_EQ(cliMessage(r.code), "") << "a text in the text mode's catalogue";
      EXPECT_FALSE(page.contains(key)) << key << " in the page's table";
    }
  }
}

TEST(OutcomeCodes, NeitherInterfaceHasATextForAnUnknownCode) {
  std::set<std::string> codes;
  std::set<std::string> pageKeys;
  for (const Row& r : rows()) {
    if (r.shown == Shown::Reported) continue;
    codes.insert(r.code);
    if (r.text && r.shown != Shown::EndView) pageKeys.insert(pageKey(r));
  }
  // Lines of the text mode's own, not codes.
  const std::set<std::string> cliLines = {"helpdesk_phone", "scam_warning"};
  for (const auto& [code, text] : cliMessages)
    EXPECT_TRUE(codes.contains(std::string(code)) || cliLines.contains(std::string(code))) << code;
  // The prefixes that the script puts before a code; e_generic is the fallback.
  for (const auto& [key, text] : pageTexts()) {
    if ((key.starts_with("e_") || key.starts_with("n_")) && key != "e_generic") {
      EXPECT_TRUE(pageKeys.contains(key)) << key;
    }
  }
}

}  // namespace
}  // namespace tervan::app
