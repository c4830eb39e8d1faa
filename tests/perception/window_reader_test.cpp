// Reading other applications from a program that has a GTK window of its own, as the program
// does: the toolkit's accessibility bridge is on the bus and the GTK main loop runs on the main
// thread while the reads run on a worker. The GTK fixture application shows a file dialog's look
// with thousands of rows. Skipped without Xvfb, openbox, python3 or the accessibility bus.
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "perception/describe.h"
#include "perception/desktop_session.h"
#include "perception/windows.h"
#include "platform/accessibility/accessibility.h"
#include "platform/accessibility/atspi/reader_process.h"
#include "platform/windowing/x11/x11_screen.h"

namespace corvu::perception {
namespace {

using testing::DesktopSession;

DesktopSession* g_desktop = nullptr;
GtkWidget* g_own_window = nullptr;

class WindowReader : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (::access("/usr/bin/python3", X_OK) != 0) return;
    g_desktop = new DesktopSession("1280x800x24");
    if (!g_desktop->ready() || !gtk_init_check(nullptr, nullptr)) return;
    // A window of this process, so its bridge shares the bus connection as the program's does.
    g_own_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(g_own_window), "Reader's own window");
    gtk_container_add(GTK_CONTAINER(g_own_window), gtk_button_new_with_label("Own button"));
    gtk_widget_show_all(g_own_window);
  }
  static void TearDownTestSuite() {
    if (g_own_window) gtk_widget_destroy(g_own_window);
    g_own_window = nullptr;
    delete g_desktop;
    g_desktop = nullptr;
  }
  void SetUp() override {
    if (!g_desktop || (!g_desktop->ready() && g_desktop->missing_tool()))
      GTEST_SKIP() << (g_desktop ? g_desktop->error() : "python3 is missing");
    ASSERT_TRUE(g_desktop->ready()) << g_desktop->error();
    ASSERT_TRUE(g_own_window) << "GTK could not open the display";
    static auto reader = accessibility::make_atspi_reader_accessibility({"/proc/self/exe", accessibility::kReaderFlag});
    desktop_ = {windowing::make_x11_screen(), reader};
  }
  Desktop desktop_;
  // Runs `work` on a worker while this thread runs the GTK main loop, as the program's window does.
  template <class F>
  static void beside_the_main_loop(F work) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
      work();
      done = true;
      g_main_context_wakeup(nullptr);
    });
    while (!done) g_main_context_iteration(nullptr, TRUE);
    worker.join();
  }
  // Whether the window of `pid` shows within 10 s; when it does not, what the screen listed.
  ::testing::AssertionResult wait_for_window(pid_t pid) const {
    for (int i = 0; i < 200; ++i) {
      for (const auto& w : list_windows(desktop_))
        if (w.pid == pid && w.bounds) return ::testing::AssertionSuccess();
      beside_the_main_loop([] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
    }
    auto failure = ::testing::AssertionFailure() << "no window of " << pid << " shows; the screen has:";
    for (const auto& f : desktop_.screen->windows())
      failure << " [" << f.id << " pid " << f.pid << " '" << f.title << "' viewable " << f.viewable << " frame "
              << (f.frame ? std::to_string(f.frame->width) + "x" + std::to_string(f.frame->height) : "none") << "]";
    return failure;
  }
};

// Each read answers within a call's bus time-out (two seconds, which a read that raced the main
// loop waited out call after call), finds the entry above the list and the list's first rows,
// and the window stays up through all of them.
TEST_F(WindowReader, AFileListOfThousandsOfRowsReadsQuicklyBesideTheMainLoop) {
  auto* app = g_desktop->launch({"/usr/bin/python3", DesktopSession::fixture_app(), "files", "6000", "--title",
                                 "Save As", "--geometry", "900x700+300+50"});
  ASSERT_TRUE(app);
  ASSERT_TRUE(wait_for_window(app->pid()));
  struct Read {
    long ms = 0;
    bool name_found = false;
    bool row_found = false;
    std::string error;
  };
  std::vector<Read> reads(6);
  beside_the_main_loop([&] {
    for (std::size_t i = 0; i < reads.size(); ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      auto hits = find_on_screen_blocking(desktop_, i % 2 ? "file-00001" : "name", std::nullopt, std::nullopt);
      reads[i].ms = static_cast<long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
      if (!hits) {
        reads[i].error = hits.error().message;
        continue;
      }
      for (const auto& h : *hits) {
        if (h.element.role == "Edit" && h.element.name == "Name") reads[i].name_found = true;
        if (h.element.name == "file-00001") reads[i].row_found = true;
      }
    }
  });
  for (std::size_t i = 0; i < reads.size(); ++i) {
    EXPECT_TRUE(reads[i].error.empty()) << "read " << i << ": " << reads[i].error;
    EXPECT_LT(reads[i].ms, 1900) << "read " << i;
    if (i % 2)
      EXPECT_TRUE(reads[i].row_found) << "read " << i;
    else
      EXPECT_TRUE(reads[i].name_found) << "read " << i;
  }
  app->stop();
}

// The reader ends (killed, or crashed on an application): the next read starts a new one and
// answers as before.
TEST_F(WindowReader, AReaderThatEndedIsStartedAgainForTheNextRead) {
  auto* app = g_desktop->launch({"/usr/bin/python3", DesktopSession::fixture_app(), "controls", "--title",
                                 "Perception Fixture", "--geometry", "480x360+40+420"});
  ASSERT_TRUE(app);
  ASSERT_TRUE(wait_for_window(app->pid()));
  auto find_ok = [this] {
    Result<std::vector<ScreenMatch>> hits = Error("not read");
    beside_the_main_loop([&] { hits = find_on_screen_blocking(desktop_, "ok", std::nullopt, std::nullopt); });
    return hits.ok() && !hits->empty();
  };
  // A window that just showed may not be on the bus yet.
  bool first = false;
  for (int i = 0; i < 40 && !first; ++i) {
    first = find_ok();
    if (!first) beside_the_main_loop([] { std::this_thread::sleep_for(std::chrono::milliseconds(250)); });
  }
  ASSERT_TRUE(first);
  const auto readers = [] {
    std::vector<pid_t> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::ifstream comm(entry.path() / "comm"), stat(entry.path() / "stat");
      std::string name, line;
      if (!std::getline(comm, name) || name != "corvu-ax-reader" || !std::getline(stat, line)) continue;
      const auto fields = line.substr(line.rfind(')') + 2);
      if (std::stoi(fields.substr(2)) == ::getpid()) out.push_back(std::stoi(entry.path().filename().string()));
    }
    return out;
  };
  const auto before = readers();
  ASSERT_EQ(before.size(), 1u);
  ::kill(before[0], SIGKILL);
  EXPECT_TRUE(find_ok());
  const auto after = readers();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NE(after[0], before[0]);
  app->stop();
}

}  // namespace
}  // namespace corvu::perception

int main(int argc, char** argv) {
  corvu::accessibility::serve_reader_if_asked(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
