#include <gtest/gtest.h>

#include "app/dispatcher.h"
#include "app/keychain_commands.h"
#include "app/test_support.h"
#include "platform/shell/headless/headless_app.h"

namespace corvu::app {
namespace {

std::string repeat(const std::string& piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

class KeychainTest : public ::testing::Test {
 protected:
  KeychainTest() { bind_keychain_commands(dispatcher, store, "com.corvuos.app"); }
  test::Reply call(const char* name, Json args) {
    test::PendingCall c(name, std::move(args));
    EXPECT_TRUE(dispatcher.invoke(std::move(c.invocation), app));
    return c.get();
  }
  std::shared_ptr<secrets::MemoryStore> store = std::make_shared<secrets::MemoryStore>();
  shell::HeadlessApp app;
  Dispatcher dispatcher;
};

TEST_F(KeychainTest, StoresUnderTheServiceAndTheKeyExactly) {
  EXPECT_TRUE(call("keychain_get", {{"key", "corvu_refresh"}}).value.is_null());
  EXPECT_TRUE(call("keychain_set", {{"key", "corvu_refresh"}, {"value", "tok"}}).value.is_null());
  EXPECT_EQ(store->label_of("com.corvuos.app", "corvu_refresh"), "corvu_refresh.com.corvuos.app");
  EXPECT_EQ(call("keychain_get", {{"key", "corvu_refresh"}}).value, "tok");
  EXPECT_TRUE(call("keychain_get", {{"key", "corvu_refresh "}}).value.is_null());
  EXPECT_TRUE(call("keychain_set", {{"key", ""}, {"value", ""}}).ok);
  EXPECT_EQ(store->label_of("com.corvuos.app", ""), ".com.corvuos.app");
  EXPECT_EQ(call("keychain_get", {{"key", ""}}).value, "");
  EXPECT_TRUE(call("keychain_delete", {{"key", "corvu_refresh"}}).value.is_null());
  EXPECT_TRUE(call("keychain_delete", {{"key", "corvu_refresh"}}).value.is_null());
  EXPECT_TRUE(call("keychain_get", {{"key", "corvu_refresh"}}).value.is_null());
}

TEST_F(KeychainTest, LimitsAreCheckedBeforeTheStore) {
  const std::string too_long_key = "Keychain item: Attribute 'user' is longer than platform limit of 513 chars";
  const std::string too_long_value =
      "keychain set: Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars";
  EXPECT_TRUE(call("keychain_set", {{"key", std::string(513, 'k')}, {"value", "v"}}).ok);
  for (const char* name : {"keychain_get", "keychain_delete"})
    EXPECT_EQ(call(name, {{"key", std::string(514, 'k')}}).error(), too_long_key) << name;
  EXPECT_EQ(call("keychain_set", {{"key", std::string(514, 'k')}, {"value", "v"}}).error(), too_long_key);
  // 513 bytes of UTF-8 is the limit, whatever the characters.
  EXPECT_EQ(call("keychain_get", {{"key", repeat("é", 257)}}).error(), too_long_key);

  struct Case {
    std::string value;
    bool stored;
  };
  const Case cases[] = {{repeat("😀", 640), true},        {repeat("😀", 641), false}, {std::string(1280, 'a'), true},
                        {std::string(1281, 'a'), false}, {repeat("é", 1280), true}, {repeat("é", 1281), false}};
  for (const auto& c : cases) {
    call("keychain_set", {{"key", "k"}, {"value", "before"}});
    auto r = call("keychain_set", {{"key", "k"}, {"value", c.value}});
    EXPECT_EQ(r.ok, c.stored) << c.value.size();
    EXPECT_EQ(r.ok ? "" : r.error(), c.stored ? "" : too_long_value);
    EXPECT_EQ(call("keychain_get", {{"key", "k"}}).value, c.stored ? c.value : "before");
  }
}

TEST_F(KeychainTest, StoreFailuresCarryTheCommandsLeadIn) {
  store->put_raw("com.corvuos.app", "odd", std::string("\xff\xfe\x00", 3));
  EXPECT_EQ(call("keychain_get", {{"key", "odd"}}).error(), "keychain get: Data is not UTF-8 encoded");

  store->fail_with(secrets::no_storage("The name is not activatable"));
  EXPECT_EQ(call("keychain_get", {{"key", "a"}}).error(),
            "keychain get: Couldn't access platform secure storage: The name is not activatable");
  store->fail_with(secrets::failure("Cannot create an item in a locked collection"));
  EXPECT_EQ(call("keychain_set", {{"key", "a"}, {"value", "b"}}).error(),
            "keychain set: Platform secure storage failure: Cannot create an item in a locked collection");
  EXPECT_EQ(call("keychain_delete", {{"key", "a"}}).error(),
            "keychain delete: Platform secure storage failure: Cannot create an item in a locked collection");
}

TEST(Utf16Units, CountsSurrogatePairsForAstralCharacters) {
  EXPECT_EQ(utf16_units(""), 0u);
  EXPECT_EQ(utf16_units("abc"), 3u);
  EXPECT_EQ(utf16_units("é€"), 2u);
  EXPECT_EQ(utf16_units("😀"), 2u);
}

}  // namespace
}  // namespace corvu::app
