#include "platform/accessibility/atspi/bus_calls.h"

#include <cstring>

namespace corvu::accessibility::bus {

Stream::~Stream() {
  for (auto& [token, p] : flight_) {
    dbus_pending_call_cancel(p);
    dbus_pending_call_unref(p);
  }
  for (auto& c : calls_)
    if (c.message) dbus_message_unref(c.message);
}

std::size_t Stream::add(const ObjectRef& to, const char* interface, const char* method) {
  calls_.push_back({to.connection, dbus_message_new_method_call(to.name.c_str(), to.path.c_str(), interface, method)});
  return calls_.size() - 1;
}

std::optional<Stream::Answer> Stream::next() {
  for (; sent_ < calls_.size() && flight_.size() < window_; ++sent_) {
    auto& c = calls_[sent_];
    DBusPendingCall* p = nullptr;
    if (c.connection && c.message && dbus_connection_send_with_reply(c.connection, c.message, &p, timeout_ms_) && p)
      flight_.emplace_back(sent_, p);
    else
      flight_.emplace_back(sent_, nullptr);
    // Sent: the message is not needed again.
    if (c.message) dbus_message_unref(c.message);
    c.message = nullptr;
  }
  if (flight_.empty()) return std::nullopt;
  auto [token, p] = flight_.front();
  flight_.pop_front();
  Answer a;
  a.token = token;
  if (!p) return a;
  dbus_pending_call_block(p);
  DBusMessage* r = dbus_pending_call_steal_reply(p);
  dbus_pending_call_unref(p);
  if (r && dbus_message_get_type(r) == DBUS_MESSAGE_TYPE_ERROR) {
    const char* name = dbus_message_get_error_name(r);
    if (name && (std::strcmp(name, DBUS_ERROR_NO_REPLY) == 0 || std::strcmp(name, DBUS_ERROR_TIMEOUT) == 0))
      hung_ = true;
    const char* text = nullptr;
    if (!dbus_message_get_args(r, nullptr, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID)) text = nullptr;
    a.error = text && *text ? text : (name ? name : "the call was refused");
    dbus_message_unref(r);
    r = nullptr;
  }
  a.reply = r;
  return a;
}

DBusMessage* OneCall::run() {
  answer_ = stream.next();
  if (!answer_) return nullptr;
  error = answer_->error;
  return answer_->reply;
}

namespace {

template <class T>
std::optional<T> read_basic(DBusMessage* reply, int type) {
  if (!reply) return std::nullopt;
  DBusMessageIter it;
  if (!dbus_message_iter_init(reply, &it) || dbus_message_iter_get_arg_type(&it) != type) return std::nullopt;
  T v{};
  dbus_message_iter_get_basic(&it, &v);
  return v;
}

ObjectRef object_at(DBusMessageIter* it) {
  DBusMessageIter ref;
  dbus_message_iter_recurse(it, &ref);
  const char *name = nullptr, *path = nullptr;
  if (dbus_message_iter_get_arg_type(&ref) == DBUS_TYPE_STRING) dbus_message_iter_get_basic(&ref, &name);
  dbus_message_iter_next(&ref);
  if (dbus_message_iter_get_arg_type(&ref) == DBUS_TYPE_OBJECT_PATH) dbus_message_iter_get_basic(&ref, &path);
  return ObjectRef{nullptr, name ? name : "", path ? path : ""};
}

}  // namespace

std::optional<std::uint32_t> read_uint32(DBusMessage* reply) {
  return read_basic<dbus_uint32_t>(reply, DBUS_TYPE_UINT32);
}
std::optional<std::int32_t> read_int32(DBusMessage* reply) { return read_basic<dbus_int32_t>(reply, DBUS_TYPE_INT32); }

std::optional<bool> read_bool(DBusMessage* reply) {
  const auto v = read_basic<dbus_bool_t>(reply, DBUS_TYPE_BOOLEAN);
  if (!v) return std::nullopt;
  return *v != 0;
}

std::optional<std::string> read_string(DBusMessage* reply) {
  const auto v = read_basic<const char*>(reply, DBUS_TYPE_STRING);
  if (!v || !*v) return v ? std::optional<std::string>("") : std::nullopt;
  return std::string(*v);
}

namespace {

// The value of a Properties.Get answer (a variant) when it is of type `type`.
template <class T>
std::optional<T> variant_value(DBusMessage* reply, int type) {
  DBusMessageIter top, value;
  if (!reply || !dbus_message_iter_init(reply, &top) || dbus_message_iter_get_arg_type(&top) != DBUS_TYPE_VARIANT)
    return std::nullopt;
  dbus_message_iter_recurse(&top, &value);
  if (dbus_message_iter_get_arg_type(&value) != type) return std::nullopt;
  T v{};
  dbus_message_iter_get_basic(&value, &v);
  return v;
}

}  // namespace

std::optional<std::string> read_variant_string(DBusMessage* reply) {
  const auto s = variant_value<const char*>(reply, DBUS_TYPE_STRING);
  if (!s) return std::nullopt;
  return std::string(*s ? *s : "");
}

std::optional<std::int32_t> read_variant_int32(DBusMessage* reply) {
  return variant_value<dbus_int32_t>(reply, DBUS_TYPE_INT32);
}

std::optional<double> read_variant_number(DBusMessage* reply) { return variant_value<double>(reply, DBUS_TYPE_DOUBLE); }

std::optional<ObjectRef> read_object(DBusMessage* reply) {
  if (!reply) return std::nullopt;
  DBusMessageIter it;
  if (!dbus_message_iter_init(reply, &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_STRUCT)
    return std::nullopt;
  auto ref = object_at(&it);
  if (ref.path.empty()) return std::nullopt;
  return ref;
}

namespace {

// Calls `each` with every entry of type `type` of the answer's array; false when the answer holds
// no array.
template <class Each>
bool each_in_array(DBusMessage* reply, int type, Each&& each) {
  DBusMessageIter top, list;
  if (!reply || !dbus_message_iter_init(reply, &top) || dbus_message_iter_get_arg_type(&top) != DBUS_TYPE_ARRAY)
    return false;
  dbus_message_iter_recurse(&top, &list);
  while (dbus_message_iter_get_arg_type(&list) == type) {
    each(&list);
    dbus_message_iter_next(&list);
  }
  return true;
}

std::string string_at(DBusMessageIter* it) {
  const char* s = nullptr;
  if (dbus_message_iter_get_arg_type(it) == DBUS_TYPE_STRING) dbus_message_iter_get_basic(it, &s);
  return s ? s : "";
}

}  // namespace

std::optional<std::vector<ObjectRef>> read_objects(DBusMessage* reply) {
  std::vector<ObjectRef> out;
  if (!each_in_array(reply, DBUS_TYPE_STRUCT, [&](DBusMessageIter* ref) { out.push_back(object_at(ref)); }))
    return std::nullopt;
  return out;
}

std::optional<std::uint64_t> read_states(DBusMessage* reply) {
  std::uint64_t bits = 0;
  int shift = 0;
  const bool ok = each_in_array(reply, DBUS_TYPE_UINT32, [&](DBusMessageIter* word) {
    dbus_uint32_t w = 0;
    dbus_message_iter_get_basic(word, &w);
    if (shift < 64) bits |= std::uint64_t{w} << shift;
    shift += 32;
  });
  if (!ok) return std::nullopt;
  return bits;
}

std::optional<std::vector<std::string>> read_strings(DBusMessage* reply) {
  std::vector<std::string> out;
  if (!each_in_array(reply, DBUS_TYPE_STRING, [&](DBusMessageIter* s) { out.push_back(string_at(s)); }))
    return std::nullopt;
  return out;
}

std::optional<std::vector<std::string>> read_action_names(DBusMessage* reply) {
  std::vector<std::string> out;
  const bool ok = each_in_array(reply, DBUS_TYPE_STRUCT, [&](DBusMessageIter* action) {
    DBusMessageIter fields;
    dbus_message_iter_recurse(action, &fields);
    out.push_back(string_at(&fields));
  });
  if (!ok) return std::nullopt;
  return out;
}

std::optional<std::array<std::int32_t, 4>> read_rect(DBusMessage* reply) {
  if (!reply) return std::nullopt;
  DBusMessageIter top, fields;
  if (!dbus_message_iter_init(reply, &top) || dbus_message_iter_get_arg_type(&top) != DBUS_TYPE_STRUCT)
    return std::nullopt;
  dbus_message_iter_recurse(&top, &fields);
  std::array<std::int32_t, 4> out{};
  for (auto& v : out) {
    if (dbus_message_iter_get_arg_type(&fields) != DBUS_TYPE_INT32) return std::nullopt;
    dbus_int32_t x = 0;
    dbus_message_iter_get_basic(&fields, &x);
    v = x;
    dbus_message_iter_next(&fields);
  }
  return out;
}

std::optional<Properties> read_properties(DBusMessage* reply) {
  Properties out;
  const bool ok = each_in_array(reply, DBUS_TYPE_DICT_ENTRY, [&](DBusMessageIter* entry) {
    DBusMessageIter fields, value;
    dbus_message_iter_recurse(entry, &fields);
    const std::string key = string_at(&fields);
    dbus_message_iter_next(&fields);
    if (dbus_message_iter_get_arg_type(&fields) != DBUS_TYPE_VARIANT) return;
    dbus_message_iter_recurse(&fields, &value);
    const int type = dbus_message_iter_get_arg_type(&value);
    if (key == "Name" && type == DBUS_TYPE_STRING) {
      out.name = string_at(&value);
    } else if (key == "Text" && type == DBUS_TYPE_STRING) {
      out.text = string_at(&value);
    } else if (key == "ChildCount" && type == DBUS_TYPE_INT32) {
      dbus_int32_t v = 0;
      dbus_message_iter_get_basic(&value, &v);
      out.child_count = v;
    } else if (key == "CurrentValue" && type == DBUS_TYPE_DOUBLE) {
      double v = 0;
      dbus_message_iter_get_basic(&value, &v);
      out.current_value = v;
    }
  });
  if (!ok) return std::nullopt;
  return out;
}

std::optional<std::vector<CacheItem>> read_cache_items(DBusMessage* reply) {
  if (!reply || std::strcmp(dbus_message_get_signature(reply), "a((so)(so)(so)iiassusau)") != 0) return std::nullopt;
  std::vector<CacheItem> out;
  each_in_array(reply, DBUS_TYPE_STRUCT, [&](DBusMessageIter* entry) {
    DBusMessageIter f;
    dbus_message_iter_recurse(entry, &f);
    CacheItem item;
    item.path = object_at(&f).path;
    dbus_message_iter_next(&f);
    dbus_message_iter_next(&f);  // the application
    auto parent = object_at(&f);
    item.parent_name = std::move(parent.name);
    item.parent_path = std::move(parent.path);
    dbus_message_iter_next(&f);
    dbus_int32_t v = 0;
    dbus_message_iter_get_basic(&f, &v);
    item.index = v;
    dbus_message_iter_next(&f);
    dbus_message_iter_get_basic(&f, &v);
    item.child_count = v;
    dbus_message_iter_next(&f);
    DBusMessageIter list;
    dbus_message_iter_recurse(&f, &list);
    for (; dbus_message_iter_get_arg_type(&list) == DBUS_TYPE_STRING; dbus_message_iter_next(&list))
      item.interfaces.push_back(string_at(&list));
    dbus_message_iter_next(&f);
    item.name = string_at(&f);
    dbus_message_iter_next(&f);
    dbus_uint32_t role = 0;
    dbus_message_iter_get_basic(&f, &role);
    item.role = role;
    dbus_message_iter_next(&f);  // the description
    dbus_message_iter_next(&f);
    dbus_message_iter_recurse(&f, &list);
    int shift = 0;
    for (; dbus_message_iter_get_arg_type(&list) == DBUS_TYPE_UINT32 && shift < 64;
         dbus_message_iter_next(&list), shift += 32) {
      dbus_uint32_t word = 0;
      dbus_message_iter_get_basic(&list, &word);
      item.states |= std::uint64_t{word} << shift;
    }
    out.push_back(std::move(item));
  });
  return out;
}

}  // namespace corvu::accessibility::bus
