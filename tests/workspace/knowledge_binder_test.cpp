// The commands as the dispatcher calls them: names bound, argument keys read, replies shaped.

#include <gtest/gtest.h>

#include <map>

#include "platform/shell/headless/headless_app.h"
#include "temp_workspace.h"
#include "workspace/knowledge_commands.h"
#include "workspace/watcher.h"

namespace corvu::workspace {
namespace {

namespace fs = std::filesystem;

// Stands in for the dispatcher: it collects the handlers so that the tests can call them by name.
// The map sorts by name, so the order in which commands are bound does not show.
class RecordingBinder final : public cmd::CommandBinder {
 public:
  void bind(std::string_view name, cmd::Handler handler) override {
    // emplace does not replace an existing key, so a name bound twice fails here instead of
    // quietly hiding one handler. The name is copied because a string_view does not own its text.
    ASSERT_TRUE(handlers.emplace(std::string(name), std::move(handler)).second) << name;
  }
  void bind_async(std::string_view name, cmd::AsyncHandler) override { FAIL() << "unexpected async " << name; }
  std::map<std::string, cmd::Handler> handlers;
};

class KnowledgeBinder : public corvu::testing::TempWorkspace {
 protected:
  void SetUp() override {
    // The override replaces the base version, so it has to be called by hand; the temporary
    // folders the tests use come from it.
    TempWorkspace::SetUp();
    bind_knowledge_commands(binder_, KnowledgeCommandOptions{std::chrono::milliseconds(0)});
  }
  // Runs one command the way the dispatcher would, with JSON arguments and the headless app. An
  // unbound name comes back as an error, so a missing command shows up as a failed check and not
  // as a call through an invalid iterator.
  cmd::CommandResult call(const std::string& name, Json args) {
    auto it = binder_.handlers.find(name);
    if (it == binder_.handlers.end()) return Error("unbound " + name);
    return it->second(cmd::Call{name, cmd::CallArgs(std::move(args)), &app_});
  }
  RecordingBinder binder_;
  shell::HeadlessApp app_;
};

TEST_F(KnowledgeBinder, BindsEveryCommandOfTheMirrorExportAndWatcher) {
  std::vector<std::string> names;
  for (auto& [name, h] : binder_.handlers) names.push_back(name);
  // The whole list is compared, so a command that is added, removed or renamed must be changed
  // here too, in alphabetical place.
  EXPECT_EQ(names,
            (std::vector<std::string>{"cleanup_ke_duplicates",   "delete_ke_by_id",        "delete_ke_folder",
                                      "delete_ke_from_disk",     "delete_skill_from_disk", "ensure_folder_at_path",
                                      "ensure_ke_folder",        "export_bytes_to_path",   "export_to_path",
                                      "get_ke_disk_state",       "get_ke_id_by_path",      "move_ke_on_disk",
                                      "pick_folder_path",        "pick_save_path",         "read_ke_from_disk",
                                      "rename_ke_folder",        "set_watcher_paused",     "sync_all_kes_to_disk",
                                      "sync_all_skills_to_disk", "sync_skill_to_disk",     "write_ke_to_disk"}));
}

// The calls build on each other: the id written first is read, looked up and deleted, and the
// folder "r" made by the rename later takes the moved file. Changing the order changes the
// expected replies.
TEST_F(KnowledgeBinder, EntryRoundTripThroughTheCommands) {
  auto written = call("write_ke_to_disk", {{"title", "Plan"},
                                           {"content", "Body"},
                                           {"folderPath", "p"},
                                           {"frontmatterJson", R"({"id":"k9","tags":["t"]})"}});
  ASSERT_TRUE(written.ok()) << written.error().message;
  const std::string path = written->get<std::string>();
  EXPECT_EQ(path, (knowledge_ / "p/Plan.md").string());

  auto record = call("read_ke_from_disk", {{"absPath", path}});
  ASSERT_TRUE(record.ok());
  EXPECT_EQ((*record)["id"], "k9");
  EXPECT_EQ((*record)["folder_path"], "p");

  auto state = call("get_ke_disk_state", Json::object());
  EXPECT_EQ((*state)["k9"]["rel_path"], "p/Plan.md");
  EXPECT_EQ(call("get_ke_id_by_path", {{"absPath", path}}).value(), "k9");
  // An unknown path is answered with null and not with an error.
  EXPECT_EQ(call("get_ke_id_by_path", {{"absPath", "/nope"}}).value(), OrderedJson(nullptr));
  EXPECT_EQ(call("delete_ke_by_id", {{"keId", "k9"}}).value(), true);
  // False, because the deletion by id just above already removed this file.
  EXPECT_EQ(call("delete_ke_from_disk", {{"relPath", "p/Plan.md"}}).value(), false);
  EXPECT_EQ(call("ensure_ke_folder", {{"folderPath", "q"}}).value(), OrderedJson(nullptr));
  EXPECT_EQ(call("rename_ke_folder", {{"oldPath", "q"}, {"newPath", "r"}}).value(), OrderedJson(nullptr));
  EXPECT_EQ(call("delete_ke_folder", {{"folderPath", ""}}).error().message, "Invalid folder name");
  // The reply is the number of files written. This call also creates the x.md that the next one
  // moves.
  EXPECT_EQ(call("sync_all_kes_to_disk", {{"entriesJson", R"([{"title":"x"}])"}}).value(), 1);
  EXPECT_EQ(call("move_ke_on_disk", {{"fromPath", "x.md"}, {"toPath", "r/x.md"}}).value(), OrderedJson(nullptr));
  EXPECT_TRUE(fs::exists(knowledge_ / "r/x.md"));
}

TEST_F(KnowledgeBinder, SkillsAndPauseFlag) {
  EXPECT_EQ(call("sync_skill_to_disk", {{"skillJson", R"({"slug":"crm","name":"CRM"})"}}).value(), 1);
  EXPECT_EQ(call("delete_skill_from_disk", {{"slug", "crm"}}).value(), true);
  EXPECT_EQ(call("delete_skill_from_disk", {{"slug", "crm"}}).value(), false);
  EXPECT_FALSE(call("sync_skill_to_disk", {{"skillJson", R"({"slug":""})"}}).ok());
  // The flag is reached through free functions and does not belong to the fixture, so the test has
  // to switch it off again or leave it set for whatever runs next.
  EXPECT_EQ(call("set_watcher_paused", {{"paused", true}}).value(), OrderedJson(nullptr));
  EXPECT_TRUE(watcher_paused());
  (void)call("set_watcher_paused", {{"paused", false}});
  EXPECT_FALSE(watcher_paused());
}

TEST_F(KnowledgeBinder, ExportThroughThePickers) {
  const std::string target = (top_ / "export.md").string();
  // The answer must be queued before the picker is called, because the headless app has no user to
  // ask.
  app_.queue_dialog_answer(target);
  auto picked = call("pick_save_path", {{"defaultName", "export.md"}});
  ASSERT_TRUE(picked.ok());
  const std::string token = (*picked)["token"];
  // The token belongs to the path that was picked. With ".other" added the target no longer
  // matches and the export is refused.
  auto wrong = call("export_to_path",
                    {{"content", "c"}, {"filename", "x"}, {"targetPath", target + ".other"}, {"token", token}});
  EXPECT_EQ(wrong.error().message, "Export token expired or path mismatch");

  app_.queue_dialog_answer(target);
  const std::string second = (*call("pick_save_path", {{"defaultName", "export.md"}}))["token"];
  // The file goes to targetPath; the different name in "filename" has no effect on where the text
  // ends up.
  EXPECT_EQ(call("export_to_path",
                 {{"content", "hello"}, {"filename", "ignored.txt"}, {"targetPath", target}, {"token", second}})
                .value(),
            OrderedJson(nullptr));
  EXPECT_EQ(read(target), "hello");

  app_.queue_dialog_answer(top_.string());
  const std::string folder = (*call("pick_folder_path", Json::object()))["token"];
  // The token of a picked folder covers paths below it, and one token serves both this call and
  // the next. The folder "d" has to exist before the bytes are written into it.
  EXPECT_EQ(call("ensure_folder_at_path", {{"path", (top_ / "d").string()}, {"token", folder}}).value(),
            OrderedJson(nullptr));
  EXPECT_EQ(call("export_bytes_to_path",
                 {{"bytes", {0, 255, 10}}, {"targetPath", (top_ / "d/b.bin").string()}, {"token", folder}})
                .value(),
            OrderedJson(nullptr));
  // The length is given because the data starts with a zero byte; without it the string would end
  // there and be empty.
  EXPECT_EQ(read(top_ / "d/b.bin"), std::string("\x00\xFF\n", 3));
  // An empty answer stands for a cancelled dialog, which the command reports as null and not as an
  // error.
  app_.queue_dialog_answer(std::nullopt);
  EXPECT_EQ(call("pick_folder_path", Json::object()).value(), OrderedJson(nullptr));
}

}  // namespace
}  // namespace corvu::workspace
