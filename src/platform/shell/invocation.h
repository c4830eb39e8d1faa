#pragma once
// One call of a page command as the shell hands it to the program's command handler.

#include <functional>
#include <memory>
#include <string>

#include "common/json.h"
#include "platform/shell/app_handle.h"

namespace corvu::shell {

// Settles the page's pending call; the first call wins, later ones are ignored. Any thread.
// `ok` false means failure; `json_text` is then a JSON string holding the error sentence.
using ReplyChannel = std::function<void(bool ok, std::string json_text)>;

struct Invocation {
  std::string command;       // exactly as the page sent it
  Json body;                 // the parsed argument object (any JSON value)
  bool raw_bytes = false;    // the page sent a raw byte body instead of JSON
  std::string raw_body;      // the argument text as sent, when the shell keeps it ("" = not kept);
                             // the dispatcher re-reads it where duplicate keys must be refused
  std::string window_label;  // label of the calling window
  std::string page_url;      // address of the calling page
  ReplyChannel reply;
};

// The program's handler of page commands (the dispatcher). Called on the main thread only for
// calls the access layer admitted. Returns false for a name it does not know, without replying;
// the shell then answers "Command {name} not found".
using CommandHandler = std::function<bool(Invocation&& call, AppHandle& app)>;

}  // namespace corvu::shell
