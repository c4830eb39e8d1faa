/*
 * Checks a command's arguments against its declared specs and builds a new object holding just the
 * accepted values. read_arguments walks the specs in order and stops at the first failure;
 * kind_mismatch judges each value and returns a reason, where an empty string means accepted.
 * Connection records get two further steps: a second pass over the raw body looks for repeated
 * fields, then both the object and the array form are reduced to one object form.
 */
#include "app/argument_reader.h"

#include <array>
#include <cstdint>
#include <limits>
#include <set>

#include <fmt/format.h>

namespace corvu::app {
namespace {

// The fields of the agent connection record, in the order its array form uses.
constexpr std::array<std::string_view, 5> kConnectionFields = {"mode", "binary_path", "docker_container", "ssh_host",
                                                               "model"};

// The replace handler turns invalid UTF-8 into U+FFFD; the default handler would throw while an
// error message is being built.
std::string dump(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

// How a found value is named in a reason.
std::string found(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", dump(v));
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", dump(v));
    case Json::value_t::string:
      return "string " + dump(v);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "bytes";
  }
}

std::string invalid_type(const Json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found(v), expected);
}
// For a value of the right type but outside the range: 300 in a byte list gives "invalid value:
// integer `300`, expected u8", whereas "300" in quotes is an invalid type.
std::string invalid_value(const Json& v, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found(v), expected);
}

std::string_view expected_name(ArgKind kind) {
  switch (kind) {
    case ArgKind::text:
      return "a string";
    case ArgKind::number:
      return "f64";
    case ArgKind::integer:
      return "i64";
    case ArgKind::uint:
      return "u64";
    case ArgKind::uint32:
      return "u32";
    case ArgKind::boolean:
      return "a boolean";
    case ArgKind::texts:
    case ArgKind::bytes:
      return "a sequence";
    case ArgKind::connection:
      return "struct ConnectionConfig";
  }
  return "a value";
}

// Whole numbers are checked by their stored form: the reader keeps 1.0 as floating point, so it
// is never taken for an integer.
std::string integer_mismatch(const Json& v, std::int64_t min, std::uint64_t max, std::string_view expected) {
  // Unsigned must be tested first, because is_number_integer is also true for unsigned values and
  // reading a large one as int64 would wrap. For i64, 9223372036854775808 is stored unsigned,
  // exceeds max and is refused here.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() <= max ? "" : invalid_value(v, expected);
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    // The n < 0 test comes before the cast, so a permitted negative number is not turned into a
    // huge unsigned one and compared with max.
    return n >= min && (n < 0 || static_cast<std::uint64_t>(n) <= max) ? "" : invalid_value(v, expected);
  }
  return invalid_type(v, expected);
}

std::string connection_mismatch(const Json& v) {
  // In the object form `mode` must be present and a string; the other four fields may be absent or
  // null. Unknown keys are ignored here and dropped by normalise_connection.
  if (v.is_object()) {
    auto mode = v.find("mode");
    if (mode == v.end()) return "missing field `mode`";
    if (!mode->is_string()) return invalid_type(*mode, "a string");
    for (std::size_t i = 1; i < kConnectionFields.size(); ++i) {
      auto it = v.find(kConnectionFields[i]);
      if (it != v.end() && !it->is_null() && !it->is_string()) return invalid_type(*it, "a string");
    }
    return "";
  }
  if (v.is_array()) {
    // The array form has no optional tail: all five positions must be there, with null standing
    // for an unset field anywhere but the first.
    if (v.size() < kConnectionFields.size())
      return fmt::format("invalid length {}, expected struct ConnectionConfig with 5 elements", v.size());
    if (v.size() > kConnectionFields.size())
      return fmt::format("invalid length {}, expected fewer elements in array", v.size());
    if (!v[0].is_string()) return invalid_type(v[0], "a string");
    for (std::size_t i = 1; i < kConnectionFields.size(); ++i)
      if (!v[i].is_null() && !v[i].is_string()) return invalid_type(v[i], "a string");
    return "";
  }
  return invalid_type(v, expected_name(ArgKind::connection));
}

// The record as an object with only the fields that are set.
Json normalise_connection(const Json& v) {
  // Expects a value that connection_mismatch accepted: v[i] is not bounds-checked on a constant
  // array. An array with strings at positions 0 and 4 and nulls between becomes an object with
  // just `mode` and `model`.
  Json out = Json::object();
  for (std::size_t i = 0; i < kConnectionFields.size(); ++i) {
    const Json* field = nullptr;
    if (v.is_array()) {
      field = &v[i];
    } else if (auto it = v.find(kConnectionFields[i]); it != v.end()) {
      field = &*it;
    }
    if (field != nullptr && field->is_string()) out[std::string(kConnectionFields[i])] = *field;
  }
  return out;
}

// Finds a known record field given twice inside the object under the top-level `key`.
class DuplicateFieldFinder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  // Keeps a view, not a copy, so the key's text must outlive the finder.
  explicit DuplicateFieldFinder(std::string_view key) : key_(key) {}

  bool null() { return scalar(); }
  bool boolean(bool) { return scalar(); }
  bool number_integer(number_integer_t) { return scalar(); }
  bool number_unsigned(number_unsigned_t) { return scalar(); }
  bool number_float(number_float_t, const string_t&) { return scalar(); }
  bool string(string_t&) { return scalar(); }
  bool binary(binary_t&) { return scalar(); }
  bool start_object(std::size_t) {
    // Depth counts arrays as well as objects, so the top-level object is 1 and the record is 2. An
    // object nested inside the record is 3, and its keys are not compared.
    ++depth_;
    if (next_is_record_ && depth_ == 2) {
      in_record_ = true;
      seen_.clear();
    }
    // The flag holds for just the one value that follows the key; every kind of value clears it,
    // so a later object cannot be mistaken for the record.
    next_is_record_ = false;
    return true;
  }
  bool key(string_t& k) {
    if (depth_ == 1) {
      // For key "c" and body {"c":{"mode":"a","mode":"b"}}, this sets the flag, the inner object
      // opens the record at depth 2, and the second "mode" fails to insert and is kept as the
      // duplicate.
      next_is_record_ = k == key_;
    } else if (in_record_ && depth_ == 2 && duplicate_.empty()) {
      bool known = false;
      for (auto f : kConnectionFields) known = known || f == k;
      if (known && !seen_.insert(k).second) duplicate_ = k;
    }
    return true;
  }
  bool end_object() {
    // Tested before the depth drops, so closing an object nested in the record leaves the record
    // open.
    if (in_record_ && depth_ == 2) in_record_ = false;
    --depth_;
    return true;
  }
  bool start_array(std::size_t) {
    ++depth_;
    next_is_record_ = false;
    return true;
  }
  bool end_array() {
    --depth_;
    return true;
  }
  // Returning false ends the parse; a duplicate noted before that point stays recorded.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  const std::string& duplicate() const { return duplicate_; }

 private:
  bool scalar() {
    next_is_record_ = false;
    return true;
  }
  std::string_view key_;
  int depth_ = 0;
  bool next_is_record_ = false;
  bool in_record_ = false;
  std::set<std::string, std::less<>> seen_;
  std::string duplicate_;
};

std::string argument_error(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

}  // namespace

std::string kind_mismatch(const Json& v, ArgKind kind) {
  switch (kind) {
    case ArgKind::text:
      return v.is_string() ? "" : invalid_type(v, expected_name(kind));
    case ArgKind::boolean:
      return v.is_boolean() ? "" : invalid_type(v, expected_name(kind));
    case ArgKind::number:
      // Accepts whole numbers too; read_arguments later converts them to double.
      return v.is_number() ? "" : invalid_type(v, expected_name(kind));
    case ArgKind::integer:
      return integer_mismatch(v, std::numeric_limits<std::int64_t>::min(),
                              static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()), "i64");
    case ArgKind::uint:
      return integer_mismatch(v, 0, std::numeric_limits<std::uint64_t>::max(), "u64");
    case ArgKind::uint32:
      return integer_mismatch(v, 0, std::numeric_limits<std::uint32_t>::max(), "u32");
    case ArgKind::texts:
      if (!v.is_array()) return invalid_type(v, expected_name(kind));
      // Reports the first element that does not fit; an empty list is accepted.
      for (const auto& e : v)
        if (!e.is_string()) return invalid_type(e, "a string");
      return "";
    case ArgKind::bytes:
      if (!v.is_array()) return invalid_type(v, expected_name(kind));
      for (const auto& e : v)
        if (auto r = integer_mismatch(e, 0, 255, "u8"); !r.empty()) return r;
      return "";
    case ArgKind::connection:
      return connection_mismatch(v);
  }
  return "";
}

std::string duplicate_connection_field(std::string_view raw_body, std::string_view key) {
  // Works on the raw text because a parsed Json object holds each key once, so a repeat can no
  // longer be seen there. Without raw text there is nothing to report.
  if (raw_body.empty()) return "";
  DuplicateFieldFinder finder(key);
  try {
    Json::sax_parse(raw_body.begin(), raw_body.end(), &finder);
  } catch (const std::exception&) {
    return "";
  }
  if (finder.duplicate().empty()) return "";
  return fmt::format("duplicate field `{}`", finder.duplicate());
}

Result<Json> read_arguments(const CommandRow& row, const shell::Invocation& call) {
  Json checked = Json::object();
  for (const ArgSpec& arg : row.args) {
    // Tested inside the loop, so a command that declares no arguments still accepts a bytes
    // payload.
    if (call.raw_bytes)
      return Error(
          argument_error(arg.key, row.name,
                         fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                     row.name, arg.key)));
    const Json* value = nullptr;
    // A body that is not an object counts as having no keys: optional arguments are skipped and
    // the first required one is reported missing.
    if (call.body.is_object()) {
      auto it = call.body.find(arg.key);
      if (it != call.body.end()) value = &*it;
    }
    if (value == nullptr) {
      if (arg.presence == cmd::Presence::optional) continue;
      return Error(
          argument_error(arg.key, row.name, fmt::format("command {} missing required key {}", row.name, arg.key)));
    }
    // Null for an optional argument means the same as leaving it out, so the key is absent from
    // the result. For a required one, null goes on to the kind check and is refused as an invalid
    // type.
    if (value->is_null() && arg.presence == cmd::Presence::optional) continue;
    if (auto reason = kind_mismatch(*value, arg.kind); !reason.empty())
      return Error(argument_error(arg.key, row.name, reason));
    if (arg.kind == ArgKind::connection) {
      // Runs after the kind check, so a wrong type is reported ahead of a repeated field.
      if (auto reason = duplicate_connection_field(call.raw_body, arg.key); !reason.empty())
        return Error(argument_error(arg.key, row.name, reason));
      checked[std::string(arg.key)] = normalise_connection(*value);
    } else if (arg.kind == ArgKind::number) {
      // Stored as floating point whatever form it came in, so 3 becomes 3.0.
      checked[std::string(arg.key)] = value->get<double>();
    } else {
      checked[std::string(arg.key)] = *value;
    }
  }
  return checked;
}

}  // namespace corvu::app
