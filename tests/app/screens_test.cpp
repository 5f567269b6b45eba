// The page has a section for every screen a view can name and for no other but its own
// permission panel, its script names no other screen, and it offers a new request on
// exactly the screens that end a session, where nothing is left to cancel or stop. The
// page is read as it is built into the program, so the check holds for the Windows
// build under Wine.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/page_embed.h"
#include "session/view.h"

namespace tervan::app {
namespace {

// Shown by the page itself before a request is sent; never named by a view.
constexpr std::string_view kPermPanel = "perm";

// The lower-case name that follows each occurrence of `before` in `text`.
std::vector<std::string> namesAfter(std::string_view text, std::string_view before) {
  std::vector<std::string> out;
  for (size_t at = text.find(before); at != std::string_view::npos; at = text.find(before, at + 1)) {
    std::string_view rest = text.substr(at + before.size());
    out.emplace_back(rest.substr(0, rest.find_first_not_of("abcdefghijklmnopqrstuvwxyz")));
  }
  return out;
}

// Each section of the page by its screen name, with its mark-up.
std::map<std::string, std::string> pageSections() {
  constexpr std::string_view open = "<section data-v=\"", close = "</section>";
  std::string_view page = assistancePage();
  std::map<std::string, std::string> out;
  for (size_t at = page.find(open); at != std::string_view::npos; at = page.find(open, at + 1)) {
    std::string_view rest = page.substr(at + open.size());
    std::string_view name = rest.substr(0, rest.find('"'));
    std::string_view markup = rest.substr(0, rest.find(close));
    EXPECT_TRUE(out.emplace(name, markup).second) << name << " has two sections";
  }
  return out;
}

// The screen names the script compares a view's screen with, looks up or shows.
std::set<std::string> scriptScreens() {
  std::string_view page = assistancePage();
  size_t from = page.find("<script>");
  EXPECT_NE(from, std::string_view::npos) << "no script in the page";
  if (from == std::string_view::npos) return {};
  std::string_view script = page.substr(from);
  std::set<std::string> out;
  for (std::string_view before : {"name === '", "name !== '", "keep === '", "keep !== '", "{ screen: '",
                                  "showScreen('", "data-v=\""})
    for (std::string& name : namesAfter(script, before)) out.insert(std::move(name));
  return out;
}

bool offers(const std::string& markup, std::string_view act) {
  return markup.find("data-act=\"" + std::string(act) + "\"") != std::string::npos;
}

TEST(PageScreens, EveryScreenAViewNamesHasASectionAndTheScriptNamesNoOther) {
  const std::map<std::string, std::string> sections = pageSections();
  std::set<std::string> known(session::kScreens.begin(), session::kScreens.end());
  for (const std::string& s : known) EXPECT_TRUE(sections.contains(s)) << "no section for " << s;
  known.emplace(kPermPanel);
  for (const auto& [name, markup] : sections) EXPECT_TRUE(known.contains(name)) << "a section for " << name << ", which no view names";
  const std::set<std::string> named = scriptScreens();
  EXPECT_TRUE(named.contains(session::kScreenLive)) << "the script's screen names were not found";
  for (const std::string& s : named) EXPECT_TRUE(known.contains(s)) << "the script names " << s;
}

TEST(PageScreens, ANewRequestIsOfferedExactlyWhereASessionEnds) {
  const std::map<std::string, std::string> sections = pageSections();
  for (std::string_view screen : session::kScreens) {
    SCOPED_TRACE(screen);
    auto it = sections.find(std::string(screen));
    if (it == sections.end()) continue;  // told by the test above
    const bool ends = session::endsSession(screen);
    EXPECT_EQ(offers(it->second, "retry"), ends)
        << (ends ? "ends a session but offers no new request" : "offers a new request while one is open");
    if (ends) {
      EXPECT_FALSE(offers(it->second, "cancel")) << "nothing is left to cancel";
      EXPECT_FALSE(offers(it->second, "stop")) << "nothing is left to stop";
    }
  }
}

}  // namespace
}  // namespace tervan::app
