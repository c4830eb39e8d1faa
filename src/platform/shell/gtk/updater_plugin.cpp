// The updater plug-in's page commands over the self-update service. Network and disk work runs on
// the blocking pool; the reply goes back through the shell's reply channel from there.
#include <map>
#include <mutex>

#include "common/runtime.h"
#include "diagnostics/log.h"
#include "platform/shell/gtk/gtk_shell.h"
#include "platform/updater/updater.h"

namespace corvu::shell::gtk {
namespace {

// Answers the page's updater commands. A check stores the release it finds in a shared table and
// returns its number, the rid; a later download or install sends that rid back to name the
// release, and close forgets it. Close is answered at once, while the other commands run as a job
// on the pool and reply from there with JSON text.
std::string sentence(std::string_view s) { return OrderedJson(std::string(s)).dump(); }

// Jobs on pool threads and the close command share this table, so next and by_rid are touched only
// under the mutex.
struct Releases {
  std::mutex mutex;
  std::uint64_t next = 1;
  std::map<std::uint64_t, updater::Release> by_rid;
};

}  // namespace

PluginCommandHandler updater_plugin_commands() {
  // Held by the handler and by each job, so a running job keeps the table alive.
  auto releases = std::make_shared<Releases>();
  return [releases](std::string_view command, const Json& args, ReplyChannel reply) {
    std::string op(command);
    std::optional<std::uint64_t> rid;
    // Only an unsigned JSON number counts: 3 is taken, while -1 or the string "3" leaves rid
    // empty.
    if (auto it = args.find("rid"); it != args.end() && it->is_number_unsigned()) rid = it->get<std::uint64_t>();
    if (op == "close") {
      if (rid) {
        std::lock_guard lock(releases->mutex);
        releases->by_rid.erase(*rid);
      }
      return reply(true, "null");
    }
    // The page's headers for the release request: only the three it may send.
    updater::RequestHeaders headers;
    if (auto it = args.find("headers"); it != args.end()) headers = updater::check_headers_from(*it);
    (void)runtime::run_blocking([releases, op, rid, headers = std::move(headers), reply = std::move(reply)] {
      updater::Updater up(updater::settings_from_config(), updater::curl_fetcher());
      if (op == "check") {
        auto found = up.check(headers);
        if (!found) return reply(false, sentence(found.error().message));
        if (!found.value()) return reply(true, "null");
        std::uint64_t id;
        {
          std::lock_guard lock(releases->mutex);
          // Each find gets a new number: two checks that find the same release get 1 and 2, and
          // closing one keeps the other.
          id = releases->next++;
          releases->by_rid[id] = *found.value();
        }
        const auto& r = *found.value();
        OrderedJson j{{"version", r.version}, {"date", r.date}, {"body", r.notes}, {"rid", id}};
        return reply(true, j.dump());
      }
      if (op == "download_and_install" || op == "install" || op == "download") {
        // Copied out under the lock, so the download runs without holding it and a close meanwhile
        // cannot take the release away.
        std::optional<updater::Release> release;
        {
          std::lock_guard lock(releases->mutex);
          if (rid) {
            auto it = releases->by_rid.find(*rid);
            if (it != releases->by_rid.end()) release = it->second;
          }
        }
        if (!release) return reply(false, sentence("No update was found to install; check for updates first."));
        auto program = updater::current_program();
        if (!program) return reply(false, sentence(program.error().message));
        auto done = op == "download"
                        ? Result<void>(up.download(*release).ok() ? Result<void>() : Error("Download failed."))
                        : up.download_and_install(*release, *program);
        if (!done) return reply(false, sentence(done.error().message));
        log::info("corvu_os::shell", "[corvu-os] Update {} installed", release->version);
        return reply(true, "null");
      }
      reply(true, "null");
    });
  };
}

}  // namespace corvu::shell::gtk
