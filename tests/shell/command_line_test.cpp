/*
 * Checks the command line parser against a table of argument lists, comparing the action, the
 * automation flag and the exact problem text for each, then checks the usage and version texts.
 * The parser is called directly with arguments that leave out the program's own name, so an empty
 * list means a plain start.
 */
#include <gtest/gtest.h>

#include "app/command_line.h"

namespace corvu::app {
namespace {

using Action = CommandLine::Action;

TEST(CommandLine, HelpAndVersionAnswerAndAnythingUnknownIsRefusedWithWhatWasWrong) {
  struct Case {
    std::vector<std::string_view> args;
    // Order does not matter between options: a refusal wins over help, and help wins over version.
    Action action;
    // Kept apart from the action, so "--automation --version" reports both.
    bool automation;
    const char* problem;
  } cases[] = {
      {{}, Action::run, false, ""},
      {{"--automation"}, Action::run, true, ""},
      {{"--help"}, Action::help, false, ""},
      {{"-h"}, Action::help, false, ""},
      {{"--version"}, Action::version, false, ""},
      {{"-V"}, Action::version, false, ""},
      {{"--version", "--help"}, Action::help, false, ""},
      {{"--automation", "--version"}, Action::version, true, ""},
      {{"--bogus"}, Action::refuse, false, "corvu-os: unknown option --bogus"},
      {{"--help", "--bogus"}, Action::refuse, false, "corvu-os: unknown option --bogus"},
      {{"--automation=1"}, Action::refuse, false, "corvu-os: unknown option --automation=1"},
      {{"-"}, Action::refuse, false, "corvu-os: unknown option -"},
      {{"/home/user/evil.html"},
       Action::refuse,
       false,
       "corvu-os: unexpected argument /home/user/evil.html (Corvu OS opens no files or addresses from its command "
       "line)"},
      {{"https://example.com"},
       Action::refuse,
       false,
       "corvu-os: unexpected argument https://example.com (Corvu OS opens no files or addresses from its command "
       "line)"},
  };
  for (const auto& c : cases) {
    std::string shown;
    // The joined arguments only label a failure.
    for (auto a : c.args) shown += std::string(a) + " ";
    const CommandLine got = parse_command_line(c.args);
    EXPECT_EQ(got.action, c.action) << shown;
    EXPECT_EQ(got.automation, c.automation) << shown;
    EXPECT_EQ(got.problem, c.problem) << shown;
  }
}

TEST(CommandLine, TheUsageNamesEveryOptionAndTheVersionIsTheProgramsOwn) {
  const std::string usage = usage_text();
  // Searching backwards from position 0 can match only at the start, so this is a prefix check.
  EXPECT_EQ(usage.rfind("Usage: corvu-os", 0), 0u);
  for (const char* option : {"--help", "--version", "--automation"})
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  EXPECT_EQ(usage.back(), '\n');
  EXPECT_EQ(version_text(), "Corvu OS 2.0.12\n");
}

}  // namespace
}  // namespace corvu::app
