/*
 * Checks the two halves of start-up against real temporary folders: moving configuration files
 * from an old folder to a new one, and running the start-up step with its outside effects replaced
 * by hooks. The migration tests write files with put(), run the move and read both folders back
 * with get(), sometimes swapping the write function to force a bad copy. The start-up tests pass a
 * Recorder's hooks to setup_app() and compare the order of the recorded calls. They share one
 * application object, while folders and recorders are fresh for each test. A last table test
 * covers reading the pairing code from its record.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "app/startup.h"
#include "app/test_support.h"
#include "browser_bridge/commands.h"
#include "browser_bridge/pairing_code.h"
#include "common/atomic_file.h"
#include "config/app_config.h"
#include "diagnostics/log_file.h"
#include "platform/shell/window_state.h"
#include "platform/shell/headless/headless_app.h"

namespace corvu::app {
namespace {
namespace fs = std::filesystem;

// An ofstream does not create folders, so the parents come first. The stream is a temporary, so
// the file is flushed and closed before put() returns.
void put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}
// A missing file reads as an empty string, so tests that care whether a file exists ask fs::exists
// as well.
std::string get(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class Migration : public ::testing::Test {
 protected:
  // Must stay the first member: the initialisers of the two paths below read home.root(). Neither
  // folder exists until put() or the migration makes it.
  test::TempHome home;
  fs::path old_dir = home.root() / "CorvuOS" / ".config";
  fs::path new_dir = home.root() / "roaming" / "CorvuOS";
};

TEST_F(Migration, MovesFilesFoundOnlyInTheOldFolderByteForByte) {
  // The length is given because the text holds a NUL: 22 bytes of JSON, 2 for the line ending, 1
  // NUL and 4 for "tail" make 29. Without it the string would end after 24 bytes.
  const std::string ws = std::string("{\"granted_folders\":[]}\r\n\0tail", 29);
  put(old_dir / "workspace.json", ws);
  put(old_dir / "skiv_apps.json", "");  // empty files move too
  migrate_config_files(old_dir, new_dir);
  EXPECT_EQ(get(new_dir / "workspace.json"), ws);
  EXPECT_TRUE(fs::exists(new_dir / "skiv_apps.json"));
  EXPECT_EQ(fs::file_size(new_dir / "skiv_apps.json"), 0u);
  EXPECT_FALSE(fs::exists(old_dir / "workspace.json"));
  EXPECT_FALSE(fs::exists(old_dir / "skiv_apps.json"));
}

TEST_F(Migration, LeavesFilesAloneWhenBothExistOrTheFoldersAreOne) {
  put(old_dir / "skiv_apps.json", "old");
  put(new_dir / "skiv_apps.json", "new");
  put(old_dir / "workspace.json", "ws");
  migrate_config_files(old_dir, new_dir);
  EXPECT_EQ(get(old_dir / "skiv_apps.json"), "old");
  EXPECT_EQ(get(new_dir / "skiv_apps.json"), "new");
  EXPECT_EQ(get(new_dir / "workspace.json"), "ws");  // the other name still moves

  // With one folder as both source and target, a move that copied and then deleted the source
  // would lose the file.
  put(old_dir / "workspace.json", "same folder");
  migrate_config_files(old_dir, old_dir);
  EXPECT_EQ(get(old_dir / "workspace.json"), "same folder");
}

TEST_F(Migration, KeepsTheOriginalWhenTheCopyReadsBackDifferent) {
  put(old_dir / "workspace.json", "original");
  MigrationIo io = default_migration_io();
  auto real_write = io.write;
  // The write reports success but stores other bytes, so only reading the copy back can reveal the
  // difference. The original then stays, and so does the wrong copy.
  io.write = [real_write](const fs::path& p, const std::string&) { return real_write(p, "garbled"); };
  migrate_config_files(old_dir, new_dir, io);
  EXPECT_EQ(get(old_dir / "workspace.json"), "original");
  EXPECT_EQ(get(new_dir / "workspace.json"), "garbled");

  put(old_dir / "skiv_apps.json", "apps");
  io = default_migration_io();
  // Here the write fails outright and creates nothing. By now workspace.json exists in both
  // folders, so only skiv_apps.json is a candidate for moving.
  io.write = [](const fs::path&, const std::string&) { return false; };
  migrate_config_files(old_dir, new_dir, io);
  EXPECT_EQ(get(old_dir / "skiv_apps.json"), "apps");
  EXPECT_FALSE(fs::exists(new_dir / "skiv_apps.json"));
}

// The handle cell is set once per process, so every start-up test uses this one application.
shell::HeadlessApp& process_app() {
  static shell::HeadlessApp app;
  return app;
}

// Records what the start-up step calls, in order.
struct Recorder {
  // Tests fill the first three fields by position (root, config, code), so their order matters.
  // Leaving out the code means no pairing.
  fs::path root;
  fs::path config;
  std::optional<std::string> code;
  Result<void> menu = ok();
  std::vector<std::string> calls;

  // The lambdas hold a pointer to this Recorder, so it must outlive the hooks and stay where it
  // is.
  StartupHooks hooks() {
    StartupHooks h;
    // Not recorded, so reading the workspace root does not show up in the expected call lists.
    h.workspace_root = [this] { return root; };
    h.config_dir = [this] {
      calls.push_back("config_dir");
      return config;
    };
    // Only records and creates nothing, so the knowledge folder that start_watcher checks for has
    // to come from setup_app itself.
    h.ensure_workspace = [this] { calls.push_back("ensure_workspace"); };
    h.read_pairing_code = [this](const fs::path& record) {
      calls.push_back("pairing " + record.filename().string());
      return code;
    };
    h.spawn_relay_task = [this](shell::AppHandle&) { calls.push_back("relay"); };
    h.start_watcher = [this](shell::AppHandle& app, fs::path knowledge, fs::path skills) -> Result<void> {
      // Paths are recorded relative to the root because the temporary folder's name is random.
      calls.push_back("watcher " + fs::relative(knowledge, root).string() + " " + fs::relative(skills, root).string());
      EXPECT_EQ(shell::stored_app_handle(), &app);  // the handle is stored before the watcher starts
      EXPECT_TRUE(fs::is_directory(knowledge));
      return ok();
    };
    h.install_menu = [this](shell::AppHandle&) {
      calls.push_back("menu");
      return menu;
    };
    return h;
  }
};

TEST(SetupApp, RunsItsStagesInOrderAndStartsTheRelayOnlyForAPairing) {
  test::TempHome home;
  std::vector<std::string> lines;
  log::set_record_observer([&](log::Level, std::string_view target, std::string_view message) {
    if (target == "app") lines.emplace_back(message);
  });
  shell::HeadlessApp& app = process_app();
  Recorder r{home.workspace_root(), home.workspace_root() / ".config"};
  ASSERT_TRUE(setup_app(app, r.hooks()).ok());
  // The observer refers to the local vector, so it is removed before that goes out of scope; the
  // second start below then adds no line to it.
  log::set_record_observer(nullptr);
  // The record yields no code here, so no "relay" appears between the pairing and the watcher. The
  // configuration folder is asked for on both sides of ensure_workspace.
  EXPECT_EQ(r.calls,
            (std::vector<std::string>{"config_dir", "ensure_workspace", "config_dir", "pairing browser_bridge.json",
                                      "watcher workspace/knowledge workspace/skills", "menu"}));
  ASSERT_EQ(lines.size(), 1u);
  // rfind with position 0 is a prefix test; the text after "(linux " is left open.
  EXPECT_EQ(lines[0].rfind("Corvu OS v2.0.12 starting (linux ", 0), 0u) << lines[0];

  // With a code, the relay takes index 4, where the watcher stood above. Running the step again on
  // the same application must also keep the stored handle.
  Recorder paired{home.workspace_root(), home.workspace_root() / ".config", "123456"};
  ASSERT_TRUE(setup_app(app, paired.hooks()).ok());
  EXPECT_EQ(paired.calls.at(4), "relay");
  EXPECT_EQ(shell::stored_app_handle(), &app);
}

// A kill during the exit save of the window state leaves its temporary file beside it; the next
// start removes it and leaves the state itself.
TEST(SetupApp, SweepsTheWindowStateFolder) {
  test::TempHome home;
  auto state = shell::window_state_path(config::app_config().identity.identifier);
  ASSERT_TRUE(state.ok());
  put(*state, "{}");
  // The name comes from atomic_temp_name itself, so the test keeps up with changes to the naming
  // scheme.
  const fs::path stale = state->parent_path() / atomic_temp_name(state->filename().string());
  put(stale, "{\"main\":");
  Recorder r{home.workspace_root(), home.workspace_root() / ".config"};
  ASSERT_TRUE(setup_app(process_app(), r.hooks()).ok());
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_EQ(get(*state), "{}");
}

TEST(SetupApp, AMenuFailureFailsTheStepAfterTheWatcherStarted) {
  test::TempHome home;
  shell::HeadlessApp& app = process_app();
  Recorder r{home.workspace_root(), home.workspace_root() / ".config"};
  r.menu = Error("menu broke");
  auto result = setup_app(app, r.hooks());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "menu broke");
  EXPECT_EQ(r.calls.back(), "menu");
  // The entry before last carries the watched paths after the word "watcher", so only its start is
  // compared.
  EXPECT_EQ(r.calls.at(r.calls.size() - 2).rfind("watcher", 0), 0u);
}

TEST(ReadPairingCode, AcceptsOnlySixAsciiDigitsInAString) {
  test::TempHome home;
  const fs::path record = home.root() / "browser_bridge.json";
  struct Case {
    const char* content;
    std::optional<std::string> code;
  };
  // An empty optional means the record is refused. The second row shows that the code is handled
  // as text, so its leading zero survives, and that other keys are ignored.
  const Case cases[] = {
      {R"({"code":"123456"})", "123456"},
      {R"({"code":"012345","port":47831})", "012345"},
      {R"({"code":"12345"})", std::nullopt},
      {R"({"code":"12a456"})", std::nullopt},
      {R"({"code":123456})", std::nullopt},
      {R"({"code":"１２３４５６"})", std::nullopt},  // full-width digits are not ASCII
      {R"({"pin":"123456"})", std::nullopt},
      {"not json", std::nullopt},
      {R"(["123456"])", std::nullopt},
  };
  for (const auto& c : cases) {
    // put() truncates, so each case replaces the record of the one before.
    put(record, c.content);
    EXPECT_EQ(browser_bridge::read_pairing_code(record), c.code) << c.content;
  }
  EXPECT_EQ(browser_bridge::read_pairing_code(home.root() / "missing.json"), std::nullopt);
}

}  // namespace
}  // namespace corvu::app
