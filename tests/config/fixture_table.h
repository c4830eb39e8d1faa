#pragma once
// A small asset table built in the test from files written to a temporary folder, through the
// same build step the program's table goes through.

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/asset_build.h"
#include "config/asset_table.h"
#include "support/temp_dir.h"

namespace corvu::config::testing {

using corvu::testing::TempDir;

// Owns the built data and exposes it as the program's table view.
class FixtureTable {
 public:
  explicit FixtureTable(build_step::BuiltTable built) : built_(std::move(built)) { rebuild(); }

  static FixtureTable from_files(const std::map<std::string, std::string>& files) {
    TempDir dir;
    for (const auto& [name, bytes] : files) dir.write(name, bytes);
    auto built = build_step::build_table(dir.path(), 5);
    EXPECT_TRUE(built.ok()) << (built.ok() ? "" : built.error().message);
    return FixtureTable(built.ok() ? std::move(*built) : build_step::BuiltTable{});
  }

  // Replaces one file's stream with bytes that are not brotli.
  void damage(const std::string& key) {
    for (auto& f : built_.files)
      if (f.key == key) f.compressed = "\xff\xff\xff not brotli";
    rebuild();
  }

  const AssetTable& table() const { return view_; }
  const build_step::BuiltTable& built() const { return built_; }

 private:
  void rebuild() {
    entries_.clear();
    scripts_.clear();
    doc_sources_.clear();
    documents_.clear();
    for (const auto& f : built_.files)
      entries_.push_back({f.key, {reinterpret_cast<const std::uint8_t*>(f.compressed.data()), f.compressed.size()}});
    for (const auto& h : built_.script_hashes) scripts_.push_back({h.kind, h.text});
    for (const auto& d : built_.documents) {
      std::vector<HashSource> sources;
      for (const auto& h : d.sources) sources.push_back({h.kind, h.text});
      doc_sources_.push_back(std::move(sources));
    }
    for (std::size_t i = 0; i < built_.documents.size(); ++i)
      documents_.push_back({built_.documents[i].key, doc_sources_[i]});
    view_ = AssetTable{entries_, scripts_, documents_};
  }

  build_step::BuiltTable built_;
  std::vector<AssetEntry> entries_;
  std::vector<HashSource> scripts_;
  std::vector<std::vector<HashSource>> doc_sources_;
  std::vector<DocumentHashes> documents_;
  AssetTable view_;
};

}  // namespace corvu::config::testing
