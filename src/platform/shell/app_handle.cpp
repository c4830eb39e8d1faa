/*
 * Keeps the process-wide handle in one atomic pointer and supplies the defaults of the AppHandle
 * methods a shell need not override.
 */
#include "platform/shell/app_handle.h"

#include <atomic>

namespace corvu::shell {
namespace {
std::atomic<AppHandle*> g_app_handle{nullptr};
}

bool store_app_handle(AppHandle* app) {
  AppHandle* expected = nullptr;
  // Swaps only while the slot is null, so of several racing callers with real handles one gets
  // true and the others change nothing.
  return g_app_handle.compare_exchange_strong(expected, app);
}

// By value, as the overrides keep both; this default drops them.
Result<void> AppHandle::set_app_menu(Menu, MenuEventHandler) {  // NOLINT(performance-unnecessary-value-param)
  return Error("This shell has no application menu.");
}

void AppHandle::emit_to(std::string_view, std::string_view event, const OrderedJson& payload) { emit(event, payload); }

std::string AppHandle::focused_window_label() { return {}; }
std::vector<std::uint64_t> AppHandle::native_window_ids() { return {}; }

AppHandle* stored_app_handle() { return g_app_handle.load(std::memory_order_acquire); }

}  // namespace corvu::shell
