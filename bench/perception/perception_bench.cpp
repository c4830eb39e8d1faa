// Capture, PNG encoding, downscaling and the accessibility walk, each against a floor measured in
// the same run: a bare XShm read, XShm + libpng at level 1, a vectorised read pass over the
// source, and a bare libatspi walk of the same tree. Then, measured alternately round by round so
// a loaded machine weighs on both sides alike, the medians of: the screenshot action from request
// to reply through corvu-host beside `scrot`, `maim`, `import -window root` and ffmpeg's x11grab
// (each run as many times, its process start included), capture alone beside a bare XShm read,
// and the 4K downscale beside the read pass. Runs its own Xvfb + openbox + accessibility bus
// (tests/perception/desktop_session.h); prints the ratios and the load after the table.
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
#include <string>

#include "bench/alternate.h"
#include "bench/percentile.h"

#include "perception/ax_tree.h"
#include "perception/capture.h"
#include "perception/desktop_session.h"
#include "perception/downscale.h"
#include "perception/png_encoder.h"
#include "platform/accessibility/accessibility.h"
#include "platform/accessibility/atspi/atspi_accessibility.h"
#include "platform/process/process.h"
#include "platform/screen/screen.h"
#include "platform/screen/x11/x11_screen.h"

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
std::int64_t g_tree_pid = 0;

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
  for (auto _ : state) benchmark::DoNotOptimize(perception::capture_display(perception::Bounds{0, 0, 1920, 1080}));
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
    auto px = perception::capture_display(perception::Bounds{0, 0, 1920, 1080});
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
    auto snap = perception::uia_snapshot(g_tree_pid, 40, 5000);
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
  bool start(const std::string& binary) {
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
    std::string arg0 = binary, arg1 = "--no-setup";
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv, envp.data());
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
  std::string call(const std::string& cmd) {
    const std::string line = "{\"id\":" + std::to_string(++id_) + ",\"cmd\":\"" + cmd + "\",\"args\":{}}\n";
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
                    return perception::capture_display(perception::Bounds{0, 0, 1920, 1080}).ok();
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

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  g_desktop = new corvu::testing::DesktopSession("1920x1080x24");
  if (!g_desktop->ready()) {
    std::fprintf(stderr, "no desktop: %s\n", g_desktop->error().c_str());
    return 1;
  }
  // The real backends, as the program installs them at start.
  corvu::screen::set_system_screen(corvu::screen::make_x11_screen());
  corvu::accessibility::set_system_accessibility(corvu::accessibility::make_atspi_accessibility());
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
  if (g_snapshot_trips > 0 && g_bare_trips > 0)
    std::printf("%-48s %6.2f  (bare walk %.2f)\n", "D-Bus round trips per fixture button, snapshot", g_snapshot_trips,
                g_bare_trips);
  if (std::getenv("CORVU_BENCH_NO_SIDE_BY_SIDE") == nullptr) side_by_side(g_desktop->display());
  tree->stop();
  delete g_desktop;
  return 0;
}
