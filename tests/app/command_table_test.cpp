/*
 * Pins the shape of the static command table: its totals, the form of its names, lookup by name
 * and the order of each row's keys. The numbers are deliberate tripwires, so adding, removing or
 * renaming a command means updating them here. Lookup gives an index into the same table, which
 * the last test uses to reach a row's arguments.
 */
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "app/command_table.h"

namespace corvu::app {
namespace {

// The totals check each other: 39 rows that are not sync plus 92 sync rows make 131, and the owner
// counts add up to 131 too. The 34 blocking rows are part of the 39, which leaves 5 async rows
// that do not block.
TEST(CommandTable, CountsByModeHandleAndOwner) {
  auto table = command_table();
  ASSERT_EQ(table.size(), 131u);
  int async = 0, blocking = 0, sync = 0, with_app = 0;
  std::map<std::string_view, int> by_owner;
  for (const auto& row : table) {
    async += row.mode != Mode::sync;
    blocking += row.mode == Mode::async_blocking;
    sync += row.mode == Mode::sync;
    with_app += row.takes_app;
    // The map gains an entry only when a row names the owner, so an owner without rows would be
    // missing rather than zero.
    ++by_owner[owner_name(row.owner)];
  }
  EXPECT_EQ(async, 39);
  EXPECT_EQ(blocking, 34);
  EXPECT_EQ(sync, 92);
  EXPECT_EQ(with_app, 62);
  EXPECT_EQ(by_owner, (std::map<std::string_view, int>{{"app", 17},
                                                       {"diagnostics", 4},
                                                       {"permissions", 7},
                                                       {"workspace", 25},
                                                       {"claude_bridge", 8},
                                                       {"perception", 9},
                                                       {"actions", 17},
                                                       {"browser_bridge", 44}}));
}

TEST(CommandTable, NamesAreUniqueSnakeCaseAndInTheLengthBand) {
  std::set<std::string_view> names;
  std::set<std::size_t> lengths;
  for (const auto& row : command_table()) {
    // `insert` reports false in `second` when the name is already there, which is how a duplicate
    // is caught.
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    lengths.insert(row.name.size());
    for (char c : row.name) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') << row.name;
    // A fresh set for each row: a key may not repeat within one command but may be shared between
    // commands.
    std::set<std::string_view> keys;
    for (const auto& arg : row.args) EXPECT_TRUE(keys.insert(arg.key).second) << row.name << " " << arg.key;
  }
  // The set is sorted, so its first and last elements are the shortest and longest name lengths.
  EXPECT_EQ(*lengths.begin(), 9u);
  EXPECT_EQ(*lengths.rbegin(), 36u);
  // These lengths lie inside the band but belong to no name; a command of such a length has to be
  // taken off this list.
  for (std::size_t missing : {11u, 25u, 31u, 32u, 34u, 35u}) EXPECT_FALSE(lengths.contains(missing)) << missing;
}

// The index found must be the row's own position, since callers use it directly to subscript the
// table.
TEST(CommandTable, EveryRowIsFoundByItsOwnNameOnly) {
  auto table = command_table();
  for (std::size_t i = 0; i < table.size(); ++i) {
    auto found = find_command(table[i].name);
    ASSERT_TRUE(found.has_value()) << table[i].name;
    EXPECT_EQ(*found, i);
  }
}

// Lookup is exact: case, spaces, dashes and a single missing or extra letter all make a name
// unknown. The lengths 8 and 37 fall just outside the band of 9 to 36.
TEST(CommandTable, NearMissesAreUnknown) {
  const char* cases[] = {
      "Open_file",
      "open_filE",
      "open_file ",
      " open_file",
      "open_fil",
      "open_files",
      "open-file",
      "",
      "plugin:event|emit",
      "12345678",                               // 8 bytes
      "abcdefghijklmnopqrstuvwxyz0123456789a",  // 37 bytes
      "abcdefghijk",                            // a length no command has
      "local_open_screen_recording_setting",    // one short of a 36-byte name
  };
  for (const char* name : cases) EXPECT_FALSE(find_command(name).has_value()) << '"' << name << '"';
}

TEST(CommandTable, RowsKeepTheirKeysInReadingOrder) {
  // Spot checks of rows whose key order decides which error the page sees first.
  auto keys = [](std::string_view name) {
    std::string out;
    // The lookup result is dereferenced unchecked, so this helper must only be given names that
    // are in the table.
    for (const auto& a : command_table()[*find_command(name)].args) {
      out += std::string(a.key) + (a.presence == cmd::Presence::optional ? "? " : " ");
    }
    return out;
  };
  EXPECT_EQ(keys("local_scroll_at"), "monitor? nx? ny? dy dx? actor? ");
  EXPECT_EQ(keys("run_prompt"),
            "connection? systemPrompt userContent messageId helperId? turnContext? turnContextVolatile? apiBaseUrl? "
            "jwtToken? conversationId? ephemeral? ");
  EXPECT_EQ(keys("export_bytes_to_path"), "bytes targetPath token ");
  EXPECT_EQ(keys("browser_open_page"), "url background ");
  EXPECT_EQ(keys("chromium_open_page"), "url background owner? ");
  // The `browser_` and `chromium_` commands are separate rows even where their names match, and
  // this pair differs in whether it takes the app.
  EXPECT_FALSE(command_table()[*find_command("browser_current_page")].takes_app);
  EXPECT_TRUE(command_table()[*find_command("chromium_current_page")].takes_app);
}

}  // namespace
}  // namespace corvu::app
