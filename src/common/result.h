#pragma once
// Failures are values: an operation yields its value or an Error carrying the sentence
// for the person at the screen. No exceptions cross module borders.

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace corvu {

struct Error {
  std::string message;  // the sentence shown unchanged to the page or the companion
  int kind = 0;         // a stable, module-defined kind where callers branch on it; 0 = unspecified

  Error() = default;
  Error(std::string msg, int k = 0) : message(std::move(msg)), kind(k) {}  // NOLINT: implicit on purpose
  Error(const char* msg, int k = 0) : message(msg), kind(k) {}             // NOLINT
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}      // NOLINT: implicit on purpose
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const& { return std::get<1>(state_); }
  Error&& error() && { return std::get<1>(std::move(state_)); }

  T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}  // NOLINT: implicit on purpose

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const& { return error_; }
  Error&& error() && { return std::move(error_); }

 private:
  Error error_;
  bool failed_ = false;
};

inline Result<void> ok() { return {}; }

}  // namespace corvu

// CORVU_TRY(var, expr): binds the value of a Result or returns its error from the enclosing function.
#define CORVU_CONCAT_INNER(a, b) a##b
#define CORVU_CONCAT(a, b) CORVU_CONCAT_INNER(a, b)
#define CORVU_TRY(var, expr)                                                                                  \
  auto CORVU_CONCAT(corvu_try_, __LINE__) = (expr);                                                           \
  if (!CORVU_CONCAT(corvu_try_, __LINE__).ok()) return std::move(CORVU_CONCAT(corvu_try_, __LINE__)).error(); \
  var = std::move(CORVU_CONCAT(corvu_try_, __LINE__)).value()  // NOLINT(bugprone-macro-parentheses): `var` declares
// CORVU_TRY_VOID(expr): returns the error of a Result<void> from the enclosing function.
#define CORVU_TRY_VOID(expr)                                              \
  do {                                                                    \
    auto corvu_try_void_ = (expr);                                        \
    if (!corvu_try_void_.ok()) return std::move(corvu_try_void_).error(); \
  } while (false)
