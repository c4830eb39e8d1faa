#pragma once
// What is on the screen, per display and application, within one element budget; the
// readability gate; and the search for a control by words.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "perception/ax_tree.h"
#include "perception/displays.h"

namespace corvu::perception {

inline constexpr std::uint64_t kDefaultBudget = 500;
inline constexpr std::uint64_t kLargestBudget = 2000;
inline constexpr std::uint64_t kSmallestShare = 60;
inline constexpr std::uint64_t kSnapshotDepth = 12;

struct DescribedApp {
  std::string name;
  std::optional<AxSnapshot> snapshot;
  std::optional<std::string> note;
};

struct DescribedDisplay {
  std::uint64_t monitor = 0;
  std::string label;
  std::optional<Bounds> bounds;
  std::vector<DescribedApp> apps;
};

struct DescribeResult {
  std::vector<DescribedDisplay> displays;
  std::optional<std::string> note;
};

struct ScreenMatch {
  std::uint64_t monitor = 0;
  std::string app;
  AxElement element;  // without children
};

// Nothing when the application may be read, else the refusal sentence.
std::optional<std::string> require_app_readable(const std::optional<std::string>& bundle_id,
                                                const std::optional<std::string>& name);
std::uint64_t element_budget(std::optional<std::uint64_t> requested);
// min(budget, max(budget / n, 60)); 0 when n is 0.
std::uint64_t budget_share(std::uint64_t budget, std::uint64_t readable_apps);

Result<DescribeResult> describe_screen_blocking(const Desktop& desktop, const std::optional<std::string>& app,
                                                std::optional<std::uint64_t> budget,
                                                const std::optional<std::string>& monitor);
void search_ui_tree(const std::vector<AxElement>& elements, const std::string& query, std::vector<AxElement>& out);
Result<std::vector<ScreenMatch>> find_on_screen_blocking(const Desktop& desktop, std::string_view query,
                                                         const std::optional<std::string>& app,
                                                         const std::optional<std::string>& monitor);

std::string accessibility_pane_reply();

OrderedJson to_json(const DescribeResult& result);
OrderedJson to_json(const std::vector<ScreenMatch>& matches);

}  // namespace corvu::perception
