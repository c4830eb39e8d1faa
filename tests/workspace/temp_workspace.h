#pragma once
// A throw-away workspace: a fresh temporary folder set as HOME and CORVU_WORKSPACE_DIR, with the
// knowledge and skills folders created, removed again at the end of the test.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "workspace/ke_index.h"
#include "workspace/watcher.h"

namespace corvu::testing {

class TempWorkspace : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "corvu-knowledge-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    top_ = std::filesystem::canonical(tmpl);
    root_ = top_ / "root";
    ::setenv("HOME", top_.c_str(), 1);
    ::setenv("CORVU_WORKSPACE_DIR", root_.c_str(), 1);
    knowledge_ = root_ / "workspace/knowledge";
    skills_ = root_ / "workspace/skills";
    std::filesystem::create_directories(knowledge_);
    std::filesystem::create_directories(skills_);
    workspace::KeIndex::instance().clear();
    workspace::AppWriteLog::instance().clear();
    workspace::set_watcher_paused(false);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(top_, ec);
  }

  static void write(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  static std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::filesystem::path top_;        // holds the root and an "outside" area
  std::filesystem::path root_;       // the workspace root
  std::filesystem::path knowledge_;  // root/workspace/knowledge
  std::filesystem::path skills_;     // root/workspace/skills
};

}  // namespace corvu::testing
