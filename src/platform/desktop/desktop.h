#pragma once
// The desktop as the permission layer, the screen perception and the desktop actions see it:
// top-level windows with their owning process, the foreground window, the executable of a
// process and the code identity of an executable.
//
// Backends: x11/ (EWMH properties on the X server, /proc/<pid>/exe, SHA-256 of the file),
// wayland/ (the window list of the session's screen road, the same process and identity reads) and
// fixture/ (an in-memory desktop whose windows, processes and publishers tests set and change).
// Every method may be called from any thread.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "common/sha256.h"

namespace corvu::desktop {

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Rect&) const = default;
};

struct WindowInfo {
  std::uint64_t id = 0;   // the window system's handle
  std::uint32_t pid = 0;  // owning process; 0 when the window does not say
  std::string title;      // UTF-8; empty when untitled
  Rect geometry;          // root coordinates of the client area
  int stacking = 0;       // 0 = front-most, increasing towards the back
  bool foreground = false;
  bool visible = true;  // mapped and not minimised
  bool operator==(const WindowInfo&) const = default;
};

class Desktop {
 public:
  virtual ~Desktop() = default;

  // Managed top-level windows, front-most first. On a failure part-way the windows read so far;
  // an error only when no window list can be obtained at all (no display, no window manager).
  virtual Result<std::vector<WindowInfo>> list_windows() = 0;
  // The active window's id, when the window manager names one.
  virtual std::optional<std::uint64_t> foreground_window() = 0;
  // The full path of the process's executable, or none when it cannot be read.
  virtual std::optional<std::string> process_image_path(std::uint32_t pid) = 0;
  // "publisher:<name>" where a trusted publisher is known, else "sha256:" + 64 lower-case hex
  // digits of the whole file. Error (the system's description) when the file cannot be read.
  virtual Result<std::string> code_identity(const std::filesystem::path& executable) = 0;
  // The code identity of what process `pid` runs, whose image is `image`. A backend that can
  // read the running code itself overrides this, so a program replaced on disk while it runs
  // is still identified by what it runs.
  virtual Result<std::string> running_code_identity(std::uint32_t pid, const std::filesystem::path& image) {
    (void)pid;
    return code_identity(image);
  }
};

// The process-wide desktop: the one installed, else the system backend of the platform record
// (app::use_platform), else a desktop that answers "No desktop is available in this build." to
// every question.
std::shared_ptr<Desktop> current();
// Installs `desktop` as the process-wide one (tests, the command host); null restores the
// system backend.
void install(std::shared_ptr<Desktop> desktop);
// The system backend, from the platform record.
void set_system_desktop(std::shared_ptr<Desktop> desktop);
// The system backend (x11/, target corvu_platform_desktop_x11): X11 for windows, /proc for
// processes, SHA-256 for identity.
std::shared_ptr<Desktop> make_system_desktop();

// The file that identifies what process `pid` runs, read from /proc: its executable, without the
// " (deleted)" the kernel adds once an update replaced the file; for a known interpreter (python,
// perl, ruby, node, java, the shells, ...) the script or jar it runs, when one is named on its
// command line. None when the process cannot be read.
std::optional<std::string> running_program_path(std::uint32_t pid);
// Whether process `pid` runs this program: the same executable file, or a copy of it with the
// same digest (another installation of the same build), or one of the images added below. Not a
// question of names.
bool runs_own_program(std::uint32_t pid);
// Another executable that is this program, for a process of the program that runs a different
// file than its window's (the command host beside the windowed program): its windows are then
// the program's own too, never read and masked in every capture.
void add_own_program_image(std::string path);
// Whether `path` names a known interpreter's executable ("/usr/bin/python3.11").
bool is_interpreter(std::string_view path);
// The stem of an application's identifier, from the file that identifies it: the file name
// without a final ".exe" and without a script's extension (".py", ".pl", ".rb", ".js", ".jar",
// ".sh"): "/usr/bin/gedit" gives "gedit", "/opt/ledger/Ledger-Pad.py" gives "Ledger-Pad". The
// identifier is its lower-case form.
std::string program_stem(std::string_view path);

// "sha256:" + the digest of the file's whole content; the system's description on failure.
Result<std::string> file_sha256_identity(const std::filesystem::path& file);
// The identity of what process `pid` runs from `image`: the digest of the running code through
// /proc (so a program replaced on disk is still known by what it runs), or of the script file of
// an interpreted one; the file's digest when the process cannot be read.
Result<std::string> running_file_identity(std::uint32_t pid, const std::filesystem::path& image);
// Lower-case hexadecimal SHA-256 of `bytes`.
using corvu::sha256_hex;

}  // namespace corvu::desktop
