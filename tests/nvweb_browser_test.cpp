// nvweb's pages in a real browser: headless Chromium (Debian's chromium)
// opens the search page, the answer to a search by name, a system's page
// and the statistics, and the test reads the DOM as the browser rendered
// it (scripts run) and a screenshot of the statistics.  Skipped, with the
// reason, where chromium is missing.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "norvel/build_info.h"
#include "tests/testutil.h"
#include "tests/web_testing.h"

namespace {

using testutil::read_file;
using testutil::write_file;

const testutil::lines kList = {
    "Zone,2,Europe,Europe,Zone_Coordinator,-Unpublished-,300,CM",
    "Host,5020,Moscow_Net,Moscow,Host_Sysop,7-495-000-0000,9600,CM,XA,IBN,INA:host.example.net",
    "Hub,100,Hub_Station,Moscow,Hub_Sysop,7-495-000-0100,33600,CM,IBN,INA:hub.example.net",
    ",101,<b>Bold</b>_Station,Moscow,Ivan_Petrov,7-495-000-0101,33600,CM,V34,ITN:bbs.example.net",
    ",102,Night_Owl,Moscow,Anna_Berg,7-495-000-0102,9600,XA,V32B",
    "Zone,3,Asia,Asia,Zone3_Coordinator,-Unpublished-,300,CM,IBN:z3.example.net"};

// The browser, or "" when there is none.
std::string chromium() {
  for (const char *path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return "";
}

// The share of the pixels of the PNG image at `path` that differ from its
// first pixel: 0 for a blank page, -1 when it cannot be read.
double painted_share(const std::string &path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return -1;
  image.format = PNG_FORMAT_RGB;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return -1;
  const std::size_t count = pixels.size() / 3;
  std::size_t differ = 0;
  for (std::size_t i = 1; i < count; ++i) {
    if (pixels[3 * i] != pixels[0] || pixels[3 * i + 1] != pixels[1] ||
        pixels[3 * i + 2] != pixels[2]) {
      ++differ;
    }
  }
  return count ? static_cast<double>(differ) / static_cast<double>(count) : 0;
}

class NvwebBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    browser_ = chromium();
    if (browser_.empty()) GTEST_SKIP() << "chromium is not installed: the pages were not opened in a browser";
    write_file(dir_.file("nodelist.001"),
               web_testing::weekly_list("Friday, January 1, 2027", 1, kList));
    write_file(dir_.file("norvel.conf"), "log_file " + dir_.file("nv-log") + "\n" +
                                             "nodelist_directory " + dir_.path() + "\n" +
                                             "nodelist nodelist.* *:*/*\n");
    testutil::program_call nvindex;
    nvindex.program = "nvindex";
    nvindex.env = {{"NVCONFIG", dir_.file("norvel.conf")}};
    nvindex.out = nvindex.err = "/dev/null";
    nvindex.keep_out = false;
    ASSERT_EQ(0, testutil::run_program(nvindex).status);
  }

  // Runs the browser on `url` with `what` (such as "--dump-dom" or
  // "--screenshot=FILE"), in a profile of its own, bounded in time.
  testutil::shell_result browse(const std::string &url, const std::string &what) {
    const std::string profile = dir_.file("profile-" + std::to_string(++runs_));
    std::string flags =
        "--headless --disable-gpu --disable-quic --no-first-run --disable-background-networking "
        "--disable-component-update --disable-sync --disable-extensions --disable-dev-shm-usage "
        "--hide-scrollbars --window-size=1200,1400 --virtual-time-budget=5000 "
        "--user-data-dir=" + testutil::shell_quoted(profile);
    if (geteuid() == 0) flags += " --no-sandbox";
    // Only the page's own output: the browser's notes go to a file.
    return testutil::run_shell("HOME=" + testutil::shell_quoted(dir_.path()) +
                               " timeout -s KILL 90 " + browser_ + " " + flags + " " + what + " " +
                               testutil::shell_quoted(url) + " 2>" +
                               testutil::shell_quoted(dir_.file("chromium.err")));
  }

  std::string browser_;
  int runs_ = 0;
  testutil::TempDir dir_;
};

// Counts the matches of `pattern` in `text`.
long count(const std::string &text, const std::string &pattern) {
  const std::regex re(pattern);
  return std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator());
}

TEST_F(NvwebBrowserTest, SearchSystemAndStatistics) {
  web_testing::server nvweb(dir_.file("norvel.conf"));
  ASSERT_TRUE(nvweb.ready());

  // The search page: its form sends q to / by GET, which the next page is.
  const testutil::shell_result home = browse(nvweb.base() + "/", "--dump-dom");
  ASSERT_EQ(0, home.status) << read_file(dir_.file("chromium.err"));
  EXPECT_NE(std::string::npos, home.output.find("<form action=\"/\" method=\"get\""));
  EXPECT_NE(std::string::npos, home.output.find("name=\"q\""));

  const testutil::shell_result found = browse(nvweb.base() + "/?q=*petrov*", "--dump-dom");
  ASSERT_EQ(0, found.status);
  EXPECT_EQ(1, count(found.output, "<tr><td><a href=\"/node/2:5020/101\">2:5020/101</a>"))
      << found.output;
  // The name's markup is text in the rendered DOM, not elements.
  EXPECT_NE(std::string::npos, found.output.find("&lt;b&gt;Bold&lt;/b&gt; Station"));
  EXPECT_EQ(std::string::npos, found.output.find("<b>Bold"));

  const testutil::shell_result node = browse(nvweb.base() + "/node/2:5020/101", "--dump-dom");
  ASSERT_EQ(0, node.status);
  EXPECT_NE(std::string::npos, node.output.find("telnet bbs.example.net:23"));
  EXPECT_NE(std::string::npos, node.output.find("<a href=\"/?q=2:5020/*\">"));

  // The statistics: every chart drawn by Chart.js (the page's script marks
  // each canvas with the pixels it painted), and a screenshot that is not
  // blank.
  if (!testutil::file_exists(NV_CHARTJS_FILE)) {
    GTEST_SKIP() << "Chart.js (libjs-chart.js) is not installed: the charts were not drawn";
  }
  const testutil::shell_result stats = browse(nvweb.base() + "/stats", "--dump-dom");
  ASSERT_EQ(0, stats.status);
  const long canvases = count(stats.output, "<canvas ");
  EXPECT_GE(canvases, 3) << stats.output;
  EXPECT_EQ(canvases, count(stats.output, "<canvas [^>]*data-painted=\"[1-9][0-9]*\""))
      << stats.output;
  EXPECT_NE(std::string::npos, stats.output.find("<td>IBN</td>"));

  const std::string shot = dir_.file("stats.png");
  const testutil::shell_result taken = browse(nvweb.base() + "/stats", "--screenshot=" + shot);
  ASSERT_EQ(0, taken.status) << read_file(dir_.file("chromium.err"));
  const double share = painted_share(shot);
  EXPECT_GT(share, 0.02) << shot;
  if (const char *keep = std::getenv("NV_KEEP_SCREENSHOT")) {
    std::filesystem::copy_file(shot, keep, std::filesystem::copy_options::overwrite_existing);
  }
}

}  // namespace
