// Every parser of text that comes from outside the program, one harness: the first byte picks
// the reader, the rest is the text. Beyond "no sanitizer report", each reader's own promise is
// checked: a refusal is a sentence, and what was read survives being written back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "claude_bridge/stream_json.h"
#include "common/json_limits.h"
#include "permissions/app_grants.h"
#include "platform/shell/gtk/gtk_shell.h"
#include "platform/shell/single_instance.h"
#include "platform/shell/window_state.h"
#include "workspace/ke_files.h"

namespace {

// The abort is what makes the fuzzer record the input as a crash; a plain return would let a
// failed check pass unnoticed.
[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "broken promise: %s\n", what);
  std::abort();
}

void json_text(std::string_view text) {
  auto parsed = corvu::parse_json_limited(text);
  const bool within = corvu::json_depth_within(text);
  if (parsed.ok()) {
    // An accepted document must also pass the separate depth count, so the parser and
    // json_depth_within can't drift apart on where the limit lies.
    if (!within) broken("a parsed document is reported as too deep");
    // The copies and dumps that follow every parse in the program.
    corvu::Json copy = parsed.value();
    // An indent of -1 writes everything on one line. The replace handler substitutes invalid UTF-8
    // where the default would throw and end the run.
    const std::string compact = copy.dump(-1, ' ', false, corvu::Json::error_handler_t::replace);
    const std::string pretty = copy.dump(2, ' ', false, corvu::Json::error_handler_t::replace);
    if (!corvu::parse_json_limited(compact).ok()) broken("a dumped document does not parse again");
    (void)pretty;
  } else {
    if (parsed.error().message.empty()) broken("a refusal without a sentence");
    // Depth takes precedence: text that is both too deep and malformed still has to be refused
    // with the depth sentence.
    if (!within && parsed.error().message != corvu::json_too_deep_sentence())
      broken("too deep, refused for another reason");
  }
  auto ordered = corvu::parse_ordered_json_limited(text);
  // Only acceptance is compared here, not the parsed values or the wording of a refusal.
  if (ordered.ok() != parsed.ok()) broken("the two parsers disagree");
}

void page_message(std::string_view text) {
  auto m = corvu::shell::gtk::parse_page_message(text);
  if (m.ok()) {
    // Since && binds tighter than ||, the args part holds only for null, which is neither object
    // nor array: args of any other JSON type pass, while an id of 0 or an empty command does not.
    if (m->id == 0 || m->cmd.empty() || !m->args.is_object() && !m->args.is_array() && m->args.is_null())
      broken("a page message accepted without id or command");
    (void)m->args.dump();
  } else if (m.error().message.empty()) {
    broken("a page message refused without a sentence");
  }
  (void)corvu::shell::gtk::page_message_id(text);
}

void window_state(std::string_view text) {
  auto states = corvu::shell::parse_window_states(text);
  if (!states.ok()) return;
  // The round trip starts from the parsed states, not from the text, so differences in spacing
  // don't count as a mismatch.
  auto again = corvu::shell::parse_window_states(corvu::shell::serialize_window_states(*states));
  if (!again.ok() || *again != *states) broken("saved window states do not read back the same");
}

void handover(std::string_view text) {
  auto h = corvu::shell::decode_handover(text);
  if (!h.ok()) return;
  auto again = corvu::shell::decode_handover(corvu::shell::encode_handover(*h));
  if (!again.ok() || again->args != h->args || again->cwd != h->cwd) broken("a hand-over does not read back the same");
}

void app_grants(std::string_view text) {
  auto grants = corvu::permissions::parse_app_grants(text);
  if (!grants) return;
  auto again = corvu::permissions::parse_app_grants(corvu::permissions::format_app_grants(*grants));
  if (!again || again->size() != grants->size()) broken("saved app grants do not read back the same");
}

class NullSink final : public corvu::claude_bridge::StreamReader::Sink {
 public:
  // Dumping walks the whole payload, so a damaged value surfaces here although the text is thrown
  // away.
  void emit(std::string_view, const corvu::OrderedJson& payload) override { (void)payload.dump(); }
  void deliver(corvu::claude_bridge::TurnResult result) override { (void)result; }
};

void agent_lines(std::string_view text) {
  NullSink sink;
  // One reader takes all the lines, so whatever an earlier line left in it meets the later ones.
  corvu::claude_bridge::StreamReader reader(std::make_shared<corvu::claude_bridge::MessageIdSlot>("m1"), sink);
  // The reader is handed one line at a time, terminator removed, valid UTF-8 (the line reader's job).
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t nl = text.find('\n', start);
    // The last line needs no terminator: setting nl to the end moves start one past it, which ends
    // the loop. "a\n" gives "a" and then an empty line; empty text gives one empty line.
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(start, nl - start);
    if (corvu::workspace::is_valid_utf8(line)) reader.on_line(line);
    start = nl + 1;
  }
  (void)corvu::claude_bridge::find_auth_error(text);
  (void)corvu::claude_bridge::extract_summary_section(text);
}

void knowledge_file(std::string_view text) {
  auto split = corvu::workspace::split_front_matter(text);
  if (split.has_front_matter) {
    (void)corvu::workspace::front_matter_value(split.front_matter, "id");
    (void)corvu::workspace::front_matter_value(split.front_matter, "title");
  }
  // A knowledge file reaches the record only as valid UTF-8 (read_ke_from_disk refuses other bytes).
  if (corvu::workspace::is_valid_utf8(text))
    (void)corvu::workspace::ke_file_record(text, "/k/folder/entry.md", "/k").dump();
  (void)corvu::workspace::render_front_matter(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Must come first: without a byte there is no data[0], and size - 1 would wrap to a huge length.
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The remainder is 0 to 6, so the cases cover every byte; a first byte of 9 gives 2 and picks
  // window_state.
  switch (data[0] % 7) {
    case 0:
      json_text(text);
      break;
    case 1:
      page_message(text);
      break;
    case 2:
      window_state(text);
      break;
    case 3:
      handover(text);
      break;
    case 4:
      app_grants(text);
      break;
    case 5:
      agent_lines(text);
      break;
    case 6:
      knowledge_file(text);
      break;
  }
  return 0;
}
