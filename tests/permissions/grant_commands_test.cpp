/*
 * Calls the permission and workspace commands by name with JSON arguments and checks the reply or
 * the error sentence. The fixture binds both groups to a recording binder during SetUp, and call()
 * then looks a handler up, wraps the arguments and runs it directly. A command that needs an app
 * gets a headless one through the same call.
 */
#include <gtest/gtest.h>

#include <map>

#include "permissions/grant_commands.h"
#include "platform/shell/headless/headless_app.h"
#include "temp_profile.h"
#include "workspace/folders.h"
#include "workspace/workspace_commands.h"

namespace corvu::permissions {
namespace {

namespace fs = std::filesystem;
using testing::TempProfile;

// Records the bound handlers so that each row can be called with checked arguments.
class RecordingBinder final : public cmd::CommandBinder {
 public:
  void bind(std::string_view name, cmd::Handler handler) override {
    // On a duplicate name emplace keeps the first handler and returns false, so the clash fails
    // the test instead of one command hiding the other.
    EXPECT_TRUE(handlers.emplace(std::string(name), std::move(handler)).second) << "bound twice: " << name;
  }
  // The handler is dropped here, so an asynchronous row would fail the test and then also be
  // missing from the map.
  void bind_async(std::string_view name, cmd::AsyncHandler) override { ADD_FAILURE() << "unexpected async " << name; }

  // An unknown name comes back as an Error, so a test sees it as a failed result. The app stays
  // null unless the caller passes one, as the open_workspace_folder calls do.
  cmd::CommandResult call(const std::string& name, Json args = Json::object(), shell::AppHandle* app = nullptr) {
    auto it = handlers.find(name);
    if (it == handlers.end()) return Error("not bound: " + name);
    cmd::Call c{name, cmd::CallArgs(std::move(args)), app};
    return it->second(c);
  }
  std::map<std::string, cmd::Handler> handlers;
};

class GrantCommandsTest : public TempProfile {
 protected:
  void SetUp() override {
    TempProfile::SetUp();
    // Both groups go to the same binder, so a name claimed by both is caught in bind().
    bind_grant_commands(binder_, desktop_, GrantCommandOptions{std::chrono::milliseconds(20)});
    workspace::bind_workspace_commands(binder_);
  }
  RecordingBinder binder_;
};

TEST_F(GrantCommandsTest, BindsItsRows) {
  std::vector<std::string> names;
  for (auto& [n, h] : binder_.handlers) names.push_back(n);
  // A std::map iterates in key order, so this list is alphabetical whatever the order of binding.
  // A new command has to be added at its sorted place.
  EXPECT_EQ(names, (std::vector<std::string>{"get_workspace_info", "grant_folder_access", "init_workspace",
                                             "is_path_accessible", "local_ensure_folder", "local_grant_request_respond",
                                             "local_list_app_grants", "local_revoke_app", "open_file",
                                             "open_workspace_folder", "revoke_folder_access"}));
}

TEST_F(GrantCommandsTest, RepliesOfEachRow) {
  auto init = binder_.call("init_workspace");
  ASSERT_TRUE(init);
  EXPECT_EQ(init.value().dump(), R"({"created":true,"root_path":")" + root().string() + R"("})");
  EXPECT_EQ(binder_.call("init_workspace").value().at("created"), false);

  auto info = binder_.call("get_workspace_info");
  ASSERT_TRUE(info);
  EXPECT_EQ(info.value().at("granted_folders"), OrderedJson::array());
  // Being under the root is not enough: a path below workspace is accessible, while .ssh directly
  // below the root is not.
  EXPECT_EQ(binder_.call("is_path_accessible", {{"path", (root() / "workspace" / "x").string()}}).value(), true);
  EXPECT_EQ(binder_.call("is_path_accessible", {{"path", (root() / ".ssh").string()}}).value(), false);

  // Revoking an app that holds no grant succeeds and replies null.
  EXPECT_EQ(binder_.call("local_revoke_app", {{"bundleId", "Notepad"}}).value(), nullptr);
  EXPECT_EQ(binder_.call("local_list_app_grants").value(), OrderedJson::array());

  shell::HeadlessApp app;
  EXPECT_EQ(binder_.call("open_workspace_folder", {{"subfolder", ""}}, &app).value(), nullptr);
  EXPECT_EQ(binder_.call("open_workspace_folder", {{"subfolder", "../etc"}}, &app).error().message,
            "Invalid folder name");
  // Two calls but one opened folder, since "../etc" was refused before it reached the app.
  EXPECT_EQ(app.opened().size(), 1u);

  EXPECT_EQ(binder_.call("local_grant_request_respond", {{"nonce", "nope"}, {"allow", true}}).error().message,
            "That permission request has expired or was already answered.");
  EXPECT_EQ(
      binder_.call("local_ensure_folder", {{"path", (root() / "workspace").string()}, {"action", "read"}}).value(),
      nullptr);
  // The workspace folder above passes without any grant, while "/" is refused at once with no card
  // to answer.
  EXPECT_EQ(binder_.call("local_ensure_folder", {{"path", "/"}, {"action", "read"}}).error().message,
            "That path is outside the folders you granted and could not be resolved.");
}

TEST_F(GrantCommandsTest, RevokeThatCannotBeSavedIsAnError) {
  fs::create_directories(roaming_config().parent_path());
  // A regular file at the folder's path makes any write below it fail with "Not a directory".
  // Unlike permission bits, this also holds when the tests run as root.
  write(roaming_config(), "a file where the configuration folder should be");
  auto r = binder_.call("local_revoke_app", {{"bundleId", "Notepad"}});
  ASSERT_FALSE(r);
  // Notepad has no grant here, yet the failed save is still reported, with the system's reason in
  // the parentheses.
  EXPECT_EQ(r.error().message,
            "The app permissions could not be saved (Not a directory), so nothing was changed. Free some disk space or "
            "check the folder, then try again.");
}

}  // namespace
}  // namespace corvu::permissions
