// Errors as values: an Error carries its full message, its kind and, when it
// wraps a cause, that cause; Expected<T> holds either a T or an Error.
// Nothing here throws, and both templates compile with g++ 12 and clang 14.
#pragma once

#include <fmt/format.h>

#include <cassert>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

// What went wrong, for callers that must decide (the batch summary, the exit
// status, a machine-readable report); set where the error is made and kept
// by every error that wraps it. Callers decide by kind, never by text.
enum class ErrorKind {
  kFailed,          // none of the kinds below
  kUnsupported,     // a format, target or feature the program does not handle
  kBadInput,        // the input is malformed or cannot be read as its format
  kTooLarge,        // past a bound of size, depth or memory ("out of memory" too)
  kIO,              // a system call failed; errnum() tells which errno
  kMissingProgram,  // an outside program (or its package) is not installed
  kInterrupted,     // the run was stopped by a signal
};

// The kind's name as reports print it: "failed", "unsupported", "bad-input",
// "too-large", "io", "missing-program", "interrupted".
std::string_view kindName(ErrorKind kind);

class Error {
 public:
  // A leaf error whose text is `message`, of kind kFailed.
  explicit Error(std::string message) : message_(std::move(message)) {}

  // A leaf error of `kind`; `errnum` is the errno of a kIO error (0 if none).
  Error(ErrorKind kind, std::string message, int errnum = 0)
      : message_(std::move(message)), kind_(kind), errnum_(errnum) {}

  // An error whose full text is `message` and which keeps `cause` attached,
  // with the cause's kind and errno.
  Error(std::string message, Error cause)
      : message_(std::move(message)), kind_(cause.kind_), errnum_(cause.errnum_),
        cause_(std::make_shared<const Error>(std::move(cause))) {}

  // What kind of failure this is.
  ErrorKind kind() const { return kind_; }

  // The errno of a kIO error; 0 otherwise.
  int errnum() const { return errnum_; }

  // The same error with its kind set to `kind`.
  Error withKind(ErrorKind kind) && {
    kind_ = kind;
    return std::move(*this);
  }

  // The same error with its kind set to `kind`, when it has none yet (kFailed).
  Error orKind(ErrorKind kind) && {
    if (kind_ == ErrorKind::kFailed) kind_ = kind;
    return std::move(*this);
  }

  // The full text, causes included ("reading input: open x: no such file or directory").
  const std::string& text() const { return message_; }

  // The wrapped cause, or nullptr.
  const Error* cause() const { return cause_.get(); }

  // The innermost cause (the error itself when it wraps nothing).
  const Error& root() const { return cause_ ? cause_->root() : *this; }

 private:
  std::string message_;
  ErrorKind kind_ = ErrorKind::kFailed;
  int errnum_ = 0;
  std::shared_ptr<const Error> cause_;
};

inline std::string_view kindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kFailed: return "failed";
    case ErrorKind::kUnsupported: return "unsupported";
    case ErrorKind::kBadInput: return "bad-input";
    case ErrorKind::kTooLarge: return "too-large";
    case ErrorKind::kIO: return "io";
    case ErrorKind::kMissingProgram: return "missing-program";
    case ErrorKind::kInterrupted: return "interrupted";
  }
  return "failed";
}

// "step: cause", keeping the cause attached (and its kind): the "%w" form of the messages.
inline Error wrapError(std::string_view step, Error cause) {
  std::string text = fmt::format("{}: {}", step, cause.text());
  return Error(std::move(text), std::move(cause));
}

// A leaf error from a fmt format string, of kind kFailed.
template <typename... Args>
Error errorf(fmt::format_string<Args...> format, Args&&... args) {
  return Error(fmt::format(format, std::forward<Args>(args)...));
}

// A leaf error of `kind` from a fmt format string.
template <typename... Args>
Error kindError(ErrorKind kind, fmt::format_string<Args...> format, Args&&... args) {
  return Error(kind, fmt::format(format, std::forward<Args>(args)...));
}

// The "out of memory" error of a conversion that could not get its memory.
inline Error outOfMemory() { return Error(ErrorKind::kTooLarge, "out of memory"); }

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
