// Errors as values: an Error carries its full message and, when it wraps a
// cause, that cause; Expected<T> holds either a T or an Error. Nothing here
// throws, and both templates compile with g++ 12 and clang 14.
#pragma once

#include <fmt/format.h>

#include <cassert>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

class Error {
 public:
  // A leaf error whose text is `message`.
  explicit Error(std::string message) : message_(std::move(message)) {}

  // An error whose full text is `message` and which keeps `cause` attached.
  Error(std::string message, Error cause)
      : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}

  // The full text, causes included ("reading input: open x: no such file or directory").
  const std::string& text() const { return message_; }

  // The wrapped cause, or nullptr.
  const Error* cause() const { return cause_.get(); }

  // The innermost cause (the error itself when it wraps nothing).
  const Error& root() const { return cause_ ? cause_->root() : *this; }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

// "step: cause", keeping the cause attached: the "%w" form of the messages.
inline Error wrapError(std::string_view step, Error cause) {
  std::string text = fmt::format("{}: {}", step, cause.text());
  return Error(std::move(text), std::move(cause));
}

// A leaf error from a fmt format string.
template <typename... Args>
Error errorf(fmt::format_string<Args...> format, Args&&... args) {
  return Error(fmt::format(format, std::forward<Args>(args)...));
}

template <>
struct fmt::formatter<Error> : fmt::formatter<std::string_view> {
  template <typename Context>
  auto format(const Error& e, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.text(), ctx);
  }
};

// Either a value or an Error.
template <typename T>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Expected(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  // REQUIRES: has_value().
  T& value() & { assert(has_value()); return *std::get_if<0>(&state_); }
  const T& value() const& { assert(has_value()); return *std::get_if<0>(&state_); }
  T&& value() && { assert(has_value()); return std::move(*std::get_if<0>(&state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // REQUIRES: !has_value().
  const Error& error() const& { assert(!has_value()); return *std::get_if<1>(&state_); }
  Error&& error() && { assert(!has_value()); return std::move(*std::get_if<1>(&state_)); }

 private:
  std::variant<T, Error> state_;
};

// Success or an Error: what operations without a result return.
template <>
class [[nodiscard]] Expected<void> {
 public:
  Expected() = default;
  Expected(Error error) : error_(std::move(error)) {}

  bool has_value() const { return !error_.has_value(); }
  explicit operator bool() const { return has_value(); }

  // REQUIRES: !has_value().
  const Error& error() const& { assert(error_); return *error_; }
  Error&& error() && { assert(error_); return std::move(*error_); }

 private:
  std::optional<Error> error_;
};

using Status = Expected<void>;

// Returns early from the enclosing function with the error of `expr` when it failed.
#define QV_TRY(expr)                                   \
  do {                                                 \
    auto&& qv_try_result_ = (expr);                    \
    if (!qv_try_result_) return std::move(qv_try_result_).error(); \
  } while (0)
