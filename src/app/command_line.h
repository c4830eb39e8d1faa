#pragma once
// The program's command line, read before anything else starts: "--help" and "--version" answer
// and end without a display and without reaching a running copy; an option the program does not
// know is answered with the usage. Nothing from the command line reaches a running copy.

#include <string>
#include <string_view>
#include <vector>

namespace corvu::app {

struct CommandLine {
  enum class Action { run, help, version, refuse };
  Action action = Action::run;
  // "--automation": a WebDriver client may drive the windows' pages (tests start the program so).
  bool automation = false;
  // For `refuse`: the one line that says what was wrong.
  std::string problem;
};

// `args` without the program's name.
CommandLine parse_command_line(const std::vector<std::string_view>& args);

// The help text, ending with a line feed.
std::string usage_text();

// "Corvu OS 2.0.12" and a line feed.
std::string version_text();

}  // namespace corvu::app
