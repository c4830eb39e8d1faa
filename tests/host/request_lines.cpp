/*
 * Turns one line of text into one command call and arranges its answer. run_request_line parses
 * the line under a nesting limit, has bad_request check its shape, queues any dialog answers, then
 * passes the call to the shell commands or to the dispatcher. Both routes answer through one reply
 * callback, whose shared flag lets the first answer out and drops later ones. top_level_value
 * scans the raw text beside the parser: it supplies the argument text as it was written, and the
 * id of a line nested too deep to parse.
 */
#include "host/request_lines.h"

#include <atomic>
#include <memory>

#include "common/json_limits.h"
#include "config/app_config.h"
#include "platform/shell/shell_commands.h"

namespace corvu::host {

// Tracks only strings and bracket depth and does not validate the JSON. The result is a view into
// `s`, so `s` must outlive it. Keys are compared as written, escapes not decoded, and of a key
// given twice the first is returned.
std::optional<std::string_view> top_level_value(std::string_view s, std::string_view key) {
  std::size_t i = 0;
  auto skip_ws = [&] {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
  };
  auto skip_string = [&]() -> bool {  // at '"'; leaves i after the closing quote
    ++i;
    while (i < s.size()) {
      if (s[i] == '\\') {
        // Steps over the escaped character, so \" does not end the string. This can carry `i` past
        // the end, which is why the bounds checks use >= and not ==.
        i += 2;
        continue;
      }
      if (s[i] == '"') {
        ++i;
        return true;
      }
      ++i;
    }
    return false;
  };
  auto skip_value = [&]() -> bool {
    skip_ws();
    if (i >= s.size()) return false;
    if (s[i] == '"') return skip_string();
    if (s[i] == '{' || s[i] == '[') {
      int depth = 0;
      while (i < s.size()) {
        char c = s[i];
        // A bracket inside a string must not change the depth, so strings are skipped whole.
        if (c == '"') {
          if (!skip_string()) return false;
          continue;
        }
        if (c == '{' || c == '[') ++depth;
        if (c == '}' || c == ']') {
          --depth;
          if (depth == 0) {
            ++i;
            return true;
          }
        }
        ++i;
      }
      return false;
    }
    while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']') ++i;
    // A number or word runs to the next delimiter, so blanks before it stay in the view: {"id": 7
    // } gives "7 ".
    return true;
  };
  skip_ws();
  if (i >= s.size() || s[i] != '{') return std::nullopt;
  ++i;
  for (;;) {
    skip_ws();
    if (i >= s.size() || s[i] != '"') return std::nullopt;
    std::size_t key_start = i + 1;
    if (!skip_string()) return std::nullopt;
    // `i` is already past the closing quote. In {"id":7} the key starts at 2 and `i` is 5, so the
    // length is 5 - 1 - 2 = 2.
    std::string_view k = s.substr(key_start, i - 1 - key_start);
    skip_ws();
    if (i >= s.size() || s[i] != ':') return std::nullopt;
    ++i;
    skip_ws();
    std::size_t value_start = i;
    if (!skip_value()) return std::nullopt;
    if (k == key) return s.substr(value_start, i - value_start);
    skip_ws();
    // The closing brace after the last value also ends here, as key not found.
    if (i >= s.size() || s[i] != ',') return std::nullopt;
    ++i;
  }
}

std::optional<std::string> bad_request(const Json& request) {
  if (!request.is_object()) return "A request is one JSON object per line: {\"id\":N,\"cmd\":\"name\",\"args\":{...}}.";
  auto id = request.find("id");
  // 1.0 parses as a floating-point number and is refused.
  if (id == request.end() || !(id->is_number_integer() || id->is_number_unsigned()))
    return "A request needs a whole-number \"id\".";
  auto cmd = request.find("cmd");
  if (cmd == request.end() || !cmd->is_string()) return "A request needs the command name as the text \"cmd\".";
  auto dialog = request.find("dialog");
  if (dialog != request.end()) {
    if (!dialog->is_array()) return "\"dialog\" must be a list of answers (a path text, or null for cancelled).";
    for (const auto& a : *dialog)
      if (!a.is_string() && !a.is_null())
        return "\"dialog\" must be a list of answers (a path text, or null for cancelled).";
  }
  return std::nullopt;
}

namespace {

// The id of a line that does not parse as a whole (nested too deep), when its top-level "id" is
// a whole number: that request still gets its one answer.
std::optional<Json> id_of_unparsed(std::string_view line) {
  auto raw = top_level_value(line, "id");
  if (!raw) return std::nullopt;
  auto id = parse_json_limited(*raw, 1);
  if (!id || !(id->is_number_integer() || id->is_number_unsigned())) return std::nullopt;
  return std::move(id).value();
}

}  // namespace

void run_request_line(const std::string& line, shell::HeadlessApp& app, shell::HeadlessShellSurface& surface,
                      app::Dispatcher& dispatcher, const RequestSink& sink) {
  // Parsed as the window parses a page message: with the nesting limit, so no later copy or dump
  // of the request can run out of stack.
  auto parsed = parse_json_limited(line);
  if (!parsed) {
    const bool too_deep = parsed.error().message == json_too_deep_sentence();
    std::optional<Json> id = too_deep ? id_of_unparsed(line) : std::nullopt;
    sink.write(OrderedJson{{"id", id ? OrderedJson(*id) : OrderedJson(nullptr)},
                           {"err", too_deep ? parsed.error().message : std::string("The line is not JSON.")}});
    return;
  }
  const Json& request = *parsed;
  if (auto why = bad_request(request)) {
    // The id is answered as null here even when the line carried a usable one.
    sink.write(OrderedJson{{"id", nullptr}, {"err", *why}});
    return;
  }
  // Copied, because the reply may run after the parsed request is gone.
  const Json id = request["id"];
  // Queued before the command runs, so the answers are there when it opens a dialog.
  if (auto dialog = request.find("dialog"); dialog != request.end())
    for (const auto& a : *dialog)
      app.queue_dialog_answer(a.is_null() ? std::nullopt : std::optional(a.get<std::string>()));

  shell::Invocation call;
  call.command = request["cmd"].get<std::string>();
  call.body = request.contains("args") ? request["args"] : Json::object();
  if (auto raw = top_level_value(line, "args")) call.raw_body = std::string(*raw);
  call.window_label = "main";
  call.page_url = std::string(config::kAssetOrigin) + "/";
  // Must come before the call: a command may reply before invoke returns, and paid would then run
  // ahead of owe.
  sink.owe();
  // Shared by pointer because copies of the reply callback must see the same flag.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  call.reply = [write = sink.write, write_text = sink.write_text, paid = sink.paid, repeated = sink.repeated, id,
                answered](bool ok, std::string json_text) {
    if (answered->exchange(true)) {  // the first reply wins
      if (repeated) repeated();
      return;
    }
    if (write_text && !json_text.empty()) {
      std::string out = "{\"id\":" + id.dump() + (ok ? ",\"ok\":" : ",\"err\":");
      out.reserve(out.size() + json_text.size() + 2);
      out += json_text;
      out += '}';
      write_text(std::move(out));
      paid();
      return;
    }
    OrderedJson reply = OrderedJson::object();
    reply["id"] = id;
    auto value = parse_ordered_json_limited(json_text);
    // Text that does not parse as JSON is sent as a plain JSON string.
    reply[ok ? "ok" : "err"] = value ? std::move(value).value() : OrderedJson(json_text);
    write(reply);
    paid();
  };
  // Name and reply are copied out first, since `call` is moved into the dispatcher and both are
  // still needed if it returns false.
  std::string name = call.command;
  auto reply = call.reply;
  // The shell's own commands run through the same toolkit-free module as in the window.
  if (name.rfind("plugin:", 0) == 0) {
    shell::run_shell_command(surface, "main", name, call.body, std::move(reply));
    return;
  }
  if (!dispatcher.invoke(std::move(call), app)) reply(false, OrderedJson("Command " + name + " not found").dump());
}

}  // namespace corvu::host
