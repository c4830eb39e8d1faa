// The web view's stores on disk (local storage with the page's access token, cookies, the HSTS
// list, caches) are the user's alone: their folders 0700, their files 0600.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <webkit2/webkit2.h>

#include "diagnostics/log.h"
#include "platform/shell/gtk/gtk_shell.h"
#include "platform/shell/gtk/main_loop.h"
#include "platform/shell/gtk/shell_impl.h"

namespace corvu::shell::gtk {
namespace {

// The stores hold a handful of levels; a deeper tree is not WebKit's and is left as it is.
constexpr int kMaxDepth = 8;

void tighten(int dirfd, int depth, std::size_t& changed) {
  if (depth > kMaxDepth) return;
  DIR* dir = ::fdopendir(dirfd);
  if (!dir) {
    ::close(dirfd);
    return;
  }
  while (dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != ::geteuid()) continue;
    if (S_ISDIR(st.st_mode)) {
      if ((st.st_mode & 077) != 0 && ::fchmodat(::dirfd(dir), e->d_name, st.st_mode & 0700, 0) == 0) ++changed;
      int sub = ::openat(::dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) tighten(sub, depth + 1, changed);
    } else if (S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) {
      if (::fchmodat(::dirfd(dir), e->d_name, st.st_mode & 0700, 0) == 0) ++changed;
    }
  }
  ::closedir(dir);
}

}  // namespace

std::size_t make_private_tree(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder.parent_path(), ec);
  (void)::mkdir(folder.c_str(), 0700);  // a new store is private from the start
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  std::size_t changed = 0;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) {
    ::close(fd);
    return 0;
  }
  if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) == 0) ++changed;
  tighten(fd, 1, changed);
  return changed;
}

void keep_web_data_private() {
  assert_main_thread();
  WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(webkit_web_context_get_default());
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  const char* base_data = webkit_website_data_manager_get_base_data_directory(data);
  const char* base_cache = webkit_website_data_manager_get_base_cache_directory(data);
  G_GNUC_END_IGNORE_DEPRECATIONS
  // The default context names no folders of its own: WebKit then keeps its data under the user's
  // data and cache folders, in a folder named after the program.
  const char* program = g_get_prgname();
  const std::filesystem::path fallback = program ? program : "webkitgtk";
  const std::filesystem::path folders[] = {
      base_data ? std::filesystem::path(base_data) : std::filesystem::path(g_get_user_data_dir()) / fallback,
      base_cache ? std::filesystem::path(base_cache) : std::filesystem::path(g_get_user_cache_dir()) / fallback,
  };
  for (const auto& folder : folders) {
    if (!folder.is_absolute()) continue;
    // Folders and files an earlier run made with the default modes; new ones are made private by
    // the processes' creation mask (GtkShell::run).
    if (std::size_t n = make_private_tree(folder); n > 0)
      log::info(kShellLogTarget, "[corvu-os] Made {} item(s) of the web view's data in {} private", n, folder.string());
  }
}

}  // namespace corvu::shell::gtk
