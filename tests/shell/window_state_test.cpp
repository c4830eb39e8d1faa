/*
 * Checks that window geometry survives a save and a reload, and what happens when the file is
 * missing or damaged. The store tests load a store from a path in a temporary folder, put
 * geometries in, save, and then look at the file itself or load it again. Damage is treated at two
 * levels: a bad entry is dropped alone, while text that is not a JSON object fails as a whole and
 * blocks saving.
 */
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "common/json.h"
#include "platform/shell/window_state.h"
#include "support/temp_dir.h"

namespace corvu::shell {
namespace {

// Yields an empty string when the file cannot be opened, so a missing file shows up as a failed
// comparison.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(WindowState, SavedRecordHasTheTenKeysInOrderAndReadsBack) {
  testing::TempDir dir;
  // The subfolder does not exist yet, so a successful save also means that the store created it.
  auto path = dir.path() / "com.corvuos.app" / ".window-state.json";
  auto store = WindowStateStore::load(path);
  // The six numbers all differ, so two fields swapped only on writing or only on reading break the
  // comparison with g.
  WindowGeometry g{1440, 900, 240, 90, 10, 20, true, true, false, false};
  store.put("main", g);
  store.put("detached-chat", WindowGeometry{800, 600, 0, 0, 0, 0, false, false, true, true});
  ASSERT_TRUE(store.save().ok());

  // Parsed into an ordered object, because one that sorts its keys would hide the order in the
  // file.
  OrderedJson j = OrderedJson::parse(slurp(path));
  std::vector<std::string> keys;
  for (auto it = j["main"].begin(); it != j["main"].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"width", "height", "x", "y", "prev_x", "prev_y", "maximized", "visible",
                                            "decorated", "fullscreen"}));
  auto reread = WindowStateStore::load(path);
  EXPECT_EQ(reread.get("main"), g);
  ASSERT_TRUE(reread.get("detached-chat").has_value());
  EXPECT_TRUE(reread.get("detached-chat")->fullscreen);
  EXPECT_FALSE(reread.get("oauth-x").has_value());
}

TEST(WindowState, BadEntriesAreSkippedAndOtherWindowsKept) {
  // Each bad entry departs from a good one in a single way. 99999999999 is beyond a 32-bit integer
  // (at most 2147483647), and a width of 0 is refused too.
  auto parsed = parse_window_states(R"({
    "main": {"width":1200,"height":800,"x":1,"y":2,"prev_x":3,"prev_y":4,"maximized":false,"visible":true,"decorated":true,"fullscreen":false},
    "no_height": {"width":1200,"x":1,"y":2,"prev_x":3,"prev_y":4,"maximized":false,"visible":true,"decorated":true,"fullscreen":false},
    "text_width": {"width":"1200","height":800,"x":1,"y":2,"prev_x":3,"prev_y":4,"maximized":false,"visible":true,"decorated":true,"fullscreen":false},
    "zero": {"width":0,"height":800,"x":1,"y":2,"prev_x":3,"prev_y":4,"maximized":false,"visible":true,"decorated":true,"fullscreen":false},
    "huge": {"width":99999999999,"height":800,"x":1,"y":2,"prev_x":3,"prev_y":4,"maximized":false,"visible":true,"decorated":true,"fullscreen":false},
    "not_object": 5
  })");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->size(), 1u);
  EXPECT_EQ(parsed->at("main").width, 1200);
  // Valid JSON is not enough: [], null and a string fail because the top level must be an object.
  for (const char* text : {"", "[]", "{", "null", "\"x\""}) EXPECT_FALSE(parse_window_states(text).ok()) << text;
}

TEST(WindowState, AFileThatDoesNotParseIsNeverOverwritten) {
  testing::TempDir dir;
  auto path = dir.path() / ".window-state.json";
  // The temporary stream closes at the end of this statement, so the text is on disk before load
  // reads it.
  std::ofstream(path) << "{ this is not json";
  auto store = WindowStateStore::load(path);
  EXPECT_TRUE(store.blocked());
  store.put("main", WindowGeometry{1440, 900});
  EXPECT_FALSE(store.save().ok());
  EXPECT_EQ(slurp(path), "{ this is not json");
}

TEST(WindowState, MissingFileIsAnEmptyStoreAndPathFollowsRoamingFolder) {
  testing::TempDir dir;
  // Unlike a file that does not parse, a missing one leaves the store unblocked.
  auto store = WindowStateStore::load(dir.path() / "absent" / ".window-state.json");
  EXPECT_FALSE(store.blocked());
  EXPECT_FALSE(store.get("main").has_value());
  ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  auto p = window_state_path("com.corvuos.app");
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(*p, dir.path() / "com.corvuos.app" / ".window-state.json");
  ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace corvu::shell
