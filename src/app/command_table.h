#pragma once
// The command table: every command the page can invoke, with the keys it reads (in reading
// order), their kinds, whether the handler gets the application handle, and how it runs.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "common/command.h"

namespace corvu::app {

enum class ArgKind : std::uint8_t { text, number, integer, uint, uint32, boolean, texts, bytes, connection };

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
  cmd::Presence presence = cmd::Presence::required;
};
inline constexpr cmd::Presence kOptional = cmd::Presence::optional;

enum class Mode : std::uint8_t {
  sync,            // on the thread that delivers the command (the main thread)
  async,           // one task on the async runtime
  async_blocking,  // one task whose blocking step runs on the blocking pool
};

// The subsystem whose code answers a row, named after its folder under src/.
enum class Owner : std::uint8_t {
  app,             // src/app: the keychain rows and the host's platform rows
  diagnostics,     // src/diagnostics: the log rows
  permissions,     // src/permissions: folder and app grants, consent cards
  workspace,       // src/workspace: the workspace, knowledge entries, skills, exports
  claude_bridge,   // src/claude_bridge: the agent sessions
  perception,      // src/perception: the screen and the watch
  actions,         // src/actions: pointer, keyboard, apps and companion files
  browser_bridge,  // src/browser_bridge: the browser relay and the default browser
};
std::string_view owner_name(Owner owner);

struct CommandRow {
  std::string_view name;
  std::span<const ArgSpec> args;
  bool takes_app;  // "H": the handler is given the application handle
  Mode mode;
  Owner owner;  // which subsystem answers it
};

// Where the handler of a sync row runs. The page sees each row as its mode says; a row that
// starts a process or waits (for the user, a prompt or a peer) has its keys checked on the calling
// (main) thread and its handler run on a worker, so the window keeps drawing meanwhile.
enum class Placement : std::uint8_t {
  caller,         // on the calling thread
  worker,         // on the blocking pool
  serial_worker,  // on one serial worker of the blocking pool: these rows keep their order
};
Placement placement(const CommandRow& row);

inline constexpr std::size_t kCommandCount = 131;
// Command names are 9 to 36 bytes long.
inline constexpr std::size_t kShortestName = 9;
inline constexpr std::size_t kLongestName = 36;

std::span<const CommandRow> command_table();

// Exact, case-sensitive match. The name's length picks one group and only that group's names
// are compared; nothing is allocated or hashed. nullopt for an unknown name.
std::optional<std::size_t> find_command(std::string_view name);

}  // namespace corvu::app
