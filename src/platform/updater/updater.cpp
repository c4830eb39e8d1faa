/*
 * Finds, fetches, verifies and installs a newer build of the running program. A check goes through
 * the configured endpoints until one gives a final answer, and a 200 body passes through the
 * record parser to become a Release or nothing. The caller hands that Release to the download,
 * whose bytes must pass the signature test before the installer writes them to disk. Updater keeps
 * only its settings and fetcher, which its const methods leave alone, so the Release is all that
 * links a check to an install.
 */
#include "platform/updater/updater.h"
#include "common/os_error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/atomic_file.h"
#include "common/json.h"
#include "common/json_limits.h"
#include "config/app_config.h"
#include "diagnostics/log.h"

namespace corvu::updater {
namespace {

constexpr std::string_view kLogTarget = "corvu_os::updater";

// Used as the key looked up under "platforms", so the spelling must match the release record
// exactly.
std::string_view build_target() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-unknown";
#endif
}

// A missing key and a value of another type both read as an empty string, so a caller that needs
// the field tests for empty.
std::string text_field(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Error sys_error(const std::string& what) { return Error{what + ": " + os_error_message(errno)}; }

}  // namespace

UpdaterSettings settings_from_config() {
  const auto& config = config::app_config();
  return UpdaterSettings{config.updater.endpoints, config.updater.pubkey, config.package.version.to_string(),
                         std::string(build_target())};
}

Result<std::optional<Release>> parse_release(std::string_view json, std::string_view current_version,
                                             std::string_view target) {
  const Error malformed{"The update server's answer is not a release record."};
  auto parsed = parse_json_limited(json);
  if (!parsed || !parsed->is_object()) return malformed;
  const Json& record = *parsed;
  Release release;
  release.version = text_field(record, "version");
  auto version = config::parse_semver(release.version);
  if (!version) return malformed;
  auto current = config::parse_semver(current_version);
  if (!current) return Error{"The running version \"" + std::string(current_version) + "\" is not a version."};
  // An equal or older release is a success holding nothing: 2.0.13 offered to 2.0.13 ends here.
  // The platforms are read only afterwards, so a record without a package for this target is an
  // error only when it is newer.
  if (*version <= *current) return std::optional<Release>{};
  release.notes = text_field(record, "notes");
  release.date = text_field(record, "pub_date");
  auto platforms = record.find("platforms");
  if (platforms == record.end() || !platforms->is_object()) return malformed;
  auto entry = platforms->find(std::string(target));
  if (entry == platforms->end() || !entry->is_object())
    return Error{"The release " + release.version + " has no package for " + std::string(target) + "."};
  release.url = text_field(*entry, "url");
  release.signature = text_field(*entry, "signature");
  if (release.signature.empty()) return malformed;
  if (!release.url.starts_with("https://")) return Error{"The release's package is not offered over https."};
  return std::optional<Release>{std::move(release)};
}

Result<void> install_package(std::string_view package, const std::filesystem::path& program) {
  // A signed package that is not a program for this system would leave nothing to start.
  if (!package.starts_with("\x7F"
                           "ELF"))
    return Error{"The update package is not a program for this system."};
  // The temporary file shares the program's folder because rename cannot cross file systems. For
  // "/opt/app/corvu" the template is "/opt/app/.corvu.update-XXXXXX".
  const std::filesystem::path folder = program.parent_path();
  std::string name = ".";  // appended piecewise: GCC 12 misreports `"." + string` under -O3 -Wrestrict
  name += program.filename().string();
  name += ".update-XXXXXX";
  std::string temp = (folder / name).string();
  // mkstemp writes the chosen name over the X's in `temp`, so the later unlink and rename use the
  // real file name.
  int fd = mkstemp(temp.data());
  if (fd < 0) return sys_error("The update could not be written");
  auto fail = [&](const std::string& what) {
    // The message is built first, since close and unlink may overwrite errno.
    Error e = sys_error(what);
    ::close(fd);
    ::unlink(temp.c_str());
    return e;
  };
  std::size_t done = 0;
  // A write may take fewer bytes than asked: if 6 of 10 are taken, the next call offers the 4 from
  // offset 6.
  while (done < package.size()) {
    ssize_t n = ::write(fd, package.data() + done, package.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("The update could not be written");
    done += static_cast<std::size_t>(n);
  }
  // mkstemp creates the file readable and writable by its owner only, so without this the new
  // program could not be started.
  if (::fchmod(fd, 0755) != 0) return fail("The update could not be made executable");
  // The content is flushed before the rename, so that after a power loss the program's name does
  // not lead to an incomplete file.
  if (::fsync(fd) != 0) return fail("The update could not be written");
  if (::close(fd) != 0) {
    ::unlink(temp.c_str());
    return sys_error("The update could not be written");
  }
  // Only the name moves to the new file. A process still running the old one keeps it, whereas
  // opening that file for writing would fail while it runs.
  if (::rename(temp.c_str(), program.c_str()) != 0) {
    Error e = sys_error("The update could not replace the program");
    ::unlink(temp.c_str());
    return e;
  }
  // The rename is durable once the folder is flushed; an update that may not survive a power loss
  // is not reported as installed.
  int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return sys_error("The update could not be written");
  const int synced = sync_folder(dir);
  ::close(dir);
  // `synced` is itself the error number, so the close in between cannot disturb the message.
  if (synced != 0) return Error{"The update could not be written: " + os_error_message(synced)};
  return ok();
}

Result<std::filesystem::path> current_program() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Error{"The program's own file could not be found: " + ec.message()};
  // After an earlier install in this run the link names the replaced file.
  std::string text = path.string();
  constexpr std::string_view kDeleted = " (deleted)";
  // "/opt/corvu (deleted)" becomes "/opt/corvu"; otherwise a second install would create a file
  // whose name ends in " (deleted)".
  if (text.ends_with(kDeleted)) text.resize(text.size() - kDeleted.size());
  return std::filesystem::path(text);
}

RequestHeaders check_headers_from(const Json& page_headers) {
  RequestHeaders out;
  if (!page_headers.is_object()) return out;
  auto lower = [](std::string_view s) {
    std::string l(s);
    for (char& c : l)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return l;
  };
  // Going through the permitted names on the outside gives each at most one header, in the order
  // of that list, whatever else the page passed.
  for (std::string_view name : kCheckHeaderNames) {
    for (auto it = page_headers.begin(); it != page_headers.end(); ++it) {
      // A matching name with a value that is not a string is passed over and the search goes on;
      // the first string ends it, even when its value is then refused.
      if (lower(it.key()) != lower(name) || !it->is_string()) continue;
      const auto& value = it->get_ref<const std::string&>();
      // Carriage return and line feed fall below 0x20, so a value cannot start a header line of
      // its own. Bytes from 0x80 up fail whether char is signed (negative) or unsigned (above
      // 0x7e).
      const bool printable = !value.empty() && value.size() <= kMaxCheckHeaderValue &&
                             std::all_of(value.begin(), value.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
      if (printable) out.emplace_back(std::string(name), value);
      break;
    }
  }
  return out;
}

Updater::Updater(UpdaterSettings settings, Fetcher fetch) : settings_(std::move(settings)), fetch_(std::move(fetch)) {}

Result<std::optional<Release>> Updater::check(const RequestHeaders& headers) const {
  if (settings_.endpoints.empty()) return Error{"No update endpoint is configured."};
  // Each pass that does not return replaces this, so the caller gets the last endpoint's failure
  // and the earlier ones are only logged.
  Error last{"The update check failed."};
  for (const auto& endpoint : settings_.endpoints) {
    auto response = fetch_(endpoint, kMaxReleaseBytes, headers);
    if (!response) {
      last = response.error();
      log::warn(kLogTarget, "[corvu-os] update check at {} failed: {}", endpoint, last.message);
      continue;
    }
    // 204 means there is no update, and it ends the search without asking the remaining endpoints.
    if (response->status == 204) return std::optional<Release>{};
    if (response->status != 200) {
      last = Error{"The update server answered with status " + std::to_string(response->status) + "."};
      log::warn(kLogTarget, "[corvu-os] update check at {} answered {}", endpoint, response->status);
      continue;
    }
    // The first 200 answer is final: a malformed record is returned as an error, and later
    // endpoints are not tried.
    return parse_release(response->body, settings_.current_version, settings_.target);
  }
  return last;
}

Result<std::string> Updater::download(const Release& release) const {
  // Tested again because a caller can pass a Release that did not come from parse_release.
  if (!release.url.starts_with("https://")) return Error{"The release's package is not offered over https."};
  CORVU_TRY(HttpResponse response, fetch_(release.url, kMaxPackageBytes, {}));
  if (response.status != 200)
    return Error{"The update download answered with status " + std::to_string(response.status) + "."};
  auto verified = verify_signature(response.body, release.signature, settings_.pubkey);
  if (!verified) {
    log::error(kLogTarget, "[corvu-os] update {} refused: {}", release.version, verified.error().message);
    return std::move(verified).error();
  }
  // A member of a local is not moved on return by itself; without the move, a package of up to 512
  // MiB would be copied.
  return std::move(response.body);
}

// The program file is touched only after the download has succeeded, and this process goes on
// running the old code until it is restarted.
Result<void> Updater::download_and_install(const Release& release, const std::filesystem::path& program) const {
  CORVU_TRY(std::string package, download(release));
  CORVU_TRY_VOID(install_package(package, program));
  log::info(kLogTarget, "[corvu-os] update {} installed", release.version);
  return ok();
}

}  // namespace corvu::updater
