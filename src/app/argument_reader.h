#pragma once
// Reads a command's keys from the page's argument body, in the row's order, and checks each
// against its kind. The first key that cannot be read ends the reading with the argument-error
// sentence "invalid args `{key}` for command `{command}`: {reason}".

#include <string>
#include <string_view>

#include "app/command_table.h"
#include "common/json.h"
#include "common/result.h"
#include "platform/shell/invocation.h"

namespace corvu::app {

// The checked values by key; absent optional keys are left out. Numbers of kind `number` are
// stored as floating point; a `connection` record always as an object with its snake_case keys.
Result<Json> read_arguments(const CommandRow& row, const shell::Invocation& call);

// The reason for a value that is not of `kind`; "" when it is. `connection` values are checked
// here too, except for a record key given twice (see below).
std::string kind_mismatch(const Json& value, ArgKind kind);

// "duplicate field `mode`" when the argument text `raw_body` gives a record key of the
// `connection` object under `key` twice; "" otherwise (also for text that does not parse).
std::string duplicate_connection_field(std::string_view raw_body, std::string_view key);

}  // namespace corvu::app
