// The window's policy, the same above every back end: which navigation may go ahead,
// which message is heard as the page's, and the user scripts a new web view is given.
// Driven through the fake back end as a web view raises its events.
#include <gtest/gtest.h>

#include <variant>

#include "app/ui_fake.h"

namespace tervan::app {
namespace {

using testing::FakeView;
using testing::PageRecord;
using navigation = engineBase::navigation;

constexpr const char* kPage = FakeView::kPage;

TEST(WindowPolicy, OnlyThePagesOwnNavigationGoesAhead) {
  FakeView w(std::make_shared<PageRecord>());
  struct load {};  // the host loads the page from its text (again, after a crash)
  struct step {
    const char* what;
    std::variant<load, navigation> event;
    bool allowed = false;
  };
  const step steps[] = {
      {"before the page, a navigation", navigation{.uri = kPage, .id = 1}},
      {"the page", load{}},
      {"the page's own navigation", navigation{.uri = kPage, .id = 1}, true},
      {"its redirect, which keeps its number", navigation{.uri = "https://example.invalid/", .id = 1}, true},
      {"a script or a link", navigation{.uri = "https://example.invalid/", .id = 2}},
      {"the page's own address again (a reload)", navigation{.uri = kPage, .id = 3}},
      {"about:blank", navigation{.uri = "about:blank", .id = 4}},
      {"a data: document", navigation{.uri = "data:text/html,<p>x</p>", .id = 5}},
      {"a navigation without a number", navigation{.uri = kPage}},
      {"a new window", navigation{.uri = "https://example.invalid/popup", .newWindow = true}},
      {"the page once more", load{}},
      {"a new window first", navigation{.uri = kPage, .newWindow = true}},
      {"the new page's navigation", navigation{.uri = kPage, .id = 6}, true},
      {"the first page's number", navigation{.uri = kPage, .id = 1}},
      {"the new page's redirect", navigation{.uri = kPage, .id = 6}, true},
      // A web view without navigation numbers (WebKitGTK): only the one that loads it.
      {"the page on a web view without numbers", load{}},
      {"its navigation", navigation{.uri = "about:blank"}, true},
      {"the same address again", navigation{.uri = "about:blank"}},
      {"any number", navigation{.uri = "about:blank", .id = 0}},
  };
  for (const step& s : steps) {
    if (std::holds_alternative<load>(s.event)) {
      w.SetHtml("<p>page</p>");
      continue;
    }
    EXPECT_EQ(w.Navigates(std::get<navigation>(s.event)), s.allowed) << s.what;
  }
}

TEST(WindowPolicy, OnlyMessagesFromThePagesDocumentAreHeard) {
  FakeView w(std::make_shared<PageRecord>());
  struct row {
    const char* source;
    bool before, loading, after;  // heard before the page, while it loads, once it has started
  };
  const row rows[] = {
      {kPage, false, false, true},
      // A document loaded from a text has the origin about:blank.
      {"about:blank", false, false, true},
      {"https://example.invalid/", false, false, false},
      {"data:text/html,<p>x</p>", false, false, false},
      {"", false, false, false},
  };
  for (const row& r : rows) EXPECT_EQ(w.Hears(r.source), r.before) << r.source;
  w.SetHtml("<p>page</p>");
  for (const row& r : rows) EXPECT_EQ(w.Hears(r.source), r.loading) << r.source;
  ASSERT_TRUE(w.Navigates({.uri = kPage, .id = 1}));
  for (const row& r : rows) EXPECT_EQ(w.Hears(r.source), r.after) << r.source;
  // Loaded again (its renderer died): the old document is heard no more.
  w.SetHtml("<p>page</p>");
  for (const row& r : rows) EXPECT_EQ(w.Hears(r.source), r.loading) << r.source;
}

TEST(WindowPolicy, EveryUserScriptIsKeptInOrderForANewWebView) {
  auto rec = std::make_shared<PageRecord>();
  FakeView w(rec);
  auto fn = [](std::string_view) -> Result<std::string> { return std::string("null"); };
  ASSERT_FALSE(w.Bind("first", fn));
  ASSERT_FALSE(w.Bind("second", fn));
  EXPECT_TRUE(w.Bind("not a name", fn));
  ASSERT_EQ(w.userScripts().size(), 3u);
  EXPECT_NE(w.userScripts()[0].find("Object.defineProperty(window, '__tervan'"), std::string::npos);
  EXPECT_EQ(w.userScripts()[1], R"(window.__tervan.bind("first");)");
  EXPECT_EQ(w.userScripts()[2], R"(window.__tervan.bind("second");)");
  std::lock_guard l(rec->mu);
  EXPECT_EQ(rec->userScripts, w.userScripts()) << "not each handed to the back end as it came";
}

}  // namespace
}  // namespace tervan::app
