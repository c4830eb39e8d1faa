#include "common/json_limits.h"

#include <fmt/format.h>

namespace corvu {
namespace {

// Builds the document with the library's own DOM builder, refusing to open a level past the limit.
template <class J>
class DepthLimitedBuilder {
 public:
  using number_integer_t = typename J::number_integer_t;
  using number_unsigned_t = typename J::number_unsigned_t;
  using number_float_t = typename J::number_float_t;
  using string_t = typename J::string_t;
  using binary_t = typename J::binary_t;

  DepthLimitedBuilder(J& out, std::size_t max_depth) : dom_(out, /*allow_exceptions=*/false), max_depth_(max_depth) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) { return dom_.number_float(v, s); }
  bool string(string_t& v) { return dom_.string(v); }
  bool binary(binary_t& v) { return dom_.binary(v); }
  bool start_object(std::size_t n) { return enter() && dom_.start_object(n); }
  bool key(string_t& k) { return dom_.key(k); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return enter() && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  bool parse_error(std::size_t pos, const std::string& token, const nlohmann::detail::exception& e) {
    message_ = e.what();
    (void)pos;
    (void)token;
    return false;
  }

  bool too_deep() const { return too_deep_; }
  const std::string& message() const { return message_; }

 private:
  bool enter() {
    if (++depth_ > max_depth_) {
      too_deep_ = true;
      return false;
    }
    return true;
  }
  nlohmann::detail::json_sax_dom_parser<J> dom_;
  std::size_t max_depth_;
  std::size_t depth_ = 0;
  bool too_deep_ = false;
  std::string message_;
};

// Counts levels only; nothing is built.
struct DepthProbe {
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;
  std::size_t max_depth;
  std::size_t depth = 0;
  bool too_deep = false;
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(number_integer_t) { return true; }
  bool number_unsigned(number_unsigned_t) { return true; }
  bool number_float(number_float_t, const string_t&) { return true; }
  bool string(string_t&) { return true; }
  bool binary(binary_t&) { return true; }
  bool start_object(std::size_t) { return enter(); }
  bool key(string_t&) { return true; }
  bool end_object() {
    --depth;
    return true;
  }
  bool start_array(std::size_t) { return enter(); }
  bool end_array() {
    --depth;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
  bool enter() {
    if (++depth > max_depth) too_deep = true;
    return !too_deep;
  }
};

template <class J>
Result<J> parse_limited(std::string_view text, std::size_t max_depth) {
  J doc;
  DepthLimitedBuilder<J> builder(doc, max_depth);
  bool parsed = false;
  try {
    parsed = J::sax_parse(text.begin(), text.end(), &builder);
  } catch (const std::exception& e) {
    return Error(std::string(e.what()));
  }
  if (builder.too_deep()) return Error(json_too_deep_sentence(max_depth));
  if (!parsed) return Error(builder.message().empty() ? std::string("The text is not JSON.") : builder.message());
  return doc;
}

}  // namespace

std::string json_too_deep_sentence(std::size_t max_depth) {
  return fmt::format("The JSON is nested more than {} levels deep, more than this program accepts.", max_depth);
}

Result<Json> parse_json_limited(std::string_view text, std::size_t max_depth) {
  return parse_limited<Json>(text, max_depth);
}

Result<OrderedJson> parse_ordered_json_limited(std::string_view text, std::size_t max_depth) {
  return parse_limited<OrderedJson>(text, max_depth);
}

bool json_depth_within(std::string_view text, std::size_t max_depth) {
  DepthProbe probe{max_depth};
  try {
    (void)Json::sax_parse(text.begin(), text.end(), &probe);
  } catch (const std::exception&) {
  }
  return !probe.too_deep;
}

}  // namespace corvu
