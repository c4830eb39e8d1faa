/*
 * Checks the log's line format, level filter, holding of records, size limit and choice of folder.
 * The installed log is shared by the whole process, so the fixture removes it after each test and
 * keeps its files in a temporary folder. Tests that look at the output read the file back as
 * bytes, and one also redirects standard error to compare both destinations.
 */
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "diagnostics/log_file.h"
#include "support/temp_dir.h"

namespace corvu::log {
namespace {

using namespace std::chrono;

// Reads the raw bytes without translating line ends; a file that cannot be opened gives an empty
// string.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Points standard error at a file for the life of the object.
class StderrCapture {
 public:
  explicit StderrCapture(std::filesystem::path file) : file_(std::move(file)) {
    // Text already buffered belongs to the old destination, so it is flushed before descriptor 2
    // is switched. The duplicate keeps the original open for restoring later.
    std::fflush(stderr);
    saved_ = ::dup(2);
    int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~StderrCapture() { restore(); }
  // Ends the capture before reading, so anything written to standard error afterwards goes to the
  // original destination.
  std::string text() {
    restore();
    return slurp(file_);
  }

 private:
  void restore() {
    // Both text() and the destructor come through here; the value -1 turns the second call into a
    // no-op.
    if (saved_ < 0) return;
    // Flushed while descriptor 2 still points at the file, otherwise buffered text would go to the
    // restored destination and be missed.
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }
  std::filesystem::path file_;
  int saved_ = -1;
};

class LogFileTest : public ::testing::Test {
 protected:
  // Runs before the temporary folder is destroyed, so the log is no longer installed when its
  // folder disappears.
  void TearDown() override { uninstall(); }
  std::filesystem::path logs() const { return dir_.path() / "logs"; }
  std::filesystem::path file() const { return logs() / "corvu-os.log"; }
  // Standard error is off unless a test turns it on, and a small limit can be passed to reach a
  // restart with few records.
  LogSettings settings(std::uint64_t max = kMaxLogFileBytes) const {
    LogSettings s;
    s.folder = logs();
    s.max_file_bytes = max;
    s.to_stderr = false;
    return s;
  }
  testing::TempDir dir_;
};

TEST(LogLineFormat, BracketedUtcPartsWhateverTheLocalZone) {
  const char* old_tz = std::getenv("TZ");
  // Copied because changing the variable may invalidate the text behind the pointer; afterwards
  // the old pointer serves only as a null check.
  std::string saved = old_tz ? old_tz : "";
  ::setenv("TZ", "Pacific/Kiritimati", 1);  // UTC+14: the local date is already February
  ::tzset();
  // 2026-01-31 23:59:58 UTC
  auto when = sys_days{year{2026} / January / 31} + hours{23} + minutes{59} + seconds{58};
  struct Case {
    Level level;
    const char* target;
    const char* message;
    const char* line;
  } cases[] = {
      {Level::info, "app", "Corvu OS v2.0.12 starting (linux x86_64)",
       "[2026-01-31][23:59:58][INFO][app] Corvu OS v2.0.12 starting (linux x86_64)\n"},
      {Level::warn, "corvu_os::local::watch", "[machine] x",
       "[2026-01-31][23:59:58][WARN][corvu_os::local::watch] [machine] x\n"},
      {Level::error, "webview", "", "[2026-01-31][23:59:58][ERROR][webview] \n"},
  };
  // In the zone set above this moment is 13:59:58 on 1 February, so a line built from local time
  // would differ in both date and hour.
  for (const auto& c : cases) EXPECT_EQ(format_line(c.level, c.target, when, c.message), c.line);
  // Sub-second parts are not shown; single-digit fields are zero-padded.
  auto early = sys_days{year{2026} / March / 5} + hours{7} + minutes{4} + seconds{3} + milliseconds{999};
  EXPECT_EQ(format_line(Level::info, "app", early, "m"), "[2026-03-05][07:04:03][INFO][app] m\n");
  // The calendar's edges: a leap day, the epoch, the moment before it.
  struct Stamp {
    // Half a second before the epoch must round down to 23:59:59 of the previous day; cutting
    // towards zero would give 1970-01-01 00:00:00. The year 2100 is not a leap year, so its March
    // must not be shifted by a day.
    system_clock::time_point when;
    const char* head;
  } stamps[] = {
      {sys_days{year{2024} / February / 29} + hours{23} + minutes{59} + seconds{59}, "[2024-02-29][23:59:59]"},
      {sys_days{year{2100} / March / 1}, "[2100-03-01][00:00:00]"},
      {system_clock::time_point{}, "[1970-01-01][00:00:00]"},
      {system_clock::time_point{} - milliseconds{500}, "[1969-12-31][23:59:59]"},
  };
  for (const auto& c : stamps)
    EXPECT_EQ(format_line(Level::debug, "t", c.when, "x"), std::string(c.head) + "[DEBUG][t] x\n") << c.head;
  if (old_tz)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

TEST_F(LogFileTest, InfoAndAboveReachTheFileAndStderrDebugNowhere) {
  StderrCapture err(dir_.path() / "stderr.txt");
  auto s = settings();
  s.to_stderr = true;
  ASSERT_TRUE(install(s).ok());
  info("app", "hello {}", 1);
  warn("corvu_os::shell", "careful");
  error("corvu_os::shell", "broken");
  debug("app", "chatter");
  write(Level::trace, "app", "noise");
  // Flushed before either destination is read, so missing text means a filtered record and not a
  // delayed one.
  flush();
  const std::string stderr_text = err.text();
  const std::string file_text = slurp(file());
  for (const std::string& text : {file_text, stderr_text}) {
    EXPECT_NE(text.find("[INFO][app] hello 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[WARN][corvu_os::shell] careful\n"), std::string::npos);
    EXPECT_NE(text.find("[ERROR][corvu_os::shell] broken\n"), std::string::npos);
    EXPECT_EQ(text.find("chatter"), std::string::npos);
    EXPECT_EQ(text.find("noise"), std::string::npos);
  }
  std::regex line(R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[(INFO|WARN|ERROR)\]\[[^\]]+\] .*)");
  std::istringstream lines(file_text);
  int n = 0;
  // The whole line has to match, and the count of three also rules out extra lines that happen to
  // be well formed.
  for (std::string l; std::getline(lines, l); ++n) EXPECT_TRUE(std::regex_match(l, line)) << l;
  EXPECT_EQ(n, 3);
  EXPECT_TRUE(enabled(Level::info));
  EXPECT_FALSE(enabled(Level::debug));
}

TEST_F(LogFileTest, HeldRecordsAreWrittenWhenTheOutermostHoldEndsInOrderAtTheTimesTheyWereMade) {
  ASSERT_TRUE(install(settings()).ok());
  // Cuts the time out of a formatted line: the bracketed date takes the first 12 characters and
  // the bracketed time the next 10.
  auto stamp = [](system_clock::time_point t) { return format_line(Level::info, "x", t, "").substr(12, 10); };
  std::string made_at[2];
  {
    HoldRecords outer;
    // The clock is read before and after the record is made, because a second may turn in between;
    // either stamp is accepted at the end.
    const auto t0 = system_clock::now();
    info("app", "one");
    const auto t1 = system_clock::now();
    made_at[0] = stamp(t0);
    made_at[1] = stamp(t1);
    {
      // The end of this inner hold must not release anything, which the missing "two" in the file
      // read below confirms.
      HoldRecords inner;
      warn("app", "two");
      debug("app", "chatter");
    }
    // Another thread's records are not held.
    std::thread([] { info("app", "elsewhere"); }).join();
    // A flush does not write held records; it only makes sure the other thread's line is in the
    // file.
    flush();
    const std::string during = slurp(file());
    EXPECT_EQ(during.find("one"), std::string::npos);
    EXPECT_EQ(during.find("two"), std::string::npos);
    EXPECT_NE(during.find("elsewhere"), std::string::npos);
    std::this_thread::sleep_for(milliseconds(1200));  // so a line stamped when written shows it
  }
  info("app", "three");
  flush();
  const std::string text = slurp(file());
  const auto one = text.find("[INFO][app] one\n"), two = text.find("[WARN][app] two\n"),
             three = text.find("[INFO][app] three\n");
  ASSERT_NE(one, std::string::npos) << text;
  ASSERT_NE(two, std::string::npos) << text;
  ASSERT_NE(three, std::string::npos) << text;
  EXPECT_LT(one, two);
  EXPECT_LT(two, three);
  EXPECT_EQ(text.find("chatter"), std::string::npos);
  // Goes back to the start of the line holding "one". If no newline comes before it, rfind gives
  // npos, and adding 1 wraps to 0, the start of the text. The 24 characters cover the date and
  // time.
  const std::string one_at = text.substr(text.rfind('\n', one) + 1, 24);
  EXPECT_TRUE(one_at.find(made_at[0]) != std::string::npos || one_at.find(made_at[1]) != std::string::npos)
      << one_at << " made at " << made_at[0];
}

TEST_F(LogFileTest, StartWithAFileAtOrOverTheLimitBeginsAfresh) {
  struct Case {
    std::uint64_t existing;
    // At the start a file exactly at the limit is already full, whereas a write may fill the file
    // up to exactly the limit.
    bool kept;
  } cases[] = {{kMaxLogFileBytes - 1, true}, {kMaxLogFileBytes, false}, {kMaxLogFileBytes + 10, false}};
  for (const auto& c : cases) {
    std::filesystem::create_directories(logs());
    {
      std::ofstream out(file(), std::ios::binary | std::ios::trunc);
      out << std::string(c.existing, 'x');
    }
    ASSERT_TRUE(install(settings()).ok());
    // Installing writes no line of its own, so a kept file still has its old size and a restarted
    // one is empty.
    EXPECT_EQ(std::filesystem::file_size(file()), c.kept ? c.existing : 0u) << c.existing;
    uninstall();
    EXPECT_EQ(std::filesystem::directory_iterator(logs())->path(), file()) << "no older copy is kept";
  }
}

TEST_F(LogFileTest, AWriteThatWouldPassTheLimitRestartsTheFileAndIsNeverSplit) {
  // The time stamp has a fixed width, so every record with this text has the same length. Here
  // that is 45 bytes, so the limit is 90: two lines fit, and a third would reach 135 and restarts
  // the file.
  const std::string line = format_line(Level::info, "app", system_clock::now(), "0123456789");
  const auto n = line.size();
  ASSERT_TRUE(install(settings(2 * n)).ok());
  info("app", "0123456789");
  info("app", "0123456789");
  EXPECT_EQ(std::filesystem::file_size(file()), 2 * n) << "exactly at the limit is allowed";
  info("app", "0123456789");
  EXPECT_EQ(std::filesystem::file_size(file()), n) << "the third line starts a fresh file";
  uninstall();

  // A single record bigger than the limit goes whole into an empty file.
  std::filesystem::remove(file());
  ASSERT_TRUE(install(settings(8)).ok());
  info("app", "a message much longer than eight bytes");
  const std::string text = slurp(file());
  EXPECT_NE(text.find("a message much longer than eight bytes\n"), std::string::npos);
  // One newline in one file shows that the long record was neither split nor spread over a second
  // file.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(logs()), std::filesystem::directory_iterator()), 1);
}

TEST_F(LogFileTest, FolderIsCreatedOrTheFailureIsReported) {
  auto s = settings();
  s.folder = dir_.path() / "a" / "b" / "logs";
  ASSERT_TRUE(install(s).ok());
  EXPECT_TRUE(std::filesystem::exists(s.folder / "corvu-os.log"));
  EXPECT_EQ(current_file(), s.folder / "corvu-os.log");

  // A plain file where a folder is needed makes creation fail whatever rights the user running the
  // test has.
  std::ofstream(dir_.path() / "plainfile") << "x";
  s.folder = dir_.path() / "plainfile" / "logs";
  auto r = install(s);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("log folder"), std::string::npos);
}

TEST_F(LogFileTest, LogFolderFollowsLocalAppData) {
  ::setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
  // The result is the data folder from the environment, then the identifier, then "logs".
  auto folder = log_folder("com.corvuos.app");
  ASSERT_TRUE(folder.ok());
  EXPECT_EQ(*folder, dir_.path() / "com.corvuos.app" / "logs");
  ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace corvu::log
