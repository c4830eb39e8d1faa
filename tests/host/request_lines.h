#pragma once
// One request line of the command host, from text to the dispatcher: shared by corvu-host and
// its fuzzer, so the fuzzer drives exactly what the host's tests drive.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/dispatcher.h"
#include "common/json.h"
#include "platform/shell/headless/headless_app.h"

namespace corvu::host {

// The text of the value under a top-level key of a JSON object text, without parsing it (the
// dispatcher re-reads argument text where a key given twice must be refused; a line nested too
// deep to parse still has its id found). nullopt when the key is not found or the text is not an
// object.
std::optional<std::string_view> top_level_value(std::string_view s, std::string_view key);

// Why a parsed line is not a request, or nullopt.
std::optional<std::string> bad_request(const Json& request);

struct RequestSink {
  // One whole output line ({"id":…,"ok"|"err":…}); called from any thread.
  std::function<void(const OrderedJson&)> write;
  // Optional: a reply's line as text, its value spliced in as the handler wrote it (every reply
  // text is already compact JSON), without parsing it back. Unset: replies go through `write`.
  std::function<void(std::string)> write_text;
  // A reply is owed (called before the request runs) / was written.
  std::function<void()> owe;
  std::function<void()> paid;
  // A second reply to one request (dropped; the first reply wins). Optional.
  std::function<void()> repeated;
};

// Runs one line: a line that is no request answers {"id":null|N,"err":…} at once; a request
// answers exactly once through `sink`, now or later.
void run_request_line(const std::string& line, shell::HeadlessApp& app, shell::HeadlessShellSurface& surface,
                      app::Dispatcher& dispatcher, const RequestSink& sink);

}  // namespace corvu::host
