// Saves under faults, through corvu-host: the program killed with SIGKILL at random moments in the
// middle of skill, entry and grant saves, and a full disk. Every user file is either the old one
// or the new one, whole; a save that cannot be made answers a sentence and loses nothing.
//
// CORVU_KILL_TRIALS sets the number of kill trials (default 25; the long run by hand uses 1000).
// The full-disk case mounts a small tmpfs in a mount namespace of this test's own (root only;
// skipped otherwise).

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "host/host_client.h"
#include "support/temp_dir.h"

namespace corvu::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Before any thread exists: a mount namespace of this process, so a test's mounts are its own.
const bool g_private_mounts = [] {
  // Without root, or when unshare fails, the flag stays false and the full-disk test skips itself.
  if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0) return false;
  // A new namespace starts as a copy whose shared mounts still pass changes back to the parent.
  // Making the whole tree private stops that.
  return ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}();

// A file that is missing or cannot be opened reads as an empty string, which whole_version then
// reports as -1.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Content of version `v`: recognisable at both ends, so a torn file shows.
std::string versioned(const std::string& what, int v, std::size_t size) {
  const std::string head = "BEGIN " + what + " v" + std::to_string(v) + "\n";
  const std::string tail = "\nEND " + what + " v" + std::to_string(v) + "\n";
  // The fill letter repeats after 26 versions (1 and 27 both use 'b'), so the number in the head
  // and tail is what tells them apart.
  return head + std::string(size, static_cast<char>('a' + v % 26)) + tail;
}

// The version whose whole content `text` holds, or -1.
int whole_version(const std::string& text, const std::string& what, std::size_t size) {
  // Searched for anywhere in the text, because the saved file may hold other text around the
  // content.
  const std::string begin = "BEGIN " + what + " v";
  auto b = text.find(begin);
  if (b == std::string::npos) return -1;
  const int v = std::atoi(text.c_str() + b + begin.size());
  // The whole content is rebuilt from the number and looked up, so one lost byte, or a head and
  // tail of different versions, gives -1.
  return text.find(versioned(what, v, size)) != std::string::npos ? v : -1;
}

// All three documents carry the same version, so a skill directory mixing two saves can be
// recognised.
Json skill(int v, std::size_t size) {
  Json docs = Json::array();
  for (int i = 0; i < 3; ++i)
    docs.push_back({{"title", "Doc" + std::to_string(i)}, {"content", versioned("doc", v, size)}});
  Json s = {{"slug", "crm"}, {"name", "CRM"}, {"description", "v" + std::to_string(v)}, {"documents", docs}};
  return s;
}

// Title, folder and id stay the same in all versions, so each save replaces the same Entry.md.
Json entry(int v, std::size_t size) {
  return {{"title", "Entry"},
          {"content", versioned("entry", v, size)},
          {"folderPath", "notes"},
          {"frontmatterJson", R"({"id":"e1","tags":["t"]})"}};
}

// Where the host is expected to put its files. The root must agree with the workspace directory
// set in options_for.
struct Layout {
  fs::path root;  // the workspace root
  fs::path skill() const { return root / "workspace/skills/crm"; }
  fs::path entry() const { return root / "workspace/knowledge/notes/Entry.md"; }
  fs::path workspace_json() const { return root / ".config/workspace.json"; }
};

// The relative name "ws" is expected to land under the home directory, where the tests build their
// Layout.
HostOptions options_for(const fs::path& home) {
  HostOptions o;
  o.home = home;
  o.env["CORVU_WORKSPACE_DIR"] = "ws";
  return o;
}

std::vector<std::string> granted_paths(const fs::path& workspace_json) {
  std::vector<std::string> out;
  // Parsing with exceptions off gives a discarded value for broken text. That is not an object, so
  // it ends as the "<unreadable>" marker, while a valid file without grants gives an empty list.
  Json doc = Json::parse(read_file(workspace_json), nullptr, false);
  if (!doc.is_object() || !doc.contains("granted_folders") || !doc["granted_folders"].is_array())
    return {"<unreadable>"};
  for (const auto& g : doc["granted_folders"])
    if (g.is_object() && g.contains("path") && g["path"].is_string()) out.push_back(g["path"].get<std::string>());
  return out;
}

// Uses the error_code forms, so a missing root gives an empty list instead of an exception.
std::vector<fs::path> temporaries_under(const fs::path& root) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().find(".corvu-tmp-") != std::string::npos) out.push_back(it->path());
  return out;
}

TEST(SaveFaults, KillNineMidSaveLeavesEveryFileWhole) {
  const char* env_trials = std::getenv("CORVU_KILL_TRIALS");
  const int trials = env_trials ? std::atoi(env_trials) : 25;
  constexpr std::size_t kDoc = 96 * 1024, kEntry = 512 * 1024;
  TempDir home;
  const Layout ws{home.path() / "ws"};
  fs::create_directories(home.path() / "granted/a");
  fs::create_directories(home.path() / "granted/b");
  {
    // Version 0 of each file is saved and the host closed normally, so even a kill before the
    // first new write leaves a whole file to find.
    auto host = HostClient::start(options_for(home.path()));
    ASSERT_TRUE(host);
    ASSERT_TRUE(host->call("sync_skill_to_disk", {{"skillJson", skill(0, kDoc).dump()}}, 30s).ok);
    ASSERT_TRUE(host->call("write_ke_to_disk", entry(0, kEntry), 30s).ok);
    ASSERT_TRUE(host->call("grant_folder_access", {{"path", (home.path() / "granted/a").string()}, {"label", "a"}}).ok);
    EXPECT_EQ(host->close(), 0);
  }
  // The fixed seed repeats the same delays in each run; where in a save they land still depends on
  // the machine.
  std::mt19937 rng(28);
  int torn = 0;
  for (int t = 1; t <= trials; ++t) {
    auto host = HostClient::start(options_for(home.path()));
    ASSERT_TRUE(host);
    ASSERT_TRUE(host->call("host_platform").ok);  // started, stale temporaries swept
    // Sent without waiting for an answer, so the saves can still be under way when the kill comes.
    host->send("sync_skill_to_disk", {{"skillJson", skill(t, kDoc).dump()}});
    host->send("write_ke_to_disk", entry(t, kEntry));
    // Odd trials use folder b and even ones a; every third trial revokes instead of granting.
    // Trial 3 revokes b, trial 4 grants a, trial 6 revokes a.
    const std::string folder = (home.path() / (t % 2 ? "granted/b" : "granted/a")).string();
    host->send(t % 3 ? "grant_folder_access" : "revoke_folder_access",
               t % 3 ? Json{{"path", folder}, {"label", "g"}} : Json{{"path", folder}});
    // A delay of 0 to 60 ms lets the kill fall before, during or after the saves.
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 60000)(rng)));
    ASSERT_EQ(::kill(host->pid(), SIGKILL), 0);
    (void)host->close();

    SCOPED_TRACE("trial " + std::to_string(t));
    // -2 means no document has been read yet, as -1 already stands for "not whole". The first
    // document sets the version the other two must match.
    int skill_version = -2;
    for (int i = 0; i < 3; ++i) {
      const int v = whole_version(read_file(ws.skill() / ("Doc" + std::to_string(i) + ".md")), "doc", kDoc);
      if (skill_version == -2) skill_version = v;
      if (v < 0 || v != skill_version) ++torn;
      EXPECT_GE(v, 0) << "a torn or missing skill document";
      EXPECT_EQ(v, skill_version) << "documents of two different saves in one skill";
    }
    EXPECT_TRUE(fs::exists(ws.skill() / "README.md"));
    // Any whole version passes, because the kill may have come before or after the new file took
    // its place.
    const int entry_version = whole_version(read_file(ws.entry()), "entry", kEntry);
    if (entry_version < 0) ++torn;
    EXPECT_GE(entry_version, 0) << "a torn or missing entry";
    const auto granted = granted_paths(ws.workspace_json());
    // Which folders are granted is left open for the same reason; only the file's shape counts.
    // The empty() test comes first because front() needs an element.
    EXPECT_TRUE(granted.empty() || granted.front() != "<unreadable>") << "workspace.json is not whole";
    if (HasFailure()) break;
  }
  EXPECT_EQ(torn, 0);
  // The next start removes what the kills left half-written.
  auto host = HostClient::start(options_for(home.path()));
  ASSERT_TRUE(host);
  // Waits for a reply, so the host has started and swept before the directory is searched.
  ASSERT_TRUE(host->call("host_platform").ok);
  EXPECT_EQ(host->close(), 0);
  EXPECT_EQ(temporaries_under(ws.root), std::vector<fs::path>{});
}

TEST(SaveFaults, AFullDiskAnswersASentenceAndKeepsTheOldFiles) {
  if (!g_private_mounts) GTEST_SKIP() << "needs root for a private mount namespace with a small tmpfs";
  TempDir top;
  const fs::path disk = top.path() / "disk";
  fs::create_directories(disk);
  ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=2m"), 0) << std::strerror(errno);
  // Declared after `top`, so it is destroyed first and the tmpfs is gone before the temporary
  // directory is. MNT_DETACH lets the unmount work while the disk is still in use.
  struct Unmount {
    fs::path p;
    ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
  } unmount{disk};
  // These folders lie outside the small disk; only the record of the grant has to be written to
  // it.
  fs::create_directories(top.path() / "granted/a");
  fs::create_directories(top.path() / "granted/b");
  const Layout ws{disk / "ws"};
  // The old files are small and the new ones large. Three documents of 256 KiB need 768 KiB, which
  // cannot fit on the full disk but does fit in 2 MiB once the filler is gone.
  constexpr std::size_t kSmall = 1024, kLarge = 256 * 1024;

  auto host = HostClient::start(options_for(disk));
  ASSERT_TRUE(host);
  ASSERT_TRUE(host->call("sync_skill_to_disk", {{"skillJson", skill(1, kSmall).dump()}}).ok);
  ASSERT_TRUE(host->call("write_ke_to_disk", entry(1, kSmall)).ok);
  ASSERT_TRUE(host->call("grant_folder_access", {{"path", (top.path() / "granted/a").string()}, {"label", "a"}}).ok);
  const std::string workspace_before = read_file(ws.workspace_json());

  // Fill the disk to the last page.
  {
    std::ofstream filler(disk / "filler", std::ios::binary);
    const std::string chunk(4096, 'x');
    // 1024 chunks of 4 KiB are 4 MiB, twice the disk, so the loop ends on a failed write. Flushing
    // each chunk makes the failure show at once.
    for (int i = 0; i < 1024 && filler.write(chunk.data(), chunk.size()).flush(); ++i) {
    }
  }

  struct Save {
    const char* cmd;
    Json args;
  };
  // The new versions are 2 and 3, so finding version 1 afterwards shows that the old files
  // survived.
  const Save saves[] = {
      {"sync_skill_to_disk", {{"skillJson", skill(2, kLarge).dump()}}},
      {"sync_all_skills_to_disk", {{"skillsJson", Json::array({skill(3, kLarge)}).dump()}}},
      {"write_ke_to_disk", entry(2, kLarge)},
      {"sync_all_kes_to_disk",
       {{"entriesJson",
         Json::array(
             {{{"id", "e1"}, {"title", "Entry"}, {"content", versioned("entry", 3, kLarge)}, {"folder_path", "notes"}}})
             .dump()}}},
      {"grant_folder_access", {{"path", (top.path() / "granted/b").string()}, {"label", "b"}}},
  };
  for (const auto& s : saves) {
    auto r = host->call(s.cmd, s.args, 30s);
    EXPECT_FALSE(r.ok) << s.cmd << " answered " << r.value.dump().substr(0, 200) << " on a full disk";
    EXPECT_FALSE(r.error().empty()) << s.cmd << ": a failure must be a sentence";
  }
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(whole_version(read_file(ws.skill() / ("Doc" + std::to_string(i) + ".md")), "doc", kSmall), 1);
  EXPECT_EQ(whole_version(read_file(ws.entry()), "entry", kSmall), 1);
  EXPECT_EQ(read_file(ws.workspace_json()), workspace_before);
  // Checked while the same host is still running, so the failed saves themselves must have removed
  // their temporaries, not a later start.
  EXPECT_EQ(temporaries_under(ws.root), std::vector<fs::path>{});

  // Room again: the same saves go through.
  fs::remove(disk / "filler");
  // Uses the same host without a restart: the earlier failures must not have left it unable to
  // save.
  EXPECT_TRUE(host->call("sync_skill_to_disk", {{"skillJson", skill(2, kLarge).dump()}}, 30s).ok);
  EXPECT_EQ(whole_version(read_file(ws.skill() / "Doc0.md"), "doc", kLarge), 2);
  EXPECT_EQ(host->close(), 0);
}

}  // namespace
}  // namespace corvu::testing
