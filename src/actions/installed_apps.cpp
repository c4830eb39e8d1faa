#include "actions/installed_apps.h"

#include <algorithm>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "actions/text_units.h"
#include "common/known_folders.h"
#include "common/paths.h"
#include "common/utf8.h"
#include "platform/process/process.h"
#include "platform/windowing/identity.h"

namespace corvu::actions {
namespace fs = std::filesystem;
namespace {

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v || !paths::valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> search_path() { return env_text("PATH"); }

// The first word of an Exec= value, with the desktop-entry quoting rules for double quotes.
std::string exec_program(std::string_view exec) {
  std::string word;
  std::size_t i = 0;
  while (i < exec.size() && (exec[i] == ' ' || exec[i] == '\t')) ++i;
  if (i < exec.size() && exec[i] == '"') {
    for (++i; i < exec.size() && exec[i] != '"'; ++i) {
      if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
      word.push_back(exec[i]);
    }
    return word;
  }
  for (; i < exec.size() && exec[i] != ' ' && exec[i] != '\t'; ++i) word.push_back(exec[i]);
  return word;
}

// A string value's escapes: \s, \n, \t, \r and \\; any other backslash stays for the Exec quoting.
std::string unescape_value(std::string_view v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '\\' || i + 1 == v.size()) {
      out.push_back(v[i]);
      continue;
    }
    switch (const char c = v[++i]) {
      case 's': out.push_back(' '); break;
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case 'r': out.push_back('\r'); break;
      case '\\': out.push_back('\\'); break;
      default:
        out.push_back('\\');
        out.push_back(c);
    }
  }
  return out;
}

bool is_executable_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::vector<std::string>> parse_exec(std::string_view exec_value, std::string_view name,
                                                   std::string_view icon, std::string_view file) {
  const std::string exec = unescape_value(exec_value);
  // First the words, with quoting undone; a word that was quoted keeps its percent signs as
  // field codes all the same (the rules allow no field code inside quotes, and none is expanded
  // there that would change meaning).
  struct Word {
    std::string text;
    bool quoted = false;
  };
  std::vector<Word> words;
  std::size_t i = 0;
  while (i < exec.size()) {
    while (i < exec.size() && (exec[i] == ' ' || exec[i] == '\t' || exec[i] == '\n')) ++i;
    if (i >= exec.size()) break;
    Word w;
    bool any = false;
    while (i < exec.size() && exec[i] != ' ' && exec[i] != '\t' && exec[i] != '\n') {
      if (exec[i] == '"') {
        w.quoted = any = true;
        ++i;
        bool closed = false;
        while (i < exec.size()) {
          const char c = exec[i];
          if (c == '"') {
            closed = true;
            ++i;
            break;
          }
          if (c == '\\' && i + 1 < exec.size() &&
              (exec[i + 1] == '"' || exec[i + 1] == '`' || exec[i + 1] == '$' || exec[i + 1] == '\\')) {
            w.text.push_back(exec[i + 1]);
            i += 2;
            continue;
          }
          w.text.push_back(c);
          ++i;
        }
        if (!closed) return std::nullopt;
        continue;
      }
      w.text.push_back(exec[i++]);
      any = true;
    }
    if (any) words.push_back(std::move(w));
  }
  std::vector<std::string> argv;
  for (const auto& w : words) {
    // A word that is one field code alone stands for files or addresses we never pass: it goes.
    if (w.text.size() == 2 && w.text[0] == '%' && std::string_view("fFuUdDnNvm").find(w.text[1]) != std::string_view::npos)
      continue;
    if (w.text == "%i") {
      if (!icon.empty()) {
        argv.emplace_back("--icon");
        argv.emplace_back(icon);
      }
      continue;
    }
    std::string out;
    for (std::size_t k = 0; k < w.text.size(); ++k) {
      if (w.text[k] != '%' || k + 1 == w.text.size()) {
        out.push_back(w.text[k]);
        continue;
      }
      const char code = w.text[++k];
      if (code == '%') out.push_back('%');
      else if (code == 'c') out += name;
      else if (code == 'k') out += file;
      // Any other code inside a word is removed.
    }
    if (!out.empty() || w.quoted) argv.push_back(std::move(out));
  }
  return argv;
}

std::string identifying_program(const std::vector<std::string>& argv) {
  if (argv.empty()) return {};
  std::size_t i = 0;
  const auto base = [](const std::string& p) {
    auto slash = p.find_last_of('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
  };
  if (base(argv[0]) == "env") {
    for (i = 1; i < argv.size(); ++i) {
      const std::string& a = argv[i];
      if (a == "-u" || a == "--unset" || a == "-C" || a == "--chdir") {
        ++i;
        continue;
      }
      if (a.starts_with("-") || a.find('=') != std::string::npos) continue;
      break;
    }
    if (i >= argv.size()) return argv[0];
  }
  // "python3 /opt/ledger/ledger-pad.py" is the script, as the running program is.
  if (windowing::is_interpreter(argv[i]) && i + 1 < argv.size() && !argv[i + 1].starts_with("-")) return argv[i + 1];
  return argv[i];
}

namespace {

// The non-empty folders of a colon-separated list ($XDG_DATA_DIRS, $PATH).
std::vector<fs::path> folder_list(std::string_view list) {
  std::vector<fs::path> out;
  for (;;) {
    const auto colon = list.find(':');
    if (const auto part = list.substr(0, colon); !part.empty()) out.emplace_back(part);
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  return out;
}

}  // namespace

std::vector<fs::path> system_data_dirs() {
  std::vector<fs::path> out;
  for (auto& dir : folder_list(env_text("XDG_DATA_DIRS").value_or("/usr/local/share:/usr/share")))
    if (dir.is_absolute()) out.push_back(std::move(dir));
  return out;
}

std::vector<fs::path> application_roots() {
  std::vector<fs::path> roots;
  for (const auto& dir : system_data_dirs()) roots.push_back(dir / "applications");
  if (auto data_home = env_text("XDG_DATA_HOME"); data_home && fs::path(*data_home).is_absolute()) {
    roots.push_back(fs::path(*data_home) / "applications");
  } else if (auto home = env_text("HOME")) {
    roots.push_back(fs::path(*home) / ".local" / "share" / "applications");
  }
  return roots;
}

void walk_entry_dir(const fs::path& folder, unsigned depth, std::vector<fs::path>& out) {
  if (depth > kMaxEntryDepth) return;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::path p = it->path();
    std::error_code sec;
    if (fs::is_directory(p, sec)) {
      walk_entry_dir(p, depth + 1, out);
    } else if (ascii_lower(p.extension().string()) == ".desktop" && paths::valid_utf8(p.string())) {
      out.push_back(p);
    }
  }
}

std::optional<DesktopEntry> read_desktop_entry(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  DesktopEntry e;
  e.file = file;
  bool in_main = false;
  std::string line;
  std::optional<std::string> name;
  std::optional<std::string> exec_value;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      in_main = line == "[Desktop Entry]";
      continue;
    }
    if (!in_main) continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key(utf8::trim_ascii(std::string_view(line).substr(0, eq)));
    const std::string value(utf8::trim_ascii(std::string_view(line).substr(eq + 1)));
    if (key == "Name" && !name) name = value;
    if (key == "Exec" && !exec_value) exec_value = value;
    if (key == "Icon" && e.icon.empty()) e.icon = value;
    if (key == "Terminal") e.terminal = value == "true";
    if (key == "StartupWMClass" && e.startup_wm_class.empty()) e.startup_wm_class = value;
    if (key == "NoDisplay") e.no_display = value == "true";
  }
  e.name = name && !name->empty() ? *name : file.stem().string();
  if (exec_value) {
    if (auto argv = parse_exec(*exec_value, e.name, e.icon, file.string())) e.argv = std::move(*argv);
    e.exec = e.argv.empty() ? exec_program(*exec_value) : identifying_program(e.argv);
  }
  return e;
}

std::optional<DesktopEntry> match_entry(std::string_view query, const std::vector<DesktopEntry>& entries) {
  const std::string q = utf8::unicode_lower(utf8::trim(query));
  if (q.empty()) return std::nullopt;
  std::vector<std::string> keys;
  keys.reserve(entries.size());
  for (const auto& e : entries) keys.push_back(utf8::unicode_lower(e.name));
  for (int pass = 0; pass < 3; ++pass) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const auto& k = keys[i];
      const bool hit = pass == 0 ? k == q : pass == 1 ? k.starts_with(q) : k.find(q) != std::string::npos;
      if (hit) return entries[i];
    }
  }
  return std::nullopt;
}

std::optional<fs::path> resolve_entry_program(std::string_view program) {
  if (program.empty()) return std::nullopt;
  fs::path p;
  if (program.find('/') == std::string_view::npos) {
    auto found = process::find_executable(program, search_path());
    if (!found) return std::nullopt;
    p = *found;
  } else {
    p = fs::path(program);
    if (!p.is_absolute()) return std::nullopt;
  }
  if (!is_executable_file(p)) return std::nullopt;
  return p;
}

std::string bundle_id_for_path(std::string_view path) {
  const auto slash = path.find_last_of('/');
  return utf8::unicode_lower(windowing::program_stem(slash == std::string_view::npos ? path : path.substr(slash + 1)));
}

std::vector<DesktopEntry> all_desktop_entries() {
  std::vector<fs::path> files;
  for (const auto& root : application_roots()) walk_entry_dir(root, 0, files);
  std::vector<DesktopEntry> entries;
  for (const auto& f : files)
    if (auto e = read_desktop_entry(f)) entries.push_back(std::move(*e));
  return entries;
}

namespace {

std::vector<DesktopEntry> all_entries() { return all_desktop_entries(); }

// Only bare names: a query with a separator is never taken as a path to run.
std::optional<InstalledApp> on_search_path(std::string_view query) {
  if (query.empty() || query.find('/') != std::string_view::npos) return std::nullopt;
  auto found = process::find_executable(query, search_path());
  if (!found) return std::nullopt;
  InstalledApp app;
  app.path = paths::display_text(*found);
  app.bundle_id = bundle_id_for_path(app.path);
  app.name = app.bundle_id;
  return app;
}

}  // namespace

std::optional<InstalledApp> discover_installed_app(std::string_view query) {
  const std::string trimmed(utf8::trim(query));
  if (trimmed.empty()) return std::nullopt;
  if (auto entry = match_entry(trimmed, all_entries())) {
    // One entry is resolved; when it does not lead to an executable, the search moves to $PATH.
    // The command line's first word is what starts; the program it runs names the application
    // ("env LANG=C gedit" is gedit, a block-listed terminal behind env included).
    auto started = entry->argv.empty() ? std::nullopt : resolve_entry_program(entry->argv[0]);
    auto program = resolve_entry_program(entry->exec);
    if (started && program) {
      InstalledApp app;
      app.path = paths::display_text(*started);
      app.args.assign(entry->argv.begin() + 1, entry->argv.end());
      app.bundle_id = bundle_id_for_path(paths::display_text(*program));
      app.name = entry->name;
      app.terminal = entry->terminal;
      app.desktop_id = entry->file.stem().string();
      app.entry_file = entry->file.string();
      return app;
    }
  }
  return on_search_path(trimmed);
}

static int entry_rank(const DesktopEntry& e, std::string_view lower_id) {
  // The program's own entry: it starts the bare program (no action argument such as
  // "--bulk-rename" or "--preferences"), is shown in menus, and is named after the program.
  int rank = 0;
  if (e.argv.size() == 1) rank += 4;
  if (!e.no_display) rank += 2;
  if (utf8::unicode_lower(e.file.stem().string()) == lower_id) rank += 1;
  return rank;
}

std::optional<InstalledApp> installed_app_by_id(std::string_view lower_id) {
  if (lower_id.empty()) return std::nullopt;
  std::optional<InstalledApp> best;
  int best_rank = -1;
  for (const auto& e : all_entries()) {
    auto program = resolve_entry_program(e.exec);
    if (!program || bundle_id_for_path(program->string()) != lower_id) continue;
    const int rank = entry_rank(e, lower_id);
    if (rank > best_rank) {
      best_rank = rank;
      best = InstalledApp{e.name, std::string(lower_id), paths::display_text(*program)};
    }
  }
  if (best) return best;
  auto found = on_search_path(lower_id);
  if (found && found->bundle_id == lower_id) return found;
  return std::nullopt;
}

std::optional<std::string> launcher_entry_name(const std::string& image_path, const std::vector<std::string>& argv) {
  std::error_code ec;
  const fs::path folder = fs::weakly_canonical(fs::path(image_path), ec).parent_path();
  if (ec || folder.empty()) return std::nullopt;
  for (const auto& dir : folder_list(search_path().value_or("")))
    if (fs::weakly_canonical(dir, ec) == folder) return std::nullopt;
  std::optional<std::string> name;
  std::pair<std::size_t, int> best{0, -1};
  for (const auto& e : all_entries()) {
    const auto program = resolve_entry_program(e.exec);
    if (!program || e.argv.empty()) continue;
    const fs::path target = fs::canonical(*program, ec);
    if (ec || target.parent_path() != folder) continue;
    const bool all_there = std::all_of(e.argv.begin() + 1, e.argv.end(), [&](const std::string& a) {
      return std::find(argv.begin() + (argv.empty() ? 0 : 1), argv.end(), a) != argv.end();
    });
    if (!all_there) continue;
    const std::pair<std::size_t, int> rank{e.argv.size() - 1, (e.no_display ? 0 : 2)};
    if (!name || rank > best) {
      best = rank;
      name = e.name;
    }
  }
  return name;
}

std::vector<std::string> bundle_ids_of_entries_named(std::string_view query) {
  const std::string q = utf8::unicode_lower(utf8::trim(query));
  std::vector<std::string> out;
  if (q.empty()) return out;
  const auto entries = all_entries();
  for (int pass = 0; pass < 3 && out.empty(); ++pass)
    for (const auto& e : entries) {
      const std::string k = utf8::unicode_lower(e.name);
      const bool hit = pass == 0 ? k == q : pass == 1 ? k.starts_with(q) : k.find(q) != std::string::npos;
      if (!hit) continue;
      if (auto program = resolve_entry_program(e.exec)) {
        auto id = bundle_id_for_path(program->string());
        if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(std::move(id));
      }
    }
  return out;
}

Result<void> launch_app(const std::string& path, const std::vector<std::string>& args) {
  process::SpawnOptions options;
  options.program = path;
  options.args = args;
  // A desktop starts an application in the user's home folder, so its file dialogs open there,
  // not in the folder its program lies in.
  if (auto home = known_folders::profile(); home && std::filesystem::is_directory(*home)) options.cwd = *home;
  options.pipe_stdin = options.pipe_stdout = options.pipe_stderr = false;
  auto child = process::spawn(options);
  if (!child) return Error("Windows could not start it: " + child.error().message);
  // The application runs on by itself; a waiter reaps it when it ends so it leaves no zombie.
  std::thread([c = std::move(child).value()] {
    while (!c->wait_for(std::chrono::hours(1))) {
    }
  }).detach();
  return ok();
}

}  // namespace corvu::actions
