/*
 * Walks UTF-8 text to turn a character count into a byte offset.
 */
#include "claude_bridge/text_util.h"

namespace corvu::claude_bridge::text {

std::size_t prefix_bytes(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  // Text shorter than `n` characters ends the walk early, giving its whole size.
  for (std::size_t count = 0; count < n && i < s.size(); ++count) utf8::next(s, i);
  return i;
}

}  // namespace corvu::claude_bridge::text
