#pragma once
// Parsing JSON from outside (page messages, arguments, JSON text inside arguments, files, agent
// and extension lines) with a bound on nesting. The parser itself is iterative, but copies, dumps
// and destructors of the resulting document recurse once per level, so a deeply nested document
// would end the program on its stack long after it was parsed.

#include <cstddef>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace corvu {

// Deep enough for every record the page, the agent, the extension and our own files hold (none
// nests past a dozen levels); shallow enough that the recursive walks over a document stay far
// inside a worker thread's stack, also under AddressSanitizer.
inline constexpr std::size_t kMaxJsonDepth = 128;

// The sentence for a document nested beyond the limit.
std::string json_too_deep_sentence(std::size_t max_depth = kMaxJsonDepth);

// Parses `text` as one JSON value (white space around it allowed). The error is the parser's
// message, or json_too_deep_sentence() when the nesting passes `max_depth`.
Result<Json> parse_json_limited(std::string_view text, std::size_t max_depth = kMaxJsonDepth);
Result<OrderedJson> parse_ordered_json_limited(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// Whether the nesting of `text` stays within `max_depth`; text that is not JSON counts as within
// (the parse that follows reports it).
bool json_depth_within(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

}  // namespace corvu
