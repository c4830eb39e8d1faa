#pragma once
// Process identity, as the windowing facility gives it: the file a process runs, whether it is
// this program, the stem an application is known by, and the SHA-256 code identity of a file or
// of what a process runs (Linux executables carry no publisher signature). Read from /proc and
// the files themselves, so every backend of the facility answers alike. Any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "common/sha256.h"

namespace corvu::windowing {

// The file that identifies what process `pid` runs, read from /proc: its executable, without the
// " (deleted)" the kernel adds once an update replaced the file; for a known interpreter (python,
// perl, ruby, node, java, the shells, ...) the script or jar it runs, when one is named on its
// command line. None when the process cannot be read.
std::optional<std::string> running_program_path(std::uint32_t pid);
// The arguments process `pid` was started with, from /proc; empty when it cannot be read.
std::vector<std::string> command_line(std::uint32_t pid);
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

}  // namespace corvu::windowing
