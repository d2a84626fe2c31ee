// Errors travel as values: Result<T> holds a value or an error, a kind beside a text.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace veldra_desktop {

// What a caller may act on; the text says the rest. Other is every error that no caller
// tells apart.
enum class ErrorKind {
  Other,
  NotFound,   // the thing asked for is not there (a file, an HTTP error status)
  Refused,    // refused by our own rules (a non-https address, a body over its limit)
  Network,    // transport, name resolution, TLS, time-outs
  Signature,  // a signature that does not verify
  Disk,       // reading or writing local files
  Cancelled,  // the caller asked to stop
  ReadOnly,   // a place we may not change (an installation the user cannot replace)
  Truncated,  // an answer came but its body could not be read whole
};

struct Error {
  ErrorKind kind = ErrorKind::Other;
  std::string message;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const std::string& error() const { return std::get<1>(v_).message; }
  ErrorKind error_kind() const { return std::get<1>(v_).kind; }
  // The whole error, to hand on unchanged: `return other.failure();`.
  const Error& failure() const { return std::get<1>(v_); }
  std::optional<T> to_optional() const { return ok() ? std::optional<T>(value()) : std::nullopt; }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : e_(std::move(error)) {}
  bool ok() const { return !e_.has_value(); }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return e_->message; }
  ErrorKind error_kind() const { return e_->kind; }
  const Error& failure() const { return *e_; }

 private:
  std::optional<Error> e_;
};

using Status = Result<void>;

inline Error fail(std::string message) {
  return Error{ErrorKind::Other, std::move(message)};
}
inline Error fail(ErrorKind kind, std::string message) {
  return Error{kind, std::move(message)};
}

}  // namespace veldra_desktop
