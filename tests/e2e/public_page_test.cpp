// The public page of the items on sale, rendered by a real browser (Debian's
// headless Chromium): every item's texts are on it, no bidder's address or
// phone anywhere in it, and markup in an item's text shows as text.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/door_files.h"

namespace lotmara::testing {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Chromium from PATH, started as the workplace's machines need it: no
// background connections, a fresh profile, and no sandbox only as root.
std::string Chromium() {
  for (const char* name : {"chromium", "chromium-browser"}) {
    const std::string probe = std::string("command -v ") + name + " >/dev/null 2>&1";
    if (std::system(probe.c_str()) == 0) return name;
  }
  return "";
}

std::string WithBid(std::string record, const std::string& bidder, const std::string& address,
                    const std::string& phone, int16_t bid) {
  auto text = [&](int offset, int width, const std::string& s) {
    record.replace(offset, width, (s + std::string(width, ' ')).substr(0, width));
  };
  record[345] = static_cast<char>(bid & 0xFF);
  record[346] = static_cast<char>((bid >> 8) & 0xFF);
  text(347, 50, bidder);
  text(397, 60, address);
  text(457, 60, "Springfield 12345");
  text(517, 20, phone);
  text(539, 50, "Second Person");
  text(589, 60, "9 Hidden Lane");
  text(709, 20, "555-0199");
  return record;
}

TEST(PublicPage, RendersEveryItemAndNoPrivateDetail) {
  const std::string browser = Chromium();
  if (browser.empty()) GTEST_SKIP() << "chromium is not installed (the test command installs it)";
  char pattern[] = "/tmp/lotmara-page-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path root = pattern;
  std::string items =
      WithBid(ItemRecordBytes("Ada Lovelace", "Brass <script>alert(1)</script> Telescope"),
              "Bob Bidder", "42 Secret Street", "555-0142", 75) +
      ItemRecordBytes("Caf\x82 Owner", "Oak & Walnut \"Desk\"");
  std::ofstream(root / "auction.dat", std::ios::binary) << items;

  const std::string tool = "cd '" + root.string() + "' && '" LOTMARA_ITEMS_BINARY
                           "' export --html page.html --title 'Test Board auction'";
  ASSERT_EQ(std::system(tool.c_str()), 0);
  const std::string page = ReadText(root / "page.html");
  for (const char* hidden : {"42 Secret Street", "555-0142", "Springfield", "9 Hidden Lane",
                             "555-0199", "Bob Bidder", "Second Person"})
    EXPECT_EQ(page.find(hidden), std::string::npos) << hidden << " is on the page";
  EXPECT_EQ(page.find("<script"), std::string::npos);
  for (const char* outside : {"://", "src=", "url(", "@import"})
    EXPECT_EQ(page.find(outside), std::string::npos) << "no outside resource: " << outside;

  const std::string flags =
      " --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking"
      " --disable-component-update --disable-sync --user-data-dir='" + (root / "profile").string() +
      "'" + (::geteuid() == 0 ? " --no-sandbox" : "");
  const std::string dump = "'" + browser + "'" + flags + " --dump-dom 'file://" +
                           (root / "page.html").string() + "' >'" + (root / "dom.html").string() +
                           "' 2>/dev/null";
  ASSERT_EQ(std::system(dump.c_str()), 0);
  const std::string dom = ReadText(root / "dom.html");
  // The browser's own serialisation of what it built: the item texts as
  // text nodes, the would-be script among them as text, not as an element.
  EXPECT_NE(dom.find("Brass &lt;script&gt;alert(1)&lt;/script&gt; Telescope"), std::string::npos) << dom;
  EXPECT_EQ(dom.find("<script"), std::string::npos) << dom;
  EXPECT_NE(dom.find("Oak &amp; Walnut \"Desk\""), std::string::npos) << dom;
  EXPECT_NE(dom.find("Caf\u00e9 Owner"), std::string::npos) << "code page 437 as Unicode";
  EXPECT_NE(dom.find("A long description"), std::string::npos);
  EXPECT_NE(dom.find("$75"), std::string::npos);
  EXPECT_NE(dom.find("none yet (minimum $10)"), std::string::npos);
  EXPECT_NE(dom.find("width=device-width"), std::string::npos) << "readable on a phone";
  fs::remove_all(root);
}

}  // namespace
}  // namespace lotmara::testing
