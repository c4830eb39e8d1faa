#include "diagnostics/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include <spdlog/details/log_msg.h>
#include <spdlog/formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "common/known_folders.h"

namespace corvu::log {
namespace {

constexpr const char* level_name(Level level) {
  switch (level) {
    case Level::error:
      return "ERROR";
    case Level::warn:
      return "WARN";
    case Level::info:
      return "INFO";
    case Level::debug:
      return "DEBUG";
    case Level::trace:
      return "TRACE";
  }
  return "INFO";
}

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::error:
      return spdlog::level::err;
    case Level::warn:
      return spdlog::level::warn;
    case Level::info:
      return spdlog::level::info;
    case Level::debug:
      return spdlog::level::debug;
    case Level::trace:
      return spdlog::level::trace;
  }
  return spdlog::level::info;
}

std::string system_error_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// The sinks are handed whole lines, made once by write_at for all of them.
class WholeLineFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    dest.append(msg.payload.data(), msg.payload.data() + msg.payload.size());
  }
  std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<WholeLineFormatter>(); }
};

// Keeps a single file: before a write that would take a non-empty file past the limit, the file is
// deleted and created again, so no older copy remains. Written through at once so a crash loses nothing.
class SingleFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  static Result<std::shared_ptr<SingleFileSink>> open(const std::filesystem::path& path, std::uint64_t max_bytes) {
    auto sink = std::shared_ptr<SingleFileSink>(new SingleFileSink(path, max_bytes));
    CORVU_TRY_VOID(sink->reopen(false));
    if (sink->size_ >= max_bytes) CORVU_TRY_VOID(sink->reopen(true));
    return sink;
  }
  ~SingleFileSink() override {
    if (fd_ >= 0) ::close(fd_);
  }
  SingleFileSink(const SingleFileSink&) = delete;
  SingleFileSink& operator=(const SingleFileSink&) = delete;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t buf;
    formatter_->format(msg, buf);
    const auto n = static_cast<std::uint64_t>(buf.size());
    if (size_ > 0 && size_ + n > max_bytes_) {
      if (!reopen(true).ok()) return;
    }
    if (fd_ < 0) return;
    const char* p = buf.data();
    std::size_t left = buf.size();
    while (left > 0) {
      ssize_t w = ::write(fd_, p, left);
      if (w < 0) {
        if (errno == EINTR) continue;
        return;  // a log that cannot be written must not take the program down
      }
      p += w;
      left -= static_cast<std::size_t>(w);
      size_ += static_cast<std::uint64_t>(w);
    }
  }
  void flush_() override {
    if (fd_ >= 0) ::fdatasync(fd_);
  }

 private:
  SingleFileSink(std::filesystem::path path, std::uint64_t max_bytes) : path_(std::move(path)), max_bytes_(max_bytes) {}

  Result<void> reopen(bool afresh) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (afresh) ::unlink(path_.c_str());
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return Error(system_error_text(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      int err = errno;
      ::close(fd);
      return Error(system_error_text(err));
    }
    fd_ = fd;
    size_ = static_cast<std::uint64_t>(st.st_size);
    return ok();
  }

  std::filesystem::path path_;
  std::uint64_t max_bytes_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

struct LoggerState {
  Level level = Level::info;
  std::vector<spdlog::sink_ptr> sinks;
  std::filesystem::path file;
};

std::shared_ptr<LoggerState> make_stderr_state(Level level) {
  auto state = std::make_shared<LoggerState>();
  state->level = level;
  auto err = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  err->set_formatter(std::make_unique<WholeLineFormatter>());
  state->sinks.push_back(std::move(err));
  return state;
}

std::mutex g_mutex;
std::shared_ptr<LoggerState> g_state;
RecordObserver g_observer;

std::shared_ptr<LoggerState> current_state() {
  std::lock_guard lock(g_mutex);
  if (!g_state) g_state = make_stderr_state(Level::info);
  return g_state;
}

}  // namespace

Result<std::filesystem::path> log_folder(std::string_view identifier) {
  auto base = known_folders::local_app_data();
  if (!base) return Error("The local application-data folder is unknown (HOME is not set).");
  return *base / std::string(identifier) / "logs";
}

namespace {

// Writes `v` as `width` decimal digits, zero-padded, at `out`.
char* put_digits(char* out, unsigned v, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return out + width;
}

}  // namespace

std::string format_line(Level level, std::string_view target, std::chrono::system_clock::time_point when,
                        std::string_view message) {
  // The calendar by arithmetic, not gmtime_r, which takes the time-zone lock at every line.
  const auto secs = std::chrono::floor<std::chrono::seconds>(when);
  const auto day = std::chrono::floor<std::chrono::days>(secs);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss time{secs - day};
  // A nanosecond clock's years (1677-2262) always take four digits.
  const int year = static_cast<int>(date.year());
  char head[23];  // [YYYY-MM-DD][HH:MM:SS][
  char* p = head;
  *p++ = '[';
  p = put_digits(p, static_cast<unsigned>(year), 4);
  *p++ = '-';
  p = put_digits(p, static_cast<unsigned>(date.month()), 2);
  *p++ = '-';
  p = put_digits(p, static_cast<unsigned>(date.day()), 2);
  *p++ = ']';
  *p++ = '[';
  p = put_digits(p, static_cast<unsigned>(time.hours().count()), 2);
  *p++ = ':';
  p = put_digits(p, static_cast<unsigned>(time.minutes().count()), 2);
  *p++ = ':';
  p = put_digits(p, static_cast<unsigned>(time.seconds().count()), 2);
  *p++ = ']';
  *p = '[';
  const std::string_view name = level_name(level);
  std::string line;
  line.reserve(sizeof head + name.size() + target.size() + message.size() + 5);
  line.append(head, sizeof head);
  line.append(name);
  line.append("][");
  line.append(target);
  line.append("] ");
  line.append(message);
  line.push_back('\n');
  return line;
}

Result<void> install(const LogSettings& settings) {
  std::error_code ec;
  std::filesystem::create_directories(settings.folder, ec);
  if (ec) return Error("The log folder " + settings.folder.string() + " could not be created: " + ec.message());
  auto path = settings.folder / (settings.base_name + ".log");
  auto file = SingleFileSink::open(path, settings.max_file_bytes);
  if (!file) return Error("The log file " + path.string() + " could not be opened: " + file.error().message);

  auto state = std::make_shared<LoggerState>();
  state->level = settings.level;
  state->file = path;
  file.value()->set_formatter(std::make_unique<WholeLineFormatter>());
  state->sinks.push_back(file.value());
  if (settings.to_stderr) {
    auto err = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    err->set_formatter(std::make_unique<WholeLineFormatter>());
    state->sinks.push_back(std::move(err));
  }
  std::lock_guard lock(g_mutex);
  g_state = std::move(state);
  return ok();
}

std::filesystem::path current_file() { return current_state()->file; }

void uninstall() {
  auto fresh = make_stderr_state(Level::info);
  std::lock_guard lock(g_mutex);
  g_state = std::move(fresh);
}

void flush() {
  auto state = current_state();
  for (auto& s : state->sinks) s->flush();
}

void set_record_observer(RecordObserver observer) {
  std::lock_guard lock(g_mutex);
  g_observer = std::move(observer);
}

bool enabled(Level level) { return static_cast<int>(level) <= static_cast<int>(current_state()->level); }

namespace {

struct HeldRecord {
  Level level;
  std::string target;
  std::string message;
  spdlog::log_clock::time_point at;
};

struct Holding {
  int depth = 0;
  std::vector<HeldRecord> records;
};
thread_local Holding t_holding;

void write_at(Level level, std::string_view target, std::string_view message, spdlog::log_clock::time_point at) {
  std::shared_ptr<LoggerState> state;
  RecordObserver observer;
  {
    std::lock_guard lock(g_mutex);
    if (!g_state) g_state = make_stderr_state(Level::info);
    state = g_state;
    observer = g_observer;
  }
  if (static_cast<int>(level) > static_cast<int>(state->level)) return;
  // One line for every sink.
  const std::string line = format_line(level, target, at, message);
  spdlog::details::log_msg msg(at, spdlog::source_loc{}, spdlog::string_view_t(target.data(), target.size()),
                               to_spdlog(level), spdlog::string_view_t(line.data(), line.size()));
  for (auto& s : state->sinks) s->log(msg);
  if (observer) observer(level, target, message);
}

}  // namespace

HoldRecords::HoldRecords() { ++t_holding.depth; }

HoldRecords::~HoldRecords() {
  if (--t_holding.depth > 0) return;
  // Taken out first, so a hold begun while these are written starts empty.
  std::vector<HeldRecord> records = std::move(t_holding.records);
  t_holding.records.clear();
  try {
    for (const auto& r : records) write_at(r.level, r.target, r.message, r.at);
  } catch (...) {  // a log that cannot be written must not take the program down
  }
}

void write(Level level, std::string_view target, std::string_view message) {
  if (t_holding.depth > 0) {  // the level is asked when it is written
    t_holding.records.push_back(HeldRecord{level, std::string(target), std::string(message), spdlog::log_clock::now()});
    return;
  }
  write_at(level, target, message, spdlog::log_clock::now());
}

}  // namespace corvu::log
