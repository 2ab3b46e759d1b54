// End-to-end tests of installing and packaging: `cmake --install` of this
// build into a staging tree, the system configuration it installs, the
// Debian packaging's scripts, and the script that installs the packages
// the build needs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "norvel/build_info.h"
#include "tests/testutil.h"
#include "tests/weekly_testing.h"

namespace {

namespace fs = std::filesystem;
using testutil::read_file;
using testutil::run_shell;
using testutil::shell_quoted;
using testutil::TempDir;
using testutil::write_file;

// Runs the program `words[0]` (a path, or one of the build's) with the
// rest as its arguments, with NVCONFIG naming `config` when given; its
// standard output and error together.
testutil::shell_result run_built(std::vector<std::string> words, const std::string &config = "") {
  testutil::program_call call;
  call.program = words.front();
  call.args.assign(words.begin() + 1, words.end());
  if (!config.empty()) call.env = {{"NVCONFIG", config}};
  return testutil::run_together(call);
}

// `dir` below the staging root: an install directory relative to the
// prefix, or an absolute one, as GNUInstallDirs gives them.
std::string staged(const std::string &stage, const std::string &dir) {
  if (fs::path(dir).is_absolute()) return stage + dir;
  return stage + NV_INSTALL_PREFIX + "/" + dir;
}

// The regular files of a directory, by name.
std::vector<std::string> files_of(const std::string &dir) {
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file()) names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Every regular file below `root`, and every directory without one, as a
// path relative to it.
std::set<std::string> tree_of(const std::string &root) {
  std::set<std::string> files;
  for (const auto &entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() || (entry.is_directory() && fs::is_empty(entry.path())))
      files.insert("/" + fs::relative(entry.path(), root).string());
  }
  return files;
}

bool is_executable(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXOTH);
}

// The installed directory of `program`: sbin for a tool whose manual page
// is in section 8, bin for the others.
std::string program_dir(const std::string &program) {
  return testutil::file_exists(NV_MAN_DIR "/" + program + ".8") ? NV_INSTALL_SBINDIR : NV_INSTALL_BINDIR;
}

std::string directory_of(const std::string &path) { return fs::path(path).parent_path(); }

// What an install of this build puts below the root `stage`, each file with
// the content it must have (directories, which stay empty, with none): the
// programs, the manual pages by section, the documents and examples, the
// system's configuration, and the directories of the nodelists and logs.
std::map<std::string, std::string> expected_install(const std::string &stage) {
  std::map<std::string, std::string> files;
  for (const std::string &program : files_of(NV_BIN_DIR)) {
    files[staged(stage, program_dir(program)) + "/" + program] = read_file(NV_BIN_DIR "/" + program);
  }
  for (const std::string &page : files_of(NV_MAN_DIR)) {
    const std::string section = page.substr(page.size() - 1);
    files[staged(stage, NV_INSTALL_MANDIR) + "/man" + section + "/" + page] = read_file(NV_MAN_DIR "/" + page);
  }
  for (const char *doc : {"README.md", "LICENSE", "CHANGES"}) {
    files[staged(stage, NV_INSTALL_DOCDIR) + "/" + doc] = read_file(std::string(NV_SOURCE_DIR "/") + doc);
  }
  for (const char *example : {"norvel.conf", "net5020.ndl", "pnt5020.ndl"}) {
    files[staged(stage, NV_INSTALL_DOCDIR) + "/examples/" + example] =
        read_file(std::string(NV_SOURCE_DIR "/examples/") + example);
  }
  files[stage + NV_CONFIG_DIR "/" NV_CONFIG_NAME] = read_file(NV_BUILD_DIR "/norvel.conf.sample");
  for (const std::string &dir : {std::string(NV_NODELIST_DIR), directory_of(NV_DEFAULT_LOG_FILE),
                                 directory_of(NV_DEFAULT_DAEMON_LOG_FILE), directory_of(NV_DEFAULT_DEBUG_FILE)}) {
    files[stage + dir] = "";
  }
  return files;
}

// `cmake --install` of this build into a staging root: the programs, each
// with its manual page, every manual page in its section, README, LICENSE
// and CHANGES with the examples under the doc directory, the system's
// configuration beside the configuration file the programs read, the empty
// directories of the nodelists and the logs, and nothing else.  An install
// that is no package's leaves a sysop's own norvel.conf alone.
TEST(Install, StagedTreeHoldsWhatAnInstallNeedsAndNothingElse) {
  TempDir stage;
  const std::string own_config = stage.path() + NV_CONFIG_DIR "/norvel.conf";
  const bool keeps_own = std::string(NV_CONFIG_NAME) != "norvel.conf";
  if (keeps_own) {
    fs::create_directories(fs::path(own_config).parent_path());
    write_file(own_config, "# the sysop's own\n");
  }

  const auto install = run_shell("DESTDIR=" + shell_quoted(stage.path()) + " " + shell_quoted(NV_CMAKE) +
                                 " --install " + shell_quoted(NV_BUILD_DIR));
  ASSERT_EQ(install.status, 0) << install.output;

  std::map<std::string, std::string> expected = expected_install(stage.path());
  const std::string sbin = staged(stage.path(), NV_INSTALL_SBINDIR);
  const std::string bin = staged(stage.path(), NV_INSTALL_BINDIR);
  const std::string man = staged(stage.path(), NV_INSTALL_MANDIR);
  for (const std::string &must : {sbin + "/nvindex", bin + "/nvlookup", bin + "/nvdiff",
                                  sbin + "/nvweb", man + "/man8/nvweb.8",
                                  man + "/man8/nvindex.8", man + "/man1/nvlookup.1",
                                  man + "/man1/nvdiff.1", man + "/man5/norvel.conf.5"}) {
    EXPECT_EQ(expected.count(must), 1u) << must;
  }
  std::set<std::string> installed;
  for (const std::string &file : tree_of(stage.path())) installed.insert(stage.path() + file);
  if (keeps_own) installed.erase(own_config);
  std::set<std::string> wanted;
  for (const auto &[path, content] : expected) wanted.insert(path);
  EXPECT_EQ(installed, wanted);
  for (const auto &[path, content] : expected) {
    if (!fs::is_directory(path)) {
      EXPECT_EQ(read_file(path), content) << path;
    }
  }
  for (const std::string &program : files_of(NV_BIN_DIR)) {
    EXPECT_TRUE(is_executable(staged(stage.path(), program_dir(program)) + "/" + program)) << program;
    EXPECT_TRUE(testutil::file_exists(NV_MAN_DIR "/" + program + ".1") ||
                testutil::file_exists(NV_MAN_DIR "/" + program + ".8"))
        << program << " has no manual page";
  }
  if (keeps_own) {
    EXPECT_EQ(read_file(own_config), "# the sysop's own\n");
  }

  // The installed program names the paths it was built with.
  const auto help = run_built({sbin + "/nvindex", "-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("\n  " NV_DEFAULT_CONFIG_FILE "\n"), std::string::npos) << help.output;
}

// A prefix given at install time moves the programs there.
TEST(Install, PrefixGivenAtInstallTime) {
  TempDir stage;
  const auto install = run_shell("DESTDIR=" + shell_quoted(stage.path()) + " " + shell_quoted(NV_CMAKE) +
                                 " --install " + shell_quoted(NV_BUILD_DIR) + " --prefix /opt/norvel");
  ASSERT_EQ(install.status, 0) << install.output;
  EXPECT_TRUE(is_executable(stage.file("opt/norvel/" NV_INSTALL_SBINDIR "/nvindex")));
  EXPECT_TRUE(is_executable(stage.file("opt/norvel/" NV_INSTALL_BINDIR "/nvlookup")));
}

// `text` with every `from` replaced by `to`.
std::string replaced(std::string text, const std::string &from, const std::string &to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The system's configuration works as installed: it names the nodelist
// directory and the log directory that the install creates, and with
// those, moved below a scratch root, nvindex indexes the newest weekly list
// that arrived there and logs to the log, and nvlookup finds its systems.
TEST(SystemConfiguration, IndexesTheNewestWeeklyListIntoTheInstalledDirectories) {
  const std::string sample = read_file(NV_BUILD_DIR "/norvel.conf.sample");
  // Checked before anything runs: the runs below must not reach the
  // system's own directories.
  ASSERT_NE(sample.find("\nnodelist_directory  " NV_NODELIST_DIR "\n"), std::string::npos) << sample;
  ASSERT_NE(sample.find("\nlog_file            " NV_DEFAULT_LOG_FILE "\n"), std::string::npos) << sample;
  EXPECT_EQ(sample.find("@"), std::string::npos) << "a path left unconfigured";

  TempDir root;
  const std::string nodelists = root.path() + NV_NODELIST_DIR;
  const std::string log = root.path() + NV_DEFAULT_LOG_FILE;
  fs::create_directories(nodelists);
  fs::create_directories(directory_of(log));
  std::string config = replaced(sample, "  " NV_NODELIST_DIR "\n", "  " + nodelists + "\n");
  config = replaced(config, "  " NV_DEFAULT_LOG_FILE "\n", "  " + log + "\n");
  write_file(root.file("norvel.conf"), config);
  const testutil::lines body = {"Zone,2,Europe,Here,Coordinator,-Unpublished-,300,CM",
                                ",1,Station,City,Sysop,7-495-000-0000,9600,CM"};
  write_file(nodelists + "/NODELIST.362", testutil::joined(testutil::weekly(362, body)));
  write_file(nodelists + "/NODELIST.003", testutil::joined(testutil::weekly(3, body)));
  fs::last_write_time(nodelists + "/NODELIST.362",
                      fs::last_write_time(nodelists + "/NODELIST.003") - std::chrono::hours(24 * 7));

  const auto index = run_built({"nvindex"}, root.file("norvel.conf"));
  EXPECT_EQ(index.status, 0) << index.output;
  EXPECT_EQ(index.output, "");
  EXPECT_NE(read_file(log).find("] rebuilding index for nodelist \"NODELIST.003\"\n"), std::string::npos)
      << read_file(log);
  EXPECT_TRUE(testutil::file_exists(nodelists + "/NODELIST.003.index"));
  EXPECT_FALSE(testutil::file_exists(nodelists + "/NODELIST.362.index"));

  const auto lookup = run_built({"nvlookup", "-1", "2:*/*"}, root.file("norvel.conf"));
  EXPECT_EQ(lookup.status, 0) << lookup.output;
  EXPECT_NE(lookup.output.find("Station"), std::string::npos) << lookup.output;
}

// ---- the Debian packaging ---------------------------------------------------

// The release tarball leaves debian/ out; these tests need it.
class DebianPackaging : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::is_directory(NV_SOURCE_DIR "/debian")) {
      GTEST_SKIP() << "the source has no debian/ folder, as a release tarball";
    }
  }
};

// The package's version is the suite's, with a Debian revision.
TEST_F(DebianPackaging, ChangelogNamesTheSuitesVersion) {
  const std::string changelog = read_file(NV_SOURCE_DIR "/debian/changelog");
  const std::string first = changelog.substr(0, changelog.find('\n'));
  EXPECT_TRUE(std::regex_match(first, std::regex(R"(norvel \()" + std::regex_replace(NV_VERSION, std::regex(R"(\.)"), R"(\.)") +
                                                  R"(-[1-9][0-9]*\) unstable; urgency=medium)")))
      << first;
}

// Purge removes the logs and leaves the nodelists and their indexes; a
// removal keeps the logs too.  The script works below $DPKG_ROOT as dpkg
// runs it for another root.
TEST_F(DebianPackaging, PurgeRemovesTheLogsButNeverTheNodelists) {
  for (const char *action : {"remove", "purge"}) {
    SCOPED_TRACE(action);
    TempDir root;
    const std::string logs = root.path() + "/var/log/norvel";
    const std::string nodelists = root.path() + "/var/spool/fido/nodelist";
    fs::create_directories(logs);
    fs::create_directories(nodelists);
    write_file(logs + "/nv-log", "a line\n");
    write_file(logs + "/nv-log.1.gz", "");
    write_file(nodelists + "/NODELIST.003", ",1\n");
    write_file(nodelists + "/NODELIST.003.index", "");
    const auto r = run_shell("DPKG_ROOT=" + shell_quoted(root.path()) + " sh " +
                             shell_quoted(NV_SOURCE_DIR "/debian/postrm") + " " + action);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(testutil::file_exists(logs), std::string(action) == "remove");
    EXPECT_EQ(testutil::names_in(nodelists), (std::vector<std::string>{"NODELIST.003", "NODELIST.003.index"}));
  }
}

// `make package`, like `make test`, first installs what the build lacks
// (scripts/install-deps), then builds; `make install` and the package's own
// build (debian/rules, which dpkg-buildpackage runs) install no package.
TEST_F(DebianPackaging, OnlyThePackageTargetInstallsWhatTheBuildNeeds) {
  const auto package = run_shell("make -n -C " + shell_quoted(NV_SOURCE_DIR) + " package 2>&1");
  ASSERT_EQ(package.status, 0) << package.output;
  const std::size_t deps = package.output.find("scripts/install-deps");
  ASSERT_NE(deps, std::string::npos) << package.output;
  EXPECT_LT(deps, package.output.find("dpkg-buildpackage")) << package.output;

  const auto install = run_shell("make -n -C " + shell_quoted(NV_SOURCE_DIR) + " install 2>&1");
  ASSERT_EQ(install.status, 0) << install.output;
  const std::string rules = read_file(NV_SOURCE_DIR "/debian/rules");
  for (const char *installer : {"install-deps", "apt-get", "apt "}) {
    EXPECT_EQ(install.output.find(installer), std::string::npos) << installer << " in\n" << install.output;
    EXPECT_EQ(rules.find(installer), std::string::npos) << installer << " in debian/rules";
  }
}

// The nocheck build option and the nocheck build profile each leave the
// tests out of the package's build: its configuration then neither builds
// them nor looks for GoogleTest, and nothing runs them.
TEST_F(DebianPackaging, NocheckLeavesTheTestsOutByOptionOrProfile) {
  const struct {
    const char *env;
    bool tests;
  } cases[] = {
      {"", true},
      {"DEB_BUILD_OPTIONS='parallel=2 nocheck'", false},
      {"DEB_BUILD_PROFILES=nocheck", false},
      {"DEB_BUILD_PROFILES='noudeb nocheck' DEB_BUILD_OPTIONS=parallel=2", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.env);
    const auto r = run_shell("cd " + shell_quoted(NV_SOURCE_DIR) + " && env -u DEB_BUILD_OPTIONS -u DEB_BUILD_PROFILES " +
                             c.env + " make -s -n -f debian/rules override_dh_auto_configure override_dh_auto_test");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("-DBUILD_TESTING=ON") != std::string::npos, c.tests) << r.output;
    EXPECT_EQ(r.output.find("-DBUILD_TESTING=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON") != std::string::npos, !c.tests)
        << r.output;
    EXPECT_EQ(r.output.find("dh_auto_test") != std::string::npos, c.tests) << r.output;
    EXPECT_EQ(r.output.find("dh "), std::string::npos) << r.output;
  }
}

// Every package the build of the Debian package needs is one that
// scripts/install-deps installs on a developer's machine and for CI.
TEST_F(DebianPackaging, BuildDependsAreAmongTheDevelopersPackages) {
  const std::string control = read_file(NV_SOURCE_DIR "/debian/control");
  const std::size_t from = control.find("\nBuild-Depends:");
  ASSERT_NE(from, std::string::npos);
  std::size_t to = from + 1;
  do to = control.find('\n', to + 1);
  while (to != std::string::npos && to + 1 < control.size() && control[to + 1] == ' ');
  const std::string field = control.substr(from + 15, to - from - 15);

  const auto list = run_shell("sh " + shell_quoted(NV_SOURCE_DIR "/scripts/install-deps") + " --list");
  ASSERT_EQ(list.status, 0);
  std::set<std::string> listed;
  std::istringstream lines(list.output);
  for (std::string line; std::getline(lines, line);) listed.insert(line);

  std::vector<std::string> needed;
  const std::regex name(R"((?:^|,)\s*([a-z0-9][a-z0-9+.-]*))");
  for (std::sregex_iterator it(field.begin(), field.end(), name), end; it != end; ++it) {
    needed.push_back((*it)[1]);
  }
  EXPECT_GE(needed.size(), 4u) << field;
  for (const std::string &package : needed) {
    // debhelper provides debhelper-compat.
    const std::string provider = package == "debhelper-compat" ? "debhelper" : package;
    EXPECT_EQ(listed.count(provider), 1u) << package;
  }
}

// ---- the set-up script ------------------------------------------------------

// scripts/install-deps with dpkg-query, id and apt-get replaced by stand-ins
// that report the packages of $MISSING as not installed, give $UID_IS as
// the user id, and record each apt-get call.
class InstallDeps : public ::testing::Test {
 protected:
  void SetUp() override {
    write_tool("dpkg-query",
               "for p in $MISSING; do [ \"$p\" = \"$3\" ] && { printf 'not-installed'; exit 0; }; done\n"
               "printf installed\n");
    write_tool("id", "echo \"$UID_IS\"\n");
    write_tool("apt-get", "echo \"$*\" >> " + shell_quoted(dir_.file("apt-get.log")) + "\n");
  }

  testutil::shell_result run(const std::string &missing, int uid) {
    return run_shell("PATH=" + shell_quoted(dir_.path()) + ":/usr/bin:/bin MISSING=" + shell_quoted(missing) +
                     " UID_IS=" + std::to_string(uid) + " sh " + shell_quoted(NV_SOURCE_DIR "/scripts/install-deps"));
  }

  std::string apt_calls() const { return read_file(dir_.file("apt-get.log")); }

 private:
  void write_tool(const std::string &name, const std::string &body) {
    write_file(dir_.file(name), "#!/bin/sh\n" + body);
    fs::permissions(dir_.file(name), fs::perms::owner_all);
  }

  TempDir dir_;
};

TEST_F(InstallDeps, NothingMissingIsSilent) {
  const auto r = run("", 1000);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(apt_calls(), "");
}

TEST_F(InstallDeps, AUserIsToldTheOneLineToRun) {
  const auto r = run("zip mandoc cmake", 1000);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "missing packages; install them with:\n  apt-get install cmake mandoc zip\n");
  EXPECT_EQ(apt_calls(), "");
}

TEST_F(InstallDeps, RootInstallsWhatIsMissing) {
  const auto r = run("libgtest-dev g++", 0);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(apt_calls(), "update -qq\ninstall -y -qq --no-install-recommends g++ libgtest-dev\n");
}

// The list holds what a fresh system lacks for the quick start and the
// whole suite: the build, both compilers, the test libraries, the tool the
// manual-page tests use, the Debian package's build and checks (lintian,
// and hardening-check of devscripts), memcheck and libFuzzer.
TEST_F(InstallDeps, ListNamesTheBuildsPackages) {
  const auto r = run_shell("sh " + shell_quoted(NV_SOURCE_DIR "/scripts/install-deps") + " --list");
  EXPECT_EQ(r.status, 0);
  std::set<std::string> listed;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) listed.insert(line);
  for (const char *package : {"make", "cmake", "g++", "clang", "libgtest-dev", "libgmock-dev", "mandoc",
                              "dpkg-dev", "debhelper", "lintian", "devscripts", "valgrind",
                              "libclang-rt-dev"}) {
    EXPECT_EQ(listed.count(package), 1u) << package;
  }
}

}  // namespace
