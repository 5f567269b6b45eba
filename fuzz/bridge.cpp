// Messages from the page to the window host's bridge: any bytes as the message, any
// arguments text. Every call that is settled gets a script whose value is valid JSON.
#include <nlohmann/json.hpp>

#include "app/webview.h"
#include "base/json.h"
#include "check.h"

using namespace tervan;

namespace {

class RecordingView final : public app::engineBase {
 public:
  RecordingView() : engineBase("s => s") {}
  void Deliver(std::string_view msg) { onMessage(msg); }
  std::vector<std::string> scripts;

  void Destroy() override {}
  void Run() override {}
  void SetHtml(const std::string&) override {}
  void Terminate() override {}

 private:
  void installUserScript(const std::string&) override {}
  void evalScript(const std::string& js) override { scripts.push_back(js); }
  void wake(std::shared_ptr<queue>) override {}
};

constexpr std::string_view kSettle = "window.__tervan.settle(";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view msg = fuzz::AsView(data, size);
  RecordingView view;
  using app::Param;
  // The shapes the host binds: a nonce alone, a nonce and a form, two texts.
  for (auto [name, params] : {std::pair{"tervanReady", std::vector<Param>{Param::Text}},
                              {"tervanSubmit", {Param::Text, Param::Object}},
                              {"tervanOpenPane", {Param::Text, Param::Text}}}) {
    FUZZ_CHECK(!view.Bind(name, app::Typed(params, [](const std::vector<app::Arg>& a) -> Result<std::string> {
      std::string out = "[";
      for (const auto& arg : a) {
        if (out.size() > 1) out += ',';
        out += std::holds_alternative<std::string>(arg) ? json::Quote(std::get<std::string>(arg)) : "{}";
      }
      return out + "]";
    })));
  }
  size_t before = view.scripts.size();
  view.Deliver(msg);
  for (size_t i = before; i < view.scripts.size(); ++i) {
    std::string_view js = view.scripts[i];
    FUZZ_CHECK(js.starts_with(kSettle) && js.ends_with(");"));
    js = js.substr(kSettle.size(), js.size() - kSettle.size() - 2);
    size_t comma = js.find(',');
    FUZZ_CHECK(comma != std::string_view::npos && comma > 0);
    js.remove_prefix(comma + 1);
    FUZZ_CHECK(js.starts_with("true,") || js.starts_with("false,"));
    js.remove_prefix(js.find(',') + 1);
    FUZZ_CHECK(fuzz::IsValidUTF8(js) && js.find_first_of("<>") == std::string_view::npos);
    FUZZ_CHECK(!nlohmann::json::parse(js, nullptr, false).is_discarded());
  }
  // The arguments alone, against each shape.
  for (const auto& params : {std::vector<Param>{Param::Text}, {Param::Text, Param::Object}})
    if (auto a = app::DecodeArgs(msg, params)) FUZZ_CHECK(a->size() == params.size());
  return 0;
}
