// Capture, PNG encoding, downscaling and the accessibility walk, each against a floor measured in
// the same run: a bare XShm read, XShm + libpng at level 1, a vectorised read pass over the
// source, and a bare libatspi walk of the same tree. Then, measured alternately round by round so
// a loaded machine weighs on both sides alike, the medians of: the screenshot action from request
// to reply through corvu-host beside `scrot`, `maim`, `import -window root` and ffmpeg's x11grab
// (each run as many times, its process start included), capture alone beside a bare XShm read,
// and the 4K downscale beside the read pass. Runs its own Xvfb + openbox + accessibility bus
// (tests/perception/desktop_session.h); prints the ratios and the load after the table. Last, the
// whole-application describe of Firefox ESR on a long local page (only as root: the bench then
// runs in a network namespace of its own) and of LibreOffice Writer with a document, through
// corvu-host in process and through the windowed program's reader child, beside a floor that reads
// the same objects with one call of each cache and pipelined calls for what the caches leave out,
// and beside the same floor with the texts and actions the reply needs asked too.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <atspi/atspi.h>
#include <png.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <dbus/dbus.h>
#include <dlfcn.h>
#include <sched.h>

#include <emmintrin.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "bench/alternate.h"
#include "bench/percentile.h"
#include "common/json.h"

#include "perception/ax_tree.h"
#include "perception/capture.h"
#include "perception/desktop_session.h"
#include "perception/downscale.h"
#include "perception/png_encoder.h"
#include "platform/accessibility/accessibility.h"
#include "platform/accessibility/atspi/atspi_accessibility.h"
#include "platform/process/process.h"
#include "platform/windowing/windowing.h"
#include "platform/windowing/x11/x11_screen.h"

// Every D-Bus request that waits for a reply passes through one of these two calls of libdbus;
// defined here, they count the round trips of libatspi (and of our backend) before going on to
// libdbus's own.
std::atomic<unsigned long> g_round_trips{0};

extern "C" dbus_bool_t dbus_connection_send_with_reply(DBusConnection* c, DBusMessage* m, DBusPendingCall** p,
                                                       int timeout) {
  using Fn = dbus_bool_t (*)(DBusConnection*, DBusMessage*, DBusPendingCall**, int);
  static const auto real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "dbus_connection_send_with_reply"));
  ++g_round_trips;
  return real(c, m, p, timeout);
}

extern "C" DBusMessage* dbus_connection_send_with_reply_and_block(DBusConnection* c, DBusMessage* m, int timeout,
                                                                  DBusError* e) {
  using Fn = DBusMessage* (*)(DBusConnection*, DBusMessage*, int, DBusError*);
  static const auto real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "dbus_connection_send_with_reply_and_block"));
  ++g_round_trips;
  return real(c, m, timeout, e);
}

namespace {

using namespace corvu;

constexpr int kFixtureNodes = 1000;
double g_snapshot_trips = 0, g_bare_trips = 0;

corvu::testing::DesktopSession* g_desktop = nullptr;
bool g_isolated = false;  // in a network namespace of its own: a browser may run
std::int64_t g_tree_pid = 0;
// The real backends, as the program's platform record holds them; set in main.
perception::Desktop g_seen;

// A bare XShm read of the whole 1920 x 1080 root, the floor of capture.
struct BareShm {
  BareShm() {
    dpy = XOpenDisplay(nullptr);
    int s = DefaultScreen(dpy);
    img = XShmCreateImage(dpy, DefaultVisual(dpy, s), DefaultDepth(dpy, s), ZPixmap, nullptr, &info, 1920, 1080);
    info.shmid = shmget(IPC_PRIVATE, std::size_t(img->bytes_per_line) * img->height, IPC_CREAT | 0600);
    info.shmaddr = img->data = static_cast<char*>(shmat(info.shmid, nullptr, 0));
    info.readOnly = False;
    XShmAttach(dpy, &info);
    XSync(dpy, False);
    shmctl(info.shmid, IPC_RMID, nullptr);
  }
  ~BareShm() {
    XShmDetach(dpy, &info);
    shmdt(info.shmaddr);
    img->data = nullptr;
    XDestroyImage(img);
    XCloseDisplay(dpy);
  }
  void read() { XShmGetImage(dpy, DefaultRootWindow(dpy), img, 0, 0, AllPlanes); }
  Display* dpy;
  XShmSegmentInfo info{};
  XImage* img;
};

void BM_Capture1920(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(perception::capture_display(g_seen, perception::Bounds{0, 0, 1920, 1080}));
}
BENCHMARK(BM_Capture1920)->Unit(benchmark::kMillisecond);

void BM_Floor_BareXShm1920(benchmark::State& state) {
  BareShm shm;
  for (auto _ : state) {
    shm.read();
    benchmark::DoNotOptimize(shm.img->data[0]);
  }
}
BENCHMARK(BM_Floor_BareXShm1920)->Unit(benchmark::kMillisecond);

void BM_Floor_ImportWindowRoot(benchmark::State& state) {
  for (auto _ : state) {
    auto r = process::run_command({"/usr/bin/import", "-window", "root", "png:/dev/null"}, std::chrono::seconds(30));
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Floor_ImportWindowRoot)->Unit(benchmark::kMillisecond)->Iterations(5);

std::size_t g_our_png_size = 0, g_libpng_default_size = 0;

void BM_CaptureAndPng1920(benchmark::State& state) {
  for (auto _ : state) {
    auto px = perception::capture_display(g_seen, perception::Bounds{0, 0, 1920, 1080});
    if (!px) {
      state.SkipWithError("the capture failed");
      return;
    }
    auto png = perception::encode_png_rgba(px->rgba, 1920, 1080);
    g_our_png_size = png->size();
    benchmark::DoNotOptimize(png);
  }
}
BENCHMARK(BM_CaptureAndPng1920)->Unit(benchmark::kMillisecond);

std::vector<std::uint8_t> libpng_encode(const std::vector<std::uint8_t>& rgba, int w, int h, int level) {
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* o = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
        o->insert(o->end(), data, data + n);
      },
      nullptr);
  if (level >= 0) {
    png_set_compression_level(png, level);
    png_set_filter(png, 0, PNG_FILTER_SUB);
  }
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < h; ++y) png_write_row(png, const_cast<png_bytep>(rgba.data() + std::size_t(y) * w * 4));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

void BM_Floor_XShmAndLibpngLevel1(benchmark::State& state) {
  BareShm shm;
  std::vector<std::uint8_t> rgba(1920 * 1080 * 4);
  for (auto _ : state) {
    shm.read();
    const auto* src = reinterpret_cast<const std::uint8_t*>(shm.img->data);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
      rgba[i] = src[i + 2];
      rgba[i + 1] = src[i + 1];
      rgba[i + 2] = src[i];
      rgba[i + 3] = 255;
    }
    benchmark::DoNotOptimize(libpng_encode(rgba, 1920, 1080, 1));
  }
  g_libpng_default_size = libpng_encode(rgba, 1920, 1080, -1).size();
}
BENCHMARK(BM_Floor_XShmAndLibpngLevel1)->Unit(benchmark::kMillisecond);

// A busy 1920 x 1080 picture (smooth colour fields under fine noise, as a photograph): few long
// matches, so the encoder's cost is its literals. Measured against libpng level 1 on the same pixels.
std::vector<std::uint8_t> busy_image() {
  std::vector<std::uint8_t> rgba(std::size_t(1920) * 1080 * 4);
  std::uint32_t seed = 12345;
  for (std::size_t y = 0; y < 1080; ++y)
    for (std::size_t x = 0; x < 1920; ++x) {
      std::uint8_t* p = rgba.data() + (y * 1920 + x) * 4;
      seed = seed * 1664525u + 1013904223u;
      const auto noise = static_cast<int>(seed >> 29);  // 0..7
      p[0] = static_cast<std::uint8_t>((x / 8 + y / 5) % 256 + noise);
      p[1] = static_cast<std::uint8_t>((x / 3) % 200 + noise);
      p[2] = static_cast<std::uint8_t>((y / 2) % 180 + (noise >> 1));
      p[3] = 255;
    }
  return rgba;
}

void BM_PngBusy1920(benchmark::State& state) {
  const auto rgba = busy_image();
  for (auto _ : state) benchmark::DoNotOptimize(perception::encode_png_rgba(rgba, 1920, 1080));
}
BENCHMARK(BM_PngBusy1920)->Unit(benchmark::kMillisecond);

void BM_Floor_LibpngLevel1Busy1920(benchmark::State& state) {
  const auto rgba = busy_image();
  for (auto _ : state) benchmark::DoNotOptimize(libpng_encode(rgba, 1920, 1080, 1));
}
BENCHMARK(BM_Floor_LibpngLevel1Busy1920)->Unit(benchmark::kMillisecond);

perception::CapturedPixels big_image() {
  perception::CapturedPixels img{std::vector<std::uint8_t>(3840 * 2160 * 4), 3840, 2160};
  for (std::size_t i = 0; i < img.rgba.size(); ++i) img.rgba[i] = static_cast<std::uint8_t>(i * 31 + (i >> 12));
  return img;
}

// The downscale as a capture makes it: into a fresh buffer of the output's size.
std::vector<std::uint8_t> downscale(const perception::CapturedPixels& img) {
  auto [w2, h2] = perception::scaled_size(img.width, img.height);
  std::vector<std::uint8_t> out(w2 * h2 * 4);
  perception::box_downscale(img.rgba.data(), img.width * 4, img.width, img.height, perception::PixelOrder::rgba,
                            out.data(), w2, h2);
  return out;
}

void BM_Downscale3840(benchmark::State& state) {
  auto source = big_image();
  for (auto _ : state) benchmark::DoNotOptimize(downscale(source));
}
BENCHMARK(BM_Downscale3840)->Unit(benchmark::kMillisecond);

// Every byte read once at the memory's pace: 16 bytes a step, summed with SAD against zero.
std::uint64_t read_pass(const std::uint8_t* p, std::size_t n) {
  __m128i acc = _mm_setzero_si128();
  const __m128i zero = _mm_setzero_si128();
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    __m128i a = _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), zero);
    __m128i b = _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16)), zero);
    __m128i c = _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 32)), zero);
    __m128i d = _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 48)), zero);
    acc = _mm_add_epi64(acc, _mm_add_epi64(_mm_add_epi64(a, b), _mm_add_epi64(c, d)));
  }
  std::uint64_t sum =
      std::uint64_t(_mm_cvtsi128_si64(acc)) + std::uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc)));
  for (; i < n; ++i) sum += p[i];
  return sum;
}

void BM_Floor_OneReadPass3840(benchmark::State& state) {
  auto source = big_image();
  for (auto _ : state) benchmark::DoNotOptimize(read_pass(source.rgba.data(), source.rgba.size()));
}
BENCHMARK(BM_Floor_OneReadPass3840)->Unit(benchmark::kMillisecond);

void BM_Snapshot1000Nodes(benchmark::State& state) {
  const unsigned long before = g_round_trips;
  for (auto _ : state) {
    auto snap = perception::uia_snapshot(g_seen, g_tree_pid, 40, 5000);
    if (!snap) state.SkipWithError(snap.error().message.c_str());
    benchmark::DoNotOptimize(snap);
  }
  g_snapshot_trips = double(g_round_trips - before) / double(state.iterations()) / kFixtureNodes;
}
BENCHMARK(BM_Snapshot1000Nodes)->Unit(benchmark::kMillisecond)->Iterations(5);

std::size_t bare_walk(AtspiAccessible* a, int depth) {
  GError* err = nullptr;
  std::size_t n = 1;
  gchar* name = atspi_accessible_get_name(a, &err);
  g_free(name);
  g_clear_error(&err);
  atspi_accessible_get_role(a, &err);
  g_clear_error(&err);
  if (depth > 40) return n;
  gint count = atspi_accessible_get_child_count(a, &err);
  g_clear_error(&err);
  for (gint i = 0; i < count; ++i) {
    AtspiAccessible* c = atspi_accessible_get_child_at_index(a, i, &err);
    g_clear_error(&err);
    if (!c) continue;
    n += bare_walk(c, depth + 1);
    g_object_unref(c);
  }
  return n;
}

void BM_Floor_BareAtspiWalk1000Nodes(benchmark::State& state) {
  atspi_init();
  AtspiAccessible* desktop = atspi_get_desktop(0);
  AtspiAccessible* app = nullptr;
  GError* err = nullptr;
  for (gint i = 0; i < atspi_accessible_get_child_count(desktop, &err) && !app; ++i) {
    AtspiAccessible* c = atspi_accessible_get_child_at_index(desktop, i, &err);
    if (c && atspi_accessible_get_process_id(c, &err) == static_cast<guint>(g_tree_pid))
      app = c;
    else if (c)
      g_object_unref(c);
    g_clear_error(&err);
  }
  if (!app) {
    state.SkipWithError("the fixture application is not on the accessibility bus");
    return;
  }
  // A bare walk as any client makes it: libatspi's default, without the cache the snapshot turns on.
  atspi_accessible_set_cache_mask(app, ATSPI_CACHE_NONE);
  const unsigned long before = g_round_trips;
  for (auto _ : state) benchmark::DoNotOptimize(bare_walk(app, 0));
  g_bare_trips = double(g_round_trips - before) / double(state.iterations()) / kFixtureNodes;
  g_object_unref(app);
  g_object_unref(desktop);
}
BENCHMARK(BM_Floor_BareAtspiWalk1000Nodes)->Unit(benchmark::kMillisecond)->Iterations(5);

// The secure-input test every driving command asks, over the same tree: each showing element's
// state and role read at the moment of the call.
void BM_SecureInputTest1000Nodes(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(corvu::accessibility::atspi_focused_is_password(static_cast<std::uint32_t>(g_tree_pid)));
}
BENCHMARK(BM_SecureInputTest1000Nodes)->Unit(benchmark::kMillisecond)->Iterations(9);

// Collects the real time per iteration of every run, for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) times[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

double find(const std::map<std::string, double>& t, const std::string& prefix) {
  for (const auto& [k, v] : t)
    if (k.rfind(prefix, 0) == 0) return v;
  return 0;
}

// corvu-host on pipes, read raw: the time of a request is until its whole reply line is in.
class RawHost {
 public:
  bool start(const std::string& binary, std::vector<std::string> extra = {}) {
    char tmpl[] = "/tmp/corvu-perception-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    home_ = tmpl;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string_view kv = *e;
      if (kv.starts_with("HOME=") || kv.starts_with("XDG_") || kv.starts_with("CORVU_")) continue;
      env.emplace_back(kv);
    }
    env.push_back("HOME=" + home_);
    env.push_back("XDG_CONFIG_HOME=" + home_ + "/.config");
    env.push_back("XDG_DATA_HOME=" + home_ + "/.local/share");
    env.push_back("XDG_CACHE_HOME=" + home_ + "/.cache");
    env.push_back("XDG_RUNTIME_DIR=" + home_ + "/run");
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args{binary, "--no-setup"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
    return rc == 0;
  }
  ~RawHost() {
    if (in_ >= 0) ::close(in_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    if (out_ >= 0) ::close(out_);
    if (!home_.empty()) std::filesystem::remove_all(home_);
  }
  // The reply line of one request, or "" when the host went away.
  std::string call(const std::string& cmd, const std::string& args = "{}") {
    const std::string line = "{\"id\":" + std::to_string(++id_) + ",\"cmd\":\"" + cmd + "\",\"args\":" + args + "}\n";
    if (::write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "";
    for (;;) {
      auto nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string reply = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        if (reply.starts_with("{\"id\":")) return reply;
        continue;  // an event line
      }
      char chunk[1 << 16];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return "";
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string home_, buf_;
  std::int64_t id_ = 0;
};

std::string output_of_command(const std::string& line) {
  std::string out;
  if (FILE* p = ::popen(line.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

std::string load_average() {
  std::ifstream f("/proc/loadavg");
  std::string a, b, c;
  f >> a >> b >> c;
  return a + " " + b + " " + c;
}

using bench::alternate;
using bench::Contender;

double median(const std::vector<double>& v) { return corvu::bench::percentile(v, 0.5); }

void print_side_by_side(const char* title, std::vector<Contender>& cs, const char* goal) {
  std::printf("\n%s (medians of %zu alternating rounds)\n", title, cs.empty() ? 0 : cs[0].ms.size());
  const double ours = cs.empty() || cs[0].ms.empty() ? 0 : median(cs[0].ms);
  for (const auto& c : cs) {
    if (c.failed || c.ms.empty()) {
      std::printf("  %-44s   not measured\n", c.name.c_str());
      continue;
    }
    const double m = median(c.ms);
    if (&c == &cs[0])
      std::printf("  %-44s %9.2f ms\n", c.name.c_str(), m);
    else
      std::printf("  %-44s %9.2f ms   ours / this %6.2fx\n", c.name.c_str(), m, ours / m);
  }
  std::printf("  goal: %s\n", goal);
}

bool tool_ok(const std::vector<std::string>& argv) {
  auto r = process::run_command(argv, std::chrono::seconds(30));
  return r && r->status && r->status->code == 0;
}

void side_by_side(const std::string& display) {
  std::printf("\nLoad average at the start of the side-by-side runs: %s\n", load_average().c_str());
  const std::string dir =
      std::filesystem::temp_directory_path() / ("corvu-perception-tools-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);

  {
    RawHost host;
    if (std::string(CORVU_HOST_BINARY).empty()) {
      std::fprintf(stderr, "built without corvu-host (CORVU_BUILD_TESTS off): the screenshot action is not measured\n");
    } else if (!host.start(CORVU_HOST_BINARY)) {
      std::fprintf(stderr, "corvu-host did not start\n");
    } else {
      const std::string first = host.call("local_capture_screen");
      if (!first.starts_with("{\"id\":1,\"ok\":")) std::fprintf(stderr, "the capture failed: %.300s\n", first.c_str());
      std::printf("\nThe screenshot action's reply line: %zu bytes\n", first.size());
      std::vector<Contender> cs;
      cs.push_back({"local_capture_screen through corvu-host",
                    [&] { return host.call("local_capture_screen").starts_with("{\"id\":"); }});
      auto tool = [&](const char* name, std::vector<std::string> argv) {
        if (!std::filesystem::exists(argv[0])) {
          Contender c{name, [] { return false; }};
          c.failed = true;
          std::fprintf(stderr, "%s is not installed; left out\n", argv[0].c_str());
          cs.push_back(std::move(c));
          return;
        }
        cs.push_back({name, [argv] { return tool_ok(argv); }});
      };
      tool("scrot", {"/usr/bin/scrot", "-o", dir + "/scrot.png"});
      tool("maim", {"/usr/bin/maim", dir + "/maim.png"});
      tool("import -window root", {"/usr/bin/import", "-window", "root", "png:" + dir + "/import.png"});
      tool("ffmpeg x11grab, one frame", {"/usr/bin/ffmpeg", "-loglevel", "error", "-f", "x11grab", "-video_size",
                                         "1920x1080", "-i", display, "-frames:v", "1", "-y", dir + "/ffmpeg.png"});
      alternate(cs, 15);
      print_side_by_side("The screenshot action, request to reply, beside the tools a user would reach for", cs,
                         "<= 0.25x scrot");
    }
  }
  {
    BareShm shm;
    std::vector<Contender> cs;
    cs.push_back({"capture_display 1920x1080", [] {
                    return perception::capture_display(g_seen, perception::Bounds{0, 0, 1920, 1080}).ok();
                  }});
    cs.push_back({"bare XShm read", [&] {
                    shm.read();
                    benchmark::DoNotOptimize(shm.img->data[0]);
                    return true;
                  }});
    alternate(cs, 300);
    print_side_by_side("Capture alone", cs, "<= 1.1x the bare XShm read");
  }
  {
    auto source = big_image();
    std::vector<Contender> cs;
    cs.push_back({"downscale 3840x2160 to 1568x882", [&] {
                    benchmark::DoNotOptimize(downscale(source));
                    return true;
                  }});
    cs.push_back({"vectorised read pass over the same 33 MB", [&] {
                    benchmark::DoNotOptimize(read_pass(source.rgba.data(), source.rgba.size()));
                    return true;
                  }});
    alternate(cs, 40);
    print_side_by_side("The 4K downscale", cs, "<= 3x the read pass");
  }
  std::filesystem::remove_all(dir);
  std::printf("\nLoad average at the end: %s\n", load_average().c_str());
}

// ---- describe of the applications users run, against the cheapest read of the same tree ----

// The objects a describe read, as the paths of child indices from the application (its windows
// first): every prefix of a listed element's locator path; `listed` marks the elements listed.
struct PathTrie {
  std::map<std::uint64_t, PathTrie> children;
  bool listed = false;
  std::size_t size() const {
    std::size_t n = 1;
    for (const auto& [i, c] : children) n += c.size();
    return n;
  }
  std::size_t listed_count() const {
    std::size_t n = listed ? 1 : 0;
    for (const auto& [i, c] : children) n += c.listed_count();
    return n;
  }
};

void collect_paths(const Json& element, PathTrie& root) {
  if (!element.is_object()) return;
  const std::string locator = element.value("locator", std::string());
  const auto tab = locator.rfind('\t');
  if (tab != std::string::npos) {
    PathTrie* at = &root;
    std::string_view path = std::string_view(locator).substr(tab + 1);
    while (!path.empty()) {
      const auto dot = path.find('.');
      at = &at->children[std::strtoull(std::string(path.substr(0, dot)).c_str(), nullptr, 10)];
      path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
    }
    at->listed = true;
  }
  for (const auto& c : element.value("children", Json::array())) collect_paths(c, root);
}

// The read a client that knows the bus makes of the tree the describe read, as bare libdbus
// calls on the application's own connection: one call of the cache interface for every bus name
// that has one, then level by level, all requests of a level sent before the first reply is
// awaited: the children (in one call) of each object whose children the cache leaves out, the role, states,
// interfaces and properties of each object the cache leaves out, and the extents of each listed
// one. `frames` maps the describe's window indices onto the application's children. With
// `reply_calls`, each listed element's text and actions are asked beside its extents, as the
// reply needs them: the text of each one with editable text, the actions of each one with
// actions, one call for each (by the interfaces the cache lists, or, for an object it leaves out,
// its own list of interfaces).
class TreeFloor {
 public:
  TreeFloor(AtspiAccessible* app, PathTrie trie, std::map<std::uint64_t, std::uint64_t> frames, bool reply_calls)
      : bus_(ATSPI_OBJECT(app)->app->bus),
        root_name_(ATSPI_OBJECT(app)->app->bus_name),
        trie_(std::move(trie)),
        frames_(std::move(frames)),
        reply_calls_(reply_calls) {}

  // Objects read (the cache's excepted), extents, texts and actions asked, for the printout.
  std::size_t fetched = 0, extents = 0, cached = 0, texts = 0, actions = 0;
  // Lists of children the application refused, children the describe went into that its answer
  // lacked (asked one by one).
  std::size_t refused = 0, missing = 0, lost = 0;

  bool run() {
    caches_.clear();
    fetched = extents = cached = texts = actions = refused = missing = lost = 0;
    struct At {
      const PathTrie* trie;
      Ref ref;
    };
    std::vector<At> level;
    const Ref root{root_name_, "/org/a11y/atspi/accessible/root"};
    if (!load_cache(root.bus)) return false;
    const auto app_children = cached_children(root);
    if (!app_children) return false;
    for (const auto& [window, sub] : trie_.children) {
      const auto frame = frames_.find(window);
      if (frame == frames_.end() || frame->second >= app_children->size()) return false;
      level.push_back({&sub, (*app_children)[frame->second]});
    }
    // The texts and actions of listed objects the cache leaves out, asked once their interfaces
    // are in: awaited with the next level's calls.
    std::vector<DBusPendingCall*> carried;
    while (!level.empty()) {
      std::vector<DBusPendingCall*> pending = std::move(carried);
      carried.clear();
      std::vector<std::pair<Ref, DBusPendingCall*>> interfaces_of;
      struct ChildrenOf {
        const PathTrie* trie;
        Ref ref;
        DBusPendingCall* call;
      };
      std::vector<ChildrenOf> children_of;
      for (std::size_t i = 0; i < level.size(); ++i) {
        const auto& [trie, ref] = level[i];
        if (!caches_.count(ref.bus)) load_cache(ref.bus);
        const Item* item = find_item(ref);
        if (item)
          ++cached;
        else {
          ++fetched;
          pending.push_back(send(ref, "org.a11y.atspi.Accessible", "GetRole"));
          pending.push_back(send(ref, "org.a11y.atspi.Accessible", "GetState"));
          DBusPendingCall* interfaces = send(ref, "org.a11y.atspi.Accessible", "GetInterfaces");
          if (reply_calls_ && trie->listed)
            interfaces_of.emplace_back(ref, interfaces);
          else
            pending.push_back(interfaces);
          pending.push_back(send(ref, "org.freedesktop.DBus.Properties", "GetAll", "org.a11y.atspi.Accessible"));
        }
        if (trie->listed) {
          ++extents;
          pending.push_back(send(ref, "org.a11y.atspi.Component", "GetExtents", nullptr, true));
          if (reply_calls_ && item) ask_reply_calls(ref, item->text, item->action, pending);
        }
        // One call names every child (both applications here answer it).
        if (!trie->children.empty() && !children_in_cache(*trie, ref))
          children_of.push_back({trie, ref, send(ref, "org.a11y.atspi.Accessible", "GetChildren")});
      }
      std::vector<At> next;
      // Children a list did not name (an application that manages its descendants answers none,
      // or only some), asked one by one, as the describe asks them.
      std::vector<std::pair<const PathTrie*, DBusPendingCall*>> by_index;
      for (auto& [parent, parent_ref, p] : children_of) {
        DBusMessage* reply = await(p);
        if (!reply) ++refused;
        std::vector<Ref> kids;
        if (reply) {
          DBusMessageIter top, list;
          dbus_message_iter_init(reply, &top);
          if (dbus_message_iter_get_arg_type(&top) == DBUS_TYPE_ARRAY) {
            dbus_message_iter_recurse(&top, &list);
            for (; dbus_message_iter_get_arg_type(&list) == DBUS_TYPE_STRUCT; dbus_message_iter_next(&list))
              kids.push_back(ref_at(&list));
          }
          dbus_message_unref(reply);
        }
        for (const auto& [index, sub] : parent->children)
          if (index < kids.size()) {
            next.push_back({&sub, kids[index]});
          } else {
            ++missing;
            by_index.emplace_back(&sub, send_index(parent_ref, index));
          }
      }
      for (auto& [sub, p] : by_index) {
        DBusMessage* reply = await(p);
        DBusMessageIter top;
        if (reply && dbus_message_iter_init(reply, &top) && dbus_message_iter_get_arg_type(&top) == DBUS_TYPE_STRUCT)
          next.push_back({sub, ref_at(&top)});
        else
          ++lost;
        if (reply) dbus_message_unref(reply);
      }
      for (auto& [ref, p] : interfaces_of) {
        bool text = false, action = false;
        if (DBusMessage* r = await(p)) {
          DBusMessageIter top, list;
          dbus_message_iter_init(r, &top);
          if (dbus_message_iter_get_arg_type(&top) == DBUS_TYPE_ARRAY) {
            dbus_message_iter_recurse(&top, &list);
            for (; dbus_message_iter_get_arg_type(&list) == DBUS_TYPE_STRING; dbus_message_iter_next(&list)) {
              const char* iface = nullptr;
              dbus_message_iter_get_basic(&list, &iface);
              text = text || std::string_view(iface ? iface : "") == "org.a11y.atspi.EditableText";
              action = action || std::string_view(iface ? iface : "") == "org.a11y.atspi.Action";
            }
          }
          dbus_message_unref(r);
        }
        ask_reply_calls(ref, text, action, carried);
      }
      for (auto* p : pending)
        if (DBusMessage* r = await(p)) dbus_message_unref(r);
      for (const auto& [trie, ref] : level) {
        if (trie->children.empty() || !children_in_cache(*trie, ref)) continue;
        const auto kids = cached_children(ref);
        for (const auto& [index, sub] : trie->children) next.push_back({&sub, (*kids)[index]});
      }
      level = std::move(next);
    }
    for (auto* p : carried)
      if (DBusMessage* r = await(p)) dbus_message_unref(r);
    return true;
  }

 private:
  struct Ref {
    std::string bus, path;
  };
  struct Item {
    std::string parent;
    std::int32_t index = 0, child_count = 0;
    bool text = false, action = false;  // it has editable text, actions
  };
  struct Cache {
    std::map<std::string, Item> items;
    std::map<std::string, std::vector<std::string>> children;  // by parent, in index order
    // Parents two of whose items claim the same index: the application keeps objects it has
    // replaced (Writer's document) beside their successors, so those children are asked for.
    std::set<std::string> doubtful;
  };

  DBusPendingCall* send(const Ref& ref, const char* iface, const char* method, const char* text = nullptr,
                        bool screen = false) {
    DBusMessage* m = dbus_message_new_method_call(ref.bus.c_str(), ref.path.c_str(), iface, method);
    if (text) dbus_message_append_args(m, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
    if (screen) {
      dbus_uint32_t coords = 0;
      dbus_message_append_args(m, DBUS_TYPE_UINT32, &coords, DBUS_TYPE_INVALID);
    }
    DBusPendingCall* p = nullptr;
    if (!dbus_connection_send_with_reply(bus_, m, &p, 5000)) p = nullptr;
    dbus_message_unref(m);
    return p;
  }

  // The text of an object with editable text, the actions of one with actions.
  void ask_reply_calls(const Ref& ref, bool text, bool action, std::vector<DBusPendingCall*>& into) {
    if (text) {
      ++texts;
      into.push_back(send_text(ref));
    }
    if (action) {
      ++actions;
      into.push_back(send(ref, "org.a11y.atspi.Action", "GetActions"));
    }
  }

  DBusPendingCall* send_index(const Ref& ref, std::uint64_t index) {
    DBusMessage* m =
        dbus_message_new_method_call(ref.bus.c_str(), ref.path.c_str(), "org.a11y.atspi.Accessible", "GetChildAtIndex");
    const auto at = static_cast<dbus_int32_t>(index);
    dbus_message_append_args(m, DBUS_TYPE_INT32, &at, DBUS_TYPE_INVALID);
    DBusPendingCall* p = nullptr;
    if (!dbus_connection_send_with_reply(bus_, m, &p, 5000)) p = nullptr;
    dbus_message_unref(m);
    return p;
  }

  DBusPendingCall* send_text(const Ref& ref) {
    DBusMessage* m = dbus_message_new_method_call(ref.bus.c_str(), ref.path.c_str(), "org.a11y.atspi.Text", "GetText");
    dbus_int32_t from = 0, to = -1;
    dbus_message_append_args(m, DBUS_TYPE_INT32, &from, DBUS_TYPE_INT32, &to, DBUS_TYPE_INVALID);
    DBusPendingCall* p = nullptr;
    if (!dbus_connection_send_with_reply(bus_, m, &p, 5000)) p = nullptr;
    dbus_message_unref(m);
    return p;
  }

  static DBusMessage* await(DBusPendingCall* p) {
    if (!p) return nullptr;
    dbus_pending_call_block(p);
    DBusMessage* r = dbus_pending_call_steal_reply(p);
    dbus_pending_call_unref(p);
    if (r && dbus_message_get_type(r) == DBUS_MESSAGE_TYPE_ERROR) {
      dbus_message_unref(r);
      return nullptr;
    }
    return r;
  }

  static Ref ref_at(DBusMessageIter* at) {
    DBusMessageIter ref;
    dbus_message_iter_recurse(at, &ref);
    const char *name = nullptr, *path = nullptr;
    dbus_message_iter_get_basic(&ref, &name);
    dbus_message_iter_next(&ref);
    dbus_message_iter_get_basic(&ref, &path);
    return {name ? name : "", path ? path : ""};
  }

  // One call of the cache interface of `bus`; a bus name without one keeps an empty cache.
  bool load_cache(const std::string& bus) {
    auto& cache = caches_[bus];
    DBusMessage* reply = await(send({bus, "/org/a11y/atspi/cache"}, "org.a11y.atspi.Cache", "GetItems"));
    if (!reply) return false;
    DBusMessageIter top, items;
    dbus_message_iter_init(reply, &top);
    if (dbus_message_iter_get_arg_type(&top) == DBUS_TYPE_ARRAY) {
      dbus_message_iter_recurse(&top, &items);
      while (dbus_message_iter_get_arg_type(&items) == DBUS_TYPE_STRUCT) {
        // ((so) object, (so) application, (so) parent, index, child count, interfaces, name, role,
        // description, states)
        DBusMessageIter item;
        dbus_message_iter_recurse(&items, &item);
        const Ref object = ref_at(&item);
        dbus_message_iter_next(&item);
        dbus_message_iter_next(&item);
        const Ref parent = ref_at(&item);
        dbus_message_iter_next(&item);
        Item row{parent.path};
        dbus_message_iter_get_basic(&item, &row.index);
        dbus_message_iter_next(&item);
        dbus_message_iter_get_basic(&item, &row.child_count);
        dbus_message_iter_next(&item);
        DBusMessageIter ifaces;
        dbus_message_iter_recurse(&item, &ifaces);
        for (; dbus_message_iter_get_arg_type(&ifaces) == DBUS_TYPE_STRING; dbus_message_iter_next(&ifaces)) {
          const char* iface = nullptr;
          dbus_message_iter_get_basic(&ifaces, &iface);
          const std::string_view name = iface ? iface : "";
          row.text = row.text || name == "org.a11y.atspi.EditableText";
          row.action = row.action || name == "org.a11y.atspi.Action";
        }
        cache.items[object.path] = row;
        dbus_message_iter_next(&items);
      }
    }
    dbus_message_unref(reply);
    for (const auto& [path, row] : cache.items) {
      auto& list = cache.children[row.parent];
      if (row.index >= 0 && static_cast<std::size_t>(row.index) >= list.size()) list.resize(row.index + 1);
      if (row.index < 0) continue;
      if (!list[row.index].empty() && list[row.index] != path) cache.doubtful.insert(row.parent);
      list[row.index] = path;
    }
    return true;
  }

  const Item* find_item(const Ref& ref) const {
    const auto c = caches_.find(ref.bus);
    if (c == caches_.end()) return nullptr;
    const auto it = c->second.items.find(ref.path);
    return it == c->second.items.end() ? nullptr : &it->second;
  }

  // Whether the cache holds every child of `ref` the describe went into. A cached list too short
  // for the describe's paths is out of date (Writer replaces objects the cache still lists): those
  // children are asked for, as the describe asked for them.
  bool children_in_cache(const PathTrie& trie, const Ref& ref) const {
    if (!find_item(ref)) return false;
    const auto kids = cached_children(ref);
    return kids && (trie.children.empty() || trie.children.rbegin()->first < kids->size());
  }

  // The children of a cached object when the cache holds every one of them.
  std::optional<std::vector<Ref>> cached_children(const Ref& ref) const {
    const auto c = caches_.find(ref.bus);
    if (c == caches_.end()) return std::nullopt;
    if (c->second.doubtful.count(ref.path)) return std::nullopt;
    const auto it = c->second.children.find(ref.path);
    const Item* item = find_item(ref);
    const std::size_t expected = item ? static_cast<std::size_t>(std::max(item->child_count, 0)) : 0;
    if (it == c->second.children.end()) {
      if (item && expected == 0) return std::vector<Ref>{};
      return std::nullopt;
    }
    if (item && it->second.size() != expected) return std::nullopt;
    std::vector<Ref> out;
    for (const auto& p : it->second) {
      if (p.empty()) return std::nullopt;
      out.push_back({ref.bus, p});
    }
    return out;
  }

  DBusConnection* bus_;
  std::string root_name_;
  PathTrie trie_;
  std::map<std::uint64_t, std::uint64_t> frames_;
  bool reply_calls_;
  std::map<std::string, Cache> caches_;
};

AtspiAccessible* atspi_app_of(std::int64_t pid) {
  AtspiAccessible* desktop = atspi_get_desktop(0);
  AtspiAccessible* app = nullptr;
  GError* err = nullptr;
  for (gint i = 0; i < atspi_accessible_get_child_count(desktop, &err) && !app; ++i) {
    AtspiAccessible* c = atspi_accessible_get_child_at_index(desktop, i, &err);
    if (c && atspi_accessible_get_process_id(c, &err) == static_cast<guint>(pid))
      app = c;
    else if (c)
      g_object_unref(c);
    g_clear_error(&err);
  }
  g_object_unref(desktop);
  return app;
}

// User and system CPU time a process has used so far, in milliseconds.
double process_cpu_ms(std::int64_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(f, stat);
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  double ticks = 0;
  // utime and stime are the 12th and 13th fields after the command's name.
  for (int i = 0; i < 13 && fields >> field; ++i)
    if (i >= 11) ticks += std::atof(field.c_str());
  return ticks * 1000.0 / double(::sysconf(_SC_CLK_TCK));
}

std::size_t count_in(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

void measure_beside_floor(const char* title, RawHost& host, RawHost& program, const std::string& args,
                          const std::string& process_name, std::size_t at_least, std::chrono::seconds settle);

// One application started here, described through the command host (in process, and through the
// windowed program's reader child as the program reads) beside the floor, alternately. With
// `then`, the application is measured again after it (a browser reloading its page: the page is
// then one the browser's own list of the objects it holds does not take in), as the row `then_title`.
void describe_beside_floor(const char* title, const std::string& app_name, std::vector<std::string> argv,
                           const std::string& process_name, std::size_t at_least, std::chrono::seconds settle,
                           const std::function<void()>& then = {}, const char* then_title = nullptr) {
  if (!std::filesystem::exists(argv[0])) {
    std::fprintf(stderr, "%s is not installed; %s left out\n", argv[0].c_str(), title);
    return;
  }
  // CORVU_BENCH_ONLY: only the applications whose title holds this text.
  if (const char* only = std::getenv("CORVU_BENCH_ONLY");
      only && std::string_view(title).find(only) == std::string_view::npos)
    return;
  auto* launched = g_desktop->launch(argv, false);
  if (!launched) {
    std::fprintf(stderr, "%s did not start\n", title);
    return;
  }
  // Ended on every way out, so a row that fails leaves no application behind for the next.
  struct StopAtEnd {
    decltype(launched) app;
    ~StopAtEnd() { app->stop(); }
  } stop_at_end{launched};
  RawHost host, program;
  if (!host.start(CORVU_HOST_BINARY) || !program.start(CORVU_HOST_BINARY, {"--program-reader"})) {
    std::fprintf(stderr, "corvu-host did not start\n");
    return;
  }
  const std::string args = "{\"app\":\"" + app_name + "\",\"maxElements\":2000}";
  auto measure = [&](const char* row) {
    measure_beside_floor(row, host, program, args, process_name, at_least, settle);
  };
  measure(title);
  if (then) {
    then();
    measure(then_title);
  }
}

void measure_beside_floor(const char* title, RawHost& host, RawHost& program, const std::string& args,
                          const std::string& process_name, std::size_t at_least, std::chrono::seconds settle) {
  // Ready when four describes a second apart list as many elements, and at least `at_least` (the
  // application has drawn; Gecko puts the page on the bus a while after the first read asks).
  std::string described;
  std::size_t last = 0;
  int same = 0;
  const auto deadline = std::chrono::steady_clock::now() + settle;
  while (std::chrono::steady_clock::now() < deadline && same < 3) {
    described = host.call("local_describe_screen", args);
    const std::size_t n = count_in(described, "\"locator\"");
    same = n >= at_least && n == last ? same + 1 : 0;
    last = n;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  if (!described.starts_with("{\"id\":") || described.find("\"ok\"") == std::string::npos) {
    std::fprintf(stderr, "%s: the describe failed: %.300s\n", title, described.c_str());
    return;
  }
  // The newest process of that name on this bench's display: other desktops on the machine may
  // run the same application.
  std::int64_t pid = 0;
  std::istringstream pids(output_of_command("pgrep -x " + process_name));
  for (std::int64_t p = 0; pids >> p;) {
    std::ifstream environ_file("/proc/" + std::to_string(p) + "/environ");
    std::string entry;
    while (std::getline(environ_file, entry, '\0'))
      if (entry == "DISPLAY=" + g_desktop->display()) pid = std::max(pid, p);
  }
  const std::string pid_text = std::to_string(pid);
  AtspiAccessible* app = pid > 0 ? atspi_app_of(pid) : nullptr;
  if (!app) {
    std::fprintf(stderr, "%s: the application is not on the accessibility bus (pid %s)\n", title, pid_text.c_str());
    return;
  }
  // The tree the describe read, and which of the application's children its windows are (by name).
  PathTrie trie;
  std::map<std::uint64_t, std::uint64_t> frames;
  std::uint64_t node_count = 0;
  bool truncated = false;
  {
    const Json reply = Json::parse(described, nullptr, false);
    const Json& snapshot = reply["ok"]["displays"][0]["apps"][0]["snapshot"];
    node_count = snapshot.value("node_count", std::uint64_t{0});
    truncated = snapshot.value("truncated", false);
    for (const auto& e : snapshot.value("elements", Json::array())) {
      collect_paths(e, trie);
      GError* err = nullptr;
      const gint n = atspi_accessible_get_child_count(app, &err);
      g_clear_error(&err);
      for (const auto& w : e.value("children", Json::array())) {
        const std::string locator = w.value("locator", std::string());
        const std::uint64_t window = std::strtoull(locator.substr(locator.rfind('\t') + 1).c_str(), nullptr, 10);
        for (gint k = 0; k < n && !frames.count(window); ++k) {
          AtspiAccessible* c = atspi_accessible_get_child_at_index(app, k, &err);
          g_clear_error(&err);
          if (!c) continue;
          gchar* name = atspi_accessible_get_name(c, &err);
          g_clear_error(&err);
          if (name && w.value("name", Json()).is_string() && w["name"].get<std::string>() == name) frames[window] = k;
          g_free(name);
          g_object_unref(c);
        }
      }
    }
  }
  const std::size_t trie_size = trie.size();
  TreeFloor tree_floor(app, trie, frames, false);
  TreeFloor reply_floor(app, std::move(trie), std::move(frames), true);
  if (!tree_floor.run() || !reply_floor.run()) {
    std::fprintf(stderr, "%s: the floor could not read the application's tree\n", title);
    g_object_unref(app);
    return;
  }
  const std::size_t listed = count_in(described, "\"locator\"");
  // The objects the describe reached (its windows' subtrees: the application's root left out); a
  // tree that changed between the describe and the floor's read (Writer makes its document's
  // objects afresh) shows as a smaller count here.
  const std::size_t reached = trie_size - 1;
  std::printf(
      "\n%s: the describe lists %zu elements (node_count %llu%s) of %zu objects it reached; the floor reads "
      "%zu of them (%zu from the cache, %zu asked for one by one), with the extents of the %zu listed; the "
      "floor with the reply's calls asks besides %zu texts and %zu lists of actions\n",
      title, listed, static_cast<unsigned long long>(node_count), truncated ? ", truncated" : "", reached,
      tree_floor.cached + tree_floor.fetched, tree_floor.cached, tree_floor.fetched, tree_floor.extents,
      reply_floor.texts, reply_floor.actions);
  if (tree_floor.refused || tree_floor.missing)
    std::printf(
        "  %zu lists of children refused and %zu children missing from the lists, asked one by one (%zu of "
        "them not answered)\n",
        tree_floor.refused, tree_floor.missing, tree_floor.lost);
  // The application's own time on each contender's calls: where it is the larger part of a
  // contender's time, fewer calls (not a cheaper client) is what would bring that contender down.
  std::vector<double> app_cpu(4, 0.0);
  auto charged = [&](std::size_t i, std::function<bool()> run) {
    return [&app_cpu, i, run = std::move(run), pid] {
      const double before = process_cpu_ms(pid);
      const bool ok = run();
      app_cpu[i] += process_cpu_ms(pid) - before;
      return ok;
    };
  };
  std::vector<Contender> cs;
  cs.push_back({"local_describe_screen through corvu-host", charged(0, [&] {
                  return host.call("local_describe_screen", args).find("\"ok\"") != std::string::npos;
                })});
  cs.push_back({"the same through the program's reader child", charged(1, [&] {
                  return program.call("local_describe_screen", args).find("\"ok\"") != std::string::npos;
                })});
  cs.push_back({"cached items + pipelined reads of the rest", charged(2, [&] { return tree_floor.run(); })});
  cs.push_back({"the same + the texts and actions of the reply", charged(3, [&] { return reply_floor.run(); })});
  alternate(cs, 9);
  print_side_by_side(title, cs, "<= 1.2x the floor");
  const double floor = cs[2].ms.empty() ? 0 : median(cs[2].ms);
  if (floor > 0 && !cs[1].ms.empty())
    std::printf("  the program's reader child / floor %6.2fx\n", median(cs[1].ms) / floor);
  // What the reader itself adds, beyond the calls the reply cannot do without.
  if (!cs[3].ms.empty() && !cs[0].ms.empty())
    std::printf("  corvu-host / floor with the reply's calls %6.2fx\n", median(cs[0].ms) / median(cs[3].ms));
  std::printf("  the application's own CPU per round:");
  for (std::size_t i = 0; i < cs.size(); ++i)
    if (!cs[i].ms.empty()) std::printf("%s %.1f ms", i ? "," : "", app_cpu[i] / double(cs[i].ms.size()));
  std::printf(" (in the order above)\n");
  g_object_unref(app);
}

void real_applications() {
  if (std::string(CORVU_HOST_BINARY).empty()) return;
  std::printf("\nLoad average at the start of the applications' describes: %s\n", load_average().c_str());
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("corvu-perception-apps-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir / "profile");
  if (::geteuid() == 0 && g_isolated) {
    // A long local page: sections of headings, paragraphs with links, and lists.
    std::ofstream page(dir / "long.html");
    page << "<!doctype html><html><head><title>Long page</title></head><body>";
    for (int i = 0; i < 180; ++i)
      page << "<h2>Section " << i << "</h2><p>Paragraph " << i << " with <a href=\"#s" << i << "\">a link</a> and "
           << "<b>bold</b> words.</p><ul><li>One</li><li>Two</li></ul>";
    page << "</body></html>";
    page.close();
    std::ofstream(dir / "profile" / "user.js")
        << "user_pref(\"browser.shell.checkDefaultBrowser\", false);\n"
           "user_pref(\"browser.aboutwelcome.enabled\", false);\n"
           "user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);\n"
           "user_pref(\"toolkit.telemetry.reportingpolicy.firstRun\", false);\n"
           "user_pref(\"browser.startup.homepage_override.mstone\", \"ignore\");\n"
           "user_pref(\"app.update.auto\", false);\n";
    ::setenv("GNOME_ACCESSIBILITY", "1", 1);
    describe_beside_floor(
        "Firefox ESR, a long local page", "Firefox ESR",
        {"/usr/bin/firefox-esr", "--no-remote", "--new-instance", "--profile", (dir / "profile").string(),
         "file://" + (dir / "long.html").string()},
        "firefox-esr", 500, std::chrono::seconds(90),
        [] { (void)std::system("/usr/bin/xdotool key F5 >/dev/null 2>&1"); }, "Firefox ESR, the same page reloaded");
  } else {
    std::fprintf(stderr, "Firefox runs here only in a network namespace of its own (needs root); left out\n");
  }
  {
    // A document that fills the window: a table of many short cells.
    std::ofstream doc(dir / "report.html");
    doc << "<html><body><h1>Report</h1><table border=1>";
    for (int r = 0; r < 60; ++r) {
      doc << "<tr>";
      for (int c = 0; c < 8; ++c) doc << "<td>r" << r << "c" << c << "</td>";
      doc << "</tr>";
    }
    doc << "</table></body></html>";
    doc.close();
    describe_beside_floor("LibreOffice Writer, a document", "LibreOffice Writer",
                          {"/usr/bin/env", "SAL_USE_VCLPLUGIN=gtk3", "HOME=" + dir.string(), "/usr/bin/lowriter",
                           "--norestore", "--nologo", "--writer", (dir / "report.html").string()},
                          "soffice.bin", 300, std::chrono::seconds(90));
  }
  std::filesystem::remove_all(dir);
  std::printf("\nLoad average at the end of the applications' describes: %s\n", load_average().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // A browser's describe is measured only where it reaches no network: in a namespace of this
  // process's own, made before the desktop so the display and the buses live in it too.
  if (::geteuid() == 0 && ::unshare(CLONE_NEWNET) == 0) {
    g_isolated = true;
    (void)std::system("/usr/sbin/ip link set lo up 2>/dev/null");
  }
  g_desktop = new corvu::testing::DesktopSession("1920x1080x24");
  if (!g_desktop->ready()) {
    std::fprintf(stderr, "no desktop: %s\n", g_desktop->error().c_str());
    return 1;
  }
  g_seen = {corvu::windowing::make_x11_screen(), corvu::accessibility::make_atspi_accessibility()};
  auto* tree = g_desktop->launch({"/usr/bin/python3", corvu::testing::DesktopSession::fixture_app(), "many",
                                  std::to_string(kFixtureNodes), "--geometry", "900x700+0+0"});
  if (!tree) {
    std::fprintf(stderr, "the fixture application did not start\n");
    return 1;
  }
  g_tree_pid = tree->pid();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& t = reporter.times;
  auto ratio = [&](const char* what, const char* ours, const char* floor, const char* goal) {
    double a = find(t, ours), b = find(t, floor);
    if (a > 0 && b > 0) std::printf("%-48s %6.2fx  (goal %s)\n", what, a / b, goal);
  };
  std::printf("\nRatios to the floors measured in this run:\n");
  ratio("capture 1920x1080 / bare XShm read", "BM_Capture1920", "BM_Floor_BareXShm1920", "<= 1.5x");
  ratio("capture 1920x1080 / import -window root", "BM_Capture1920", "BM_Floor_ImportWindowRoot", "well below 1x");
  ratio("capture + PNG / XShm + libpng level 1", "BM_CaptureAndPng1920", "BM_Floor_XShmAndLibpngLevel1", "<= 1.3x");
  if (g_libpng_default_size)
    std::printf("%-48s %6.2fx  (goal <= 1.15x)\n", "PNG size / libpng default size",
                double(g_our_png_size) / double(g_libpng_default_size));
  ratio("PNG of a busy picture / libpng level 1", "BM_PngBusy1920", "BM_Floor_LibpngLevel1Busy1920",
        "<= 1.3x, as capture + PNG");
  ratio("downscale 3840x2160 / vectorised read pass", "BM_Downscale3840", "BM_Floor_OneReadPass3840", "<= 3x");
  ratio("snapshot of 1000 nodes / bare libatspi walk", "BM_Snapshot1000Nodes", "BM_Floor_BareAtspiWalk1000Nodes",
        "<= 1.5x");
  ratio("secure-input test of 1000 nodes / bare libatspi walk", "BM_SecureInputTest1000Nodes",
        "BM_Floor_BareAtspiWalk1000Nodes", "<= 0.5x");
  if (g_snapshot_trips > 0 && g_bare_trips > 0)
    std::printf("%-48s %6.2f  (bare walk %.2f)\n", "D-Bus round trips per fixture button, snapshot", g_snapshot_trips,
                g_bare_trips);
  if (std::getenv("CORVU_BENCH_NO_SIDE_BY_SIDE") == nullptr) side_by_side(g_desktop->display());
  if (std::getenv("CORVU_BENCH_NO_APPS") == nullptr) real_applications();
  tree->stop();
  delete g_desktop;
  return 0;
}
