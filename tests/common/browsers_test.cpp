// The one mapping from a browser's names on this desktop to its kind.

#include <gtest/gtest.h>

#include "common/browsers.h"

namespace corvu::browsers {
namespace {

// The last group shows that a known name has to match as a whole: "chromium-game" begins with one
// and still gives no kind. Names with an empty part give none either, as ".desktop" has nothing
// before its suffix and "_chromium" nothing before its underscore.
TEST(BrowserKinds, EveryNameOfAChromiumFamilyBrowserMapsToItsKind) {
  struct Case {
    const char* name;
    // Empty where the name must not be taken for a browser of this family.
    std::optional<BrowserKind> kind;
  };
  const Case cases[] = {
      // Executables as running applications name them.
      {"chromium", BrowserKind::chrome},
      {"chrome", BrowserKind::chrome},
      {"google-chrome-stable", BrowserKind::chrome},
      {"msedge", BrowserKind::edge},
      {"brave", BrowserKind::brave},
      {"opera", BrowserKind::opera},
      // Debian and vendor desktop entries.
      {"chromium.desktop", BrowserKind::chrome},
      {"google-chrome-beta.desktop", BrowserKind::chrome},
      {"microsoft-edge-dev.desktop", BrowserKind::edge},
      {"brave-browser.desktop", BrowserKind::brave},
      // Flatpak.
      {"com.google.Chrome.desktop", BrowserKind::chrome},
      {"org.chromium.Chromium.desktop", BrowserKind::chrome},
      {"com.brave.Browser.desktop", BrowserKind::brave},
      {"com.microsoft.Edge", BrowserKind::edge},
      {"com.opera.Opera.desktop", BrowserKind::opera},
      {"io.github.ungoogled_software.ungoogled_chromium.desktop", BrowserKind::chrome},
      // Snap: "<snap>_<app>".
      {"chromium_chromium.desktop", BrowserKind::chrome},
      {"brave_brave.desktop", BrowserKind::brave},
      // The identifiers and display names the rest of the program compares with.
      {"com.google.chrome", BrowserKind::chrome},
      {"company.thebrowser.browser", BrowserKind::arc},
      {"Edge", BrowserKind::edge},
      // Not Chromium-family, or only a look-alike.
      {"firefox", std::nullopt},
      {"org.mozilla.firefox.desktop", std::nullopt},
      {"safari", std::nullopt},
      {"xterm", std::nullopt},
      {"chromium-game", std::nullopt},
      {"brave-new-world.desktop", std::nullopt},
      {"", std::nullopt},
      {".desktop", std::nullopt},
      {"_chromium", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(chromium_browser_kind(c.name), c.kind) << c.name;
}

// Names of one kind share a grant id, so "chromium" and its Flatpak entry both become "chrome". A
// program that is no known browser keeps its own name in lower case, as "Gedit" does.
TEST(BrowserKinds, GrantIdsAndInstalledNames) {
  EXPECT_EQ(grant_app_id("chromium"), "chrome");
  EXPECT_EQ(grant_app_id("org.chromium.Chromium.desktop"), "chrome");
  EXPECT_EQ(grant_app_id("brave-browser"), "brave");
  EXPECT_EQ(grant_app_id("Gedit"), "gedit");
  auto names = executable_names(BrowserKind::chrome);
  ASSERT_FALSE(names.empty());
  // The order of the list matters here: the kind's main name comes first, ahead of "chromium".
  EXPECT_EQ(names.front(), "chrome");
  EXPECT_NE(std::find(names.begin(), names.end(), "chromium"), names.end());
  // This identifier maps to the same kind in the table above, but it names no executable, so it
  // must stay out of the list.
  EXPECT_EQ(std::find(names.begin(), names.end(), "com.google.chrome"), names.end());
  EXPECT_EQ(display_name(BrowserKind::opera), "Opera");
  EXPECT_EQ(executable_name(BrowserKind::edge), "msedge");
  EXPECT_EQ(application_identifier(BrowserKind::brave), "com.brave.browser");
}

}  // namespace
}  // namespace corvu::browsers
