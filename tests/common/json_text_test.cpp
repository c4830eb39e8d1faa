// The quick reply text against the library's own: the same bytes for every kind of value and
// every text that needs escaping, including text that is not UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "common/json_text.h"

namespace corvu {
namespace {

TEST(JsonText, SameBytesAsTheLibrarysCompactDump) {
  std::string long_plain(100000, 'A');
  // The twelve characters repeat and none of them needs escaping, which gives one long run that
  // can be copied as it is.
  for (std::size_t i = 0; i < long_plain.size(); ++i) long_plain[i] = "ABCxyz019+/="[i % 12];
  std::string late_quote = long_plain;
  // The quote sits at index 99997, so a scan that gave up early on a long text would miss it.
  late_quote[long_plain.size() - 3] = '"';
  std::string late_control = long_plain;
  late_control[40] = '\x01';
  const std::string texts[] = {"",
                               "plain",
                               "tab\there",
                               "quote \" and back\\slash",
                               "del \x7F",
                               "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x90\xA6",
                               "broken \xC3 utf-8 \xFF\xFE",
                               "0123456789abcdef\n",
                               long_plain,
                               late_quote,
                               late_control};
  OrderedJson values = OrderedJson::array();
  for (const auto& t : texts) values.push_back(t);
  OrderedJson record = OrderedJson::object();
  record["png_base64"] = long_plain;
  // Keys need escaping as much as values do; this one holds a quote and a control character.
  record["w\"eird key\x01"] = 1;
  record["width"] = std::uint64_t(1568);
  record["neg"] = -42;
  record["ratio"] = 0.1;
  record["big"] = 1e300;
  record["flag"] = true;
  record["none"] = nullptr;
  record["empty_object"] = OrderedJson::object();
  record["empty_array"] = OrderedJson::array();
  record["texts"] = values;
  record["nested"] = OrderedJson::array({OrderedJson::object({{"b", 2}, {"a", OrderedJson::array({1, "x"})}})});
  record["bytes"] = OrderedJson::binary({1, 2, 3});
  const OrderedJson cases[] = {
      record, values, OrderedJson("only text"), OrderedJson(3.5), OrderedJson(nullptr), OrderedJson::object()};
  // An indent of -1 asks for the compact form, false leaves characters outside ASCII as they are,
  // and replace turns broken bytes into U+FFFD. The default handler would throw on the "broken"
  // text instead.
  for (const auto& c : cases) EXPECT_EQ(json_text(c), c.dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
  // Each text is also compared alone, so a failure names it; the cut at 40 characters keeps the
  // long ones out of the message.
  for (const auto& t : texts)
    EXPECT_EQ(json_text(OrderedJson(t)), OrderedJson(t).dump(-1, ' ', false, OrderedJson::error_handler_t::replace))
        << t.substr(0, 40);
}

}  // namespace
}  // namespace corvu
