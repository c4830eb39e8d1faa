#pragma once
// The refusal record of the permission layer: one sentence for the person at the screen (or the
// companion acting for them) and a stable kind that callers may branch on.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "common/result.h"

namespace corvu::permissions {

enum class PolicyKind : std::uint8_t {
  outside_grants = 0,
  blocklisted = 1,
  not_granted = 2,
  signature_changed = 3,
  sensitive_path = 4,
  own_configuration = 5,
  // A place where a written file runs as a program (launchers, autostart, services, shell start
  // files, the command path, git hooks) or an executable file: the message names the place.
  runs_code = 6,
};

// The fixed sentence of each kind.
std::string_view policy_message(PolicyKind kind);

struct PolicyError {
  std::string message;
  PolicyKind kind = PolicyKind::outside_grants;

  // The refusal of `kind` with its fixed sentence.
  static PolicyError of(PolicyKind kind) { return {std::string(policy_message(kind)), kind}; }
  std::uint8_t code() const { return static_cast<std::uint8_t>(kind); }
  // For callers that pass the refusal on as a command error; the kind travels as Error::kind.
  Error to_error() const { return Error(message, code()); }
};

// A value or a PolicyError.
template <class T>
class [[nodiscard]] PolicyResult {
 public:
  PolicyResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}            // NOLINT: implicit on purpose
  PolicyResult(PolicyError error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const PolicyError& error() const& { return std::get<1>(state_); }
  PolicyError&& error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, PolicyError> state_;
};

template <>
class [[nodiscard]] PolicyResult<void> {
 public:
  PolicyResult() = default;
  PolicyResult(PolicyError error) : error_(std::move(error)), failed_(true) {}  // NOLINT

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const PolicyError& error() const& { return error_; }
  PolicyError&& error() && { return std::move(error_); }

 private:
  PolicyError error_;
  bool failed_ = false;
};

}  // namespace corvu::permissions
