/*
 * Points the process environment at a random folder under the system's temporary directory, so
 * code that looks up HOME or the config folder lands there. SetUp records the old values in saved_
 * before it overwrites them, and TearDown writes them back and deletes the tree. The path helpers
 * only join names onto base_ and home_, so a derived fixture must run this SetUp before it uses
 * them.
 */
#pragma once
// A throw-away profile for one test: HOME and XDG_CONFIG_HOME point into a fresh temporary
// folder, CORVU_WORKSPACE_DIR is unset, and a fixture desktop stands ready for the calls that read
// one (desktop_). All restored after.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "common/atomic_file.h"
#include "platform/windowing/fixture/fixture_screen.h"

namespace corvu::testing {

class TempProfile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    // create_directories accepts a folder that already exists, so a name clash would go unnoticed;
    // two random numbers keep test processes running at once apart.
    base_ =
        std::filesystem::temp_directory_path() / ("corvu-grants-" + std::to_string(rd()) + "-" + std::to_string(rd()));
    home_ = base_ / "home";
    std::filesystem::create_directories(home_);
    std::filesystem::create_directories(base_ / "xdg-config");
    // Must come before the setenv calls, or TearDown would restore the temporary paths.
    save("HOME");
    save("XDG_CONFIG_HOME");
    save("CORVU_WORKSPACE_DIR");
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (base_ / "xdg-config").c_str(), 1);
    ::unsetenv("CORVU_WORKSPACE_DIR");
    desktop_ = std::make_shared<windowing::FixtureScreen>();
  }

  void TearDown() override {
    for (auto& [name, value] : saved_) {
      // A variable that was unset is unset again, not left as an empty string.
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
    // With an error code, a failed removal does not throw out of TearDown.
    std::error_code ec;
    std::filesystem::remove_all(base_, ec);
  }

  std::filesystem::path home() const { return home_; }
  std::filesystem::path base() const { return base_; }
  // Only names the path; nothing here creates it, and it does not follow CORVU_WORKSPACE_DIR if a
  // test sets that.
  std::filesystem::path root() const { return home_ / "CorvuOS"; }
  std::filesystem::path roaming_config() const { return base_ / "xdg-config" / "CorvuOS"; }

  // A folder outside the workspace, created.
  std::filesystem::path outside(const std::string& rel) const {
    auto p = base_ / "outside" / rel;
    std::filesystem::create_directories(p);
    return p;
  }

  static void write(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  static std::string read(const std::filesystem::path& p) {
    auto r = corvu::read_file(p);
    // Any failed read gives this marker, so it can't be mistaken for an empty file.
    return r ? r.value() : std::string("<missing>");
  }

  // A titled application window on the fixture desktop.
  static windowing::FixtureWindow app_window(std::uint64_t id, std::uint32_t pid, std::string title) {
    windowing::FixtureWindow w;
    w.facts.id = id;
    w.facts.pid = pid;
    w.facts.title = std::move(title);
    return w;
  }

  std::shared_ptr<windowing::FixtureScreen> desktop_;

 private:
  void save(const std::string& name) {
    // Copied into a string at once, because a later setenv may invalidate the pointer.
    const char* v = std::getenv(name.c_str());
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }

  std::filesystem::path base_;
  std::filesystem::path home_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace corvu::testing
