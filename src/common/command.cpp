#include "common/command.h"

#include <cassert>

namespace corvu::cmd {
namespace {
const Json& at(const Json& values, std::string_view key) {
  auto it = values.find(key);
  assert(it != values.end() && "required key read by a handler but not checked by the dispatcher");
  return *it;
}
template <class T>
std::optional<T> optional_of(const Json& values, std::string_view key) {
  auto it = values.find(key);
  if (it == values.end() || it->is_null()) return std::nullopt;
  return it->get<T>();
}
}  // namespace

std::string CallArgs::text(std::string_view key) const { return at(values_, key).get<std::string>(); }
std::optional<std::string> CallArgs::opt_text(std::string_view key) const {
  return optional_of<std::string>(values_, key);
}
bool CallArgs::boolean(std::string_view key) const { return at(values_, key).get<bool>(); }
std::optional<bool> CallArgs::opt_bool(std::string_view key) const { return optional_of<bool>(values_, key); }
double CallArgs::number(std::string_view key) const { return at(values_, key).get<double>(); }
std::optional<double> CallArgs::opt_number(std::string_view key) const { return optional_of<double>(values_, key); }
std::int64_t CallArgs::integer(std::string_view key) const { return at(values_, key).get<std::int64_t>(); }
std::optional<std::int64_t> CallArgs::opt_integer(std::string_view key) const {
  return optional_of<std::int64_t>(values_, key);
}
std::optional<std::uint64_t> CallArgs::opt_uint(std::string_view key) const {
  return optional_of<std::uint64_t>(values_, key);
}
std::uint32_t CallArgs::uint32(std::string_view key) const { return at(values_, key).get<std::uint32_t>(); }
std::vector<std::string> CallArgs::texts(std::string_view key) const {
  return at(values_, key).get<std::vector<std::string>>();
}
std::vector<std::uint8_t> CallArgs::bytes(std::string_view key) const {
  return at(values_, key).get<std::vector<std::uint8_t>>();
}
std::optional<Json> CallArgs::connection(std::string_view key) const {
  auto it = values_.find(key);
  if (it == values_.end() || it->is_null()) return std::nullopt;
  return *it;
}
bool CallArgs::has(std::string_view key) const {
  auto it = values_.find(key);
  return it != values_.end() && !it->is_null();
}

Reply::Reply(std::string name, Sink sink)
    : state_(std::make_unique<State>(State{std::move(name), std::move(sink), false})) {}

Reply::~Reply() { drop(); }

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    drop();
    state_ = std::move(other.state_);
  }
  return *this;
}

void Reply::drop() noexcept {
  if (!state_ || state_->answered) return;
  state_->answered = true;
  if (!state_->sink) return;
  try {
    state_->sink(Error(state_->name + " ended without an answer."));
  } catch (...) {  // a destructor must not throw; the channel has nobody else to tell
  }
}

void Reply::operator()(CommandResult result) {
  assert(state_ && !state_->answered && "a command answered twice");
  if (!state_ || state_->answered) return;
  state_->answered = true;
  if (state_->sink) state_->sink(std::move(result));
}

}  // namespace corvu::cmd
