/*
 * Builds errors as nodes that hold the errors they wrap: making one goes through Wrap, and
 * matching compares node addresses down the wrapped lists, so two errors with equal text stay
 * distinct.
 */
#include "base/error.h"

namespace tervan {

namespace {
// Lets text() return a reference even when there is no node.
const std::string kEmpty;
}

Error Error::New(std::string text) { return Wrap(std::move(text), {}); }

Error Error::Wrap(std::string text, std::vector<Error> wrapped,
                  std::shared_ptr<const ErrorPayload> payload) {
  Error e;
  e.node_ = std::make_shared<const Node>(Node{std::move(text), std::move(wrapped), std::move(payload)});
  return e;
}

Error Error::Join(const std::vector<Error>& errs) {
  std::vector<Error> members;
  std::string text;
  for (const auto& e : errs) {
    if (!e) continue;
    if (!members.empty()) text += '\n';
    text += e.text();
    members.push_back(e);
  }
  if (members.empty()) return {};
  // Even a lone member gets a new node: joining just a reads like a and satisfies Is(a), yet does
  // not compare == to it.
  return Wrap(std::move(text), std::move(members));
}

const std::string& Error::text() const { return node_ ? node_->text : kEmpty; }

bool Error::Is(const Error& target) const {
  if (!node_ || !target.node_) return false;
  if (node_ == target.node_) return true;
  for (const auto& w : node_->wrapped)
    if (w.Is(target)) return true;
  return false;
}

Error Wrapv(const Error& sentinel, std::string_view cause) {
  return Error::Wrap(sentinel.text() + ": " + std::string(cause), {sentinel});
}

Error Wrapv(const Error& sentinel, const Error& cause) { return Wrapv(sentinel, cause.text()); }

Error Wrapw(std::string_view prefix, const Error& cause) {
  return Error::Wrap(std::string(prefix) + cause.text(), {cause});
}

}  // namespace tervan
