#pragma once
// Errors as values. An Error is either empty (no error) or a shared, immutable node
// with a text, the errors it wraps and an optional typed payload. Identity, not text,
// is what makes an error recognisable: Is() walks the wrapped errors at any depth.
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tervan {

// Typed data carried by an error (for example a validation error's field map).
struct ErrorPayload {
  virtual ~ErrorPayload() = default;
};

// [[nodiscard]]: an error is handled, passed on, or dropped with (void) and a reason.
class [[nodiscard]] Error {
 public:
  Error() = default;

  // A new error with its own identity; outcome errors are made once with it.
  static Error New(std::string text);
  // An error reading `text` that keeps each of `wrapped` recognisable ("%w").
  static Error Wrap(std::string text, std::vector<Error> wrapped,
                    std::shared_ptr<const ErrorPayload> payload = nullptr);
  // Several errors as one: texts joined by line feeds, each member recognisable.
  // Empty members are dropped; no members gives no error.
  static Error Join(const std::vector<Error>& errs);

  explicit operator bool() const { return node_ != nullptr; }
  // The text; empty for no error.
  const std::string& text() const;
  // Whether this error is `target` or wraps it at any depth.
  bool Is(const Error& target) const;
  // The first payload of type T found in this error or what it wraps.
  template <class T>
  const T* As() const {
    if (!node_) return nullptr;
    if (auto* p = dynamic_cast<const T*>(node_->payload.get())) return p;
    for (const auto& w : node_->wrapped)
      if (auto* p = w.As<T>()) return p;
    return nullptr;
  }
  // Same identity (not same text).
  bool operator==(const Error& other) const { return node_ == other.node_; }

 private:
  struct Node {
    std::string text;
    std::vector<Error> wrapped;
    std::shared_ptr<const ErrorPayload> payload;
  };
  std::shared_ptr<const Node> node_;
};

// "%w: %v": the sentinel's text, ": ", the cause's text; only the sentinel stays recognisable.
Error Wrapv(const Error& sentinel, std::string_view cause);
Error Wrapv(const Error& sentinel, const Error& cause);
// "%w: %w"-like: `prefix` followed by the cause's text, the cause staying recognisable.
Error Wrapw(std::string_view prefix, const Error& cause);

// std::expected with the same mark as Error: a result is looked at, or dropped with
// (void) and a reason.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result(const std::expected<T, Error>& e) : std::expected<T, Error>(e) {}
  Result(std::expected<T, Error>&& e) : std::expected<T, Error>(std::move(e)) {}
};

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }

}  // namespace tervan
