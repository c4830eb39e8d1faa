// The credential-store commands against a real Secret Service. Run by with_keyring.sh, which
// provides a private D-Bus session with an unlocked keyring.

#include <string>

#include <gtest/gtest.h>

#include "host/host_client.h"
#include "platform/secrets/secrets.h"

namespace corvu::testing {
namespace {

std::string repeat(const std::string& piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

class KeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    host = HostClient::start({}, &why);
    ASSERT_NE(host, nullptr) << why;
  }
  HostReply get(const std::string& key) { return host->call("keychain_get", Json{{"key", key}}); }
  HostReply set(const std::string& key, const std::string& value) {
    return host->call("keychain_set", Json{{"key", key}, {"value", value}});
  }
  HostReply del(const std::string& key) { return host->call("keychain_delete", Json{{"key", key}}); }
  std::unique_ptr<HostClient> host;
};

TEST_F(KeyringTest, RoundTripsReplacesAndDeletes) {
  EXPECT_TRUE(get("corvu_refresh").value.is_null());
  const std::string values[] = {"rt-1", "rt-2 replaces rt-1", "grüße 😀 \"quoted\"", ""};
  for (const auto& v : values) {
    ASSERT_TRUE(set("corvu_refresh", v).ok) << v;
    auto r = get("corvu_refresh");
    ASSERT_TRUE(r.ok) << r.value.dump();
    EXPECT_EQ(r.value, v);
  }
  // Keys are kept exactly: another case is another entry, and the empty key is a key.
  EXPECT_TRUE(get("Corvu_Refresh").value.is_null());
  ASSERT_TRUE(set("", "empty key").ok);
  EXPECT_EQ(get("").value, "empty key");
  EXPECT_TRUE(del("corvu_refresh").ok);
  EXPECT_TRUE(get("corvu_refresh").value.is_null());
  EXPECT_TRUE(del("corvu_refresh").value.is_null());  // deleting twice is fine
  EXPECT_TRUE(del("never_set").ok);
  EXPECT_EQ(get("").value, "empty key");
  EXPECT_EQ(host->close(), 0);
}

TEST_F(KeyringTest, EnforcesTheKeyAndValueLimits) {
  const std::string key513(513, 'k'), key514(514, 'k');
  const std::string too_long_key = "Keychain item: Attribute 'user' is longer than platform limit of 513 chars";
  ASSERT_TRUE(set(key513, "v").ok);
  EXPECT_EQ(get(key513).value, "v");
  EXPECT_TRUE(del(key513).ok);
  EXPECT_EQ(set(key514, "v").error(), too_long_key);
  EXPECT_EQ(get(key514).error(), too_long_key);
  EXPECT_EQ(del(key514).error(), too_long_key);

  const std::string too_long_value =
      "keychain set: Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars";
  struct Case {
    std::string value;
    bool stored;
  };
  const Case cases[] = {
      {repeat("😀", 640), true},  // 1,280 UTF-16 code units
      {repeat("😀", 641), false},
      {std::string(1280, 'a'), true},
      {std::string(1281, 'a'), false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(set("limit", "before").ok);
    auto r = set("limit", c.value);
    EXPECT_EQ(r.ok, c.stored) << c.value.size();
    if (!c.stored) {
      EXPECT_EQ(r.error(), too_long_value);
    }
    // A refused value leaves the previous one in place.
    EXPECT_EQ(get("limit").value, c.stored ? c.value : "before");
  }
  EXPECT_EQ(host->close(), 0);
}

TEST_F(KeyringTest, AnEntryThatIsNotTextIsReportedNotMangled) {
  // Another program stored raw bytes under the program's service and a key.
  auto store = secrets::make_system_store();
  ASSERT_TRUE(store->set("com.corvuos.app", "foreign", "foreign.com.corvuos.app", std::string("\xff\xfe\x00", 3)).ok());
  EXPECT_EQ(get("foreign").error(), "keychain get: Data is not UTF-8 encoded");
  EXPECT_TRUE(del("foreign").ok);
  EXPECT_TRUE(get("foreign").value.is_null());
  EXPECT_EQ(host->close(), 0);
}

}  // namespace
}  // namespace corvu::testing
