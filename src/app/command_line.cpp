#include "app/command_line.h"

#include "config/app_config.h"

namespace corvu::app {

CommandLine parse_command_line(const std::vector<std::string_view>& args) {
  CommandLine out;
  bool help = false;
  bool version = false;
  for (std::string_view a : args) {
    if (a == "--help" || a == "-h")
      help = true;
    else if (a == "--version" || a == "-V")
      version = true;
    else if (a == "--automation")
      out.automation = true;
    else {
      // The first fault is the one told; whatever else was asked is not done.
      out.action = CommandLine::Action::refuse;
      out.problem = a.starts_with("-") ? "corvu-os: unknown option " + std::string(a)
                                       : "corvu-os: unexpected argument " + std::string(a) +
                                             " (Corvu OS opens no files or addresses from its command line)";
      return out;
    }
  }
  // Help wins over the version, as either ends the program before it starts.
  if (help)
    out.action = CommandLine::Action::help;
  else if (version)
    out.action = CommandLine::Action::version;
  return out;
}

std::string usage_text() {
  return "Usage: corvu-os [--help | --version]\n"
         "\n"
         "Starts Corvu OS, or brings its window to the front when it is already running.\n"
         "\n"
         "  -h, --help      show this help and exit\n"
         "  -V, --version   show the version and exit\n"
         "  --automation    let a WebDriver client drive the window (for tests only)\n";
}

std::string version_text() {
  const auto& id = config::app_config().identity;
  return id.product_name + " " + id.version + "\n";
}

}  // namespace corvu::app
