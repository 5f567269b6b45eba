// The form's length limits are the same in both user interfaces: the text mode's
// fields (cliFields) are the table, and the page must check the same fields in the
// same order with the same lengths before it sends (its RULES) and stop each field at
// the same longest input (its maxlength). The page is read as it is built into the
// program. (The page counts UTF-16 code units and the text mode code points: the
// numbers are the same, the units are each interface's own.)
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli.h"
#include "app/page_embed.h"

namespace tervan::app {
namespace {

struct pageRule {
  std::string key;
  size_t min = 0, max = 0;
};

// Skips `lit` at pos, or fails.
bool skip(std::string_view s, size_t& pos, std::string_view lit) {
  if (s.substr(pos, lit.size()) != lit) return false;
  pos += lit.size();
  return true;
}

std::optional<size_t> number(std::string_view s, size_t& pos) {
  size_t start = pos, n = 0;
  for (; pos < s.size() && s[pos] >= '0' && s[pos] <= '9'; ++pos) n = n * 10 + size_t(s[pos] - '0');
  if (pos == start) return std::nullopt;
  return n;
}

// The script's rule table, "const RULES = [['name', 2, 120], ...];", in its order.
std::vector<pageRule> pageRules() {
  std::string_view page = assistancePage();
  constexpr std::string_view open = "const RULES = [";
  size_t from = page.find(open);
  size_t to = page.find("];", from);
  std::vector<pageRule> rules;
  if (from == std::string_view::npos || to == std::string_view::npos) {
    ADD_FAILURE() << "no rule table in the page";
    return rules;
  }
  std::string_view table = page.substr(from + open.size(), to - from - open.size());
  for (size_t pos = 0; pos < table.size();) {
    pageRule r;
    size_t quote = 0;
    bool ok = (pos == 0 || skip(table, pos, ", ")) && skip(table, pos, "['") &&
              (quote = table.find('\'', pos)) != std::string_view::npos;
    if (ok) {
      r.key = table.substr(pos, quote - pos);
      pos = quote + 1;
      auto min = skip(table, pos, ", ") ? number(table, pos) : std::nullopt;
      auto max = skip(table, pos, ", ") ? number(table, pos) : std::nullopt;
      ok = min && max && skip(table, pos, "]");
      if (ok) r.min = *min, r.max = *max;
    }
    if (!ok) {
      ADD_FAILURE() << "the page's rule table does not read as ['key', min, max] entries: " << table;
      return rules;
    }
    rules.push_back(r);
  }
  return rules;
}

// The maxlength of the form control named `key`; none when the page has no such
// control or it has no maxlength.
std::optional<size_t> maxLength(std::string_view key) {
  std::string_view page = assistancePage();
  size_t at = page.find("name=\"" + std::string(key) + "\"");
  if (at == std::string_view::npos) return std::nullopt;
  size_t open = page.rfind('<', at), close = page.find('>', at);
  if (open == std::string_view::npos || close == std::string_view::npos) return std::nullopt;
  std::string_view tag = page.substr(open, close - open);
  constexpr std::string_view attr = "maxlength=\"";
  size_t pos = tag.find(attr);
  if (pos == std::string_view::npos) return std::nullopt;
  pos += attr.size();
  return number(tag, pos);
}

TEST(FormLimits, ThePageTakesTheTextModesLengthsForEveryField) {
  const std::vector<pageRule> rules = pageRules();
  EXPECT_EQ(rules.size(), cliFields.size()) << "the page checks other fields than the text mode asks";
  for (size_t i = 0; i < cliFields.size(); ++i) {
    const cliField& f = cliFields[i];
    SCOPED_TRACE(std::string(f.key));
    if (i >= rules.size()) {
      ADD_FAILURE() << "no rule in the page";
      continue;
    }
    EXPECT_EQ(rules[i].key, f.key) << "the page checks the fields in another order";
    EXPECT_EQ(rules[i].min, f.min) << "shortest";
    EXPECT_EQ(rules[i].max, f.max) << "longest";
    EXPECT_EQ(maxLength(f.key), std::optional<size_t>(f.max)) << "the field's maxlength";
  }
}

}  // namespace
}  // namespace tervan::app
