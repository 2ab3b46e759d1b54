// End-to-end tests of installing and packaging: `cmake --install` of this
// build into a staging tree, the Debian package that CPack makes of it, and
// the script that installs the packages the build needs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "norvel/build_info.h"
#include "tests/testutil.h"

namespace {

namespace fs = std::filesystem;
using testutil::read_file;
using testutil::run_shell;
using testutil::shell_quoted;
using testutil::TempDir;
using testutil::write_file;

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

// Every regular file below `root`, as a path relative to it.
std::set<std::string> tree_of(const std::string &root) {
  std::set<std::string> files;
  for (const auto &entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files.insert("/" + fs::relative(entry.path(), root).string());
  }
  return files;
}

bool is_executable(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXOTH);
}

// What an install of this build puts below the root `stage`, each file with
// the content it must have: the programs, the manual pages by section, the
// documents and examples, and the sample configuration.
std::map<std::string, std::string> expected_install(const std::string &stage) {
  std::map<std::string, std::string> files;
  for (const std::string &program : files_of(NV_BIN_DIR)) {
    files[staged(stage, NV_INSTALL_BINDIR) + "/" + program] = read_file(NV_BIN_DIR "/" + program);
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
  files[stage + NV_CONFIG_DIR "/norvel.conf.sample"] = read_file(NV_SOURCE_DIR "/examples/norvel.conf");
  return files;
}

// `cmake --install` of this build into a staging root: the programs, every
// manual page in its section, README, LICENSE and CHANGES with the examples
// under the doc directory, the sample configuration beside the configuration
// file the programs read, and nothing else.  A sysop's own norvel.conf
// there is left alone.
TEST(Install, StagedTreeHoldsWhatAnInstallNeedsAndNothingElse) {
  TempDir stage;
  const std::string own_config = stage.path() + NV_CONFIG_DIR "/norvel.conf";
  fs::create_directories(fs::path(own_config).parent_path());
  write_file(own_config, "# the sysop's own\n");

  const auto install = run_shell("DESTDIR=" + shell_quoted(stage.path()) + " " + shell_quoted(NV_CMAKE) +
                                 " --install " + shell_quoted(NV_BUILD_DIR));
  ASSERT_EQ(install.status, 0) << install.output;

  std::map<std::string, std::string> expected = expected_install(stage.path());
  const std::string bin = staged(stage.path(), NV_INSTALL_BINDIR);
  const std::string man = staged(stage.path(), NV_INSTALL_MANDIR);
  for (const std::string &must : {bin + "/nvindex", bin + "/nvlookup", bin + "/nvdiff",
                                  man + "/man8/nvindex.8", man + "/man1/nvlookup.1",
                                  man + "/man1/nvdiff.1", man + "/man5/norvel.conf.5"}) {
    EXPECT_EQ(expected.count(must), 1u) << must;
  }
  std::set<std::string> installed;
  for (const std::string &file : tree_of(stage.path())) installed.insert(stage.path() + file);
  installed.erase(own_config);
  std::set<std::string> wanted;
  for (const auto &[path, content] : expected) wanted.insert(path);
  EXPECT_EQ(installed, wanted);
  for (const auto &[path, content] : expected) {
    EXPECT_EQ(read_file(path), content) << path;
  }
  EXPECT_TRUE(is_executable(bin + "/nvindex"));
  EXPECT_TRUE(is_executable(bin + "/nvlookup"));
  EXPECT_TRUE(is_executable(bin + "/nvdiff"));
  EXPECT_EQ(read_file(own_config), "# the sysop's own\n");

  // The installed program names the paths it was built with.
  const auto help = run_shell(shell_quoted(bin + "/nvindex") + " -h");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("\n  " NV_DEFAULT_CONFIG_FILE "\n"), std::string::npos) << help.output;
}

// A prefix given at install time moves the programs there.
TEST(Install, PrefixGivenAtInstallTime) {
  TempDir stage;
  const auto install = run_shell("DESTDIR=" + shell_quoted(stage.path()) + " " + shell_quoted(NV_CMAKE) +
                                 " --install " + shell_quoted(NV_BUILD_DIR) + " --prefix /opt/norvel");
  ASSERT_EQ(install.status, 0) << install.output;
  EXPECT_TRUE(is_executable(stage.file("opt/norvel/" NV_INSTALL_BINDIR "/nvindex")));
}

// The Debian package that CPack makes of this build names the suite's
// version, depends on the C and C++ runtime, marks the sample configuration
// as a configuration file, and its nvindex, unpacked, compiles the example
// that the package carries.
TEST(DebianPackage, UnpackedNvindexCompilesThePackagedExample) {
  if (std::string(NV_DPKG_DEB).empty()) GTEST_SKIP() << "dpkg-deb is not installed";
  TempDir work;
  const std::string out = work.file("out");
  const auto cpack = run_shell("cd " + shell_quoted(NV_BUILD_DIR) + " && " + shell_quoted(NV_CPACK) +
                               " -G DEB -B " + shell_quoted(out));
  ASSERT_EQ(cpack.status, 0) << cpack.output;
  std::vector<std::string> debs;
  for (const std::string &name : files_of(out)) {
    if (name.ends_with(".deb")) debs.push_back(out + "/" + name);
  }
  ASSERT_EQ(debs.size(), 1u) << cpack.output;
  const std::string deb = shell_quoted(debs[0]);
  const std::string dpkg_deb = shell_quoted(NV_DPKG_DEB);

  const auto fields = run_shell(dpkg_deb + " -f " + deb + " Package Version");
  EXPECT_EQ(fields.output, "Package: norvel\nVersion: " NV_VERSION "\n");
  const auto depends = run_shell(dpkg_deb + " -f " + deb + " Depends");
  EXPECT_NE(depends.output.find("libc6"), std::string::npos) << depends.output;
  EXPECT_NE(depends.output.find("libstdc++6"), std::string::npos) << depends.output;
  ASSERT_EQ(run_shell(dpkg_deb + " -e " + deb + " " + shell_quoted(work.file("control"))).status, 0);
  EXPECT_EQ(read_file(work.file("control/conffiles")), NV_CONFIG_DIR "/norvel.conf.sample\n");

  const std::string root = work.file("root");
  const auto unpack = run_shell(dpkg_deb + " -x " + deb + " " + shell_quoted(root));
  ASSERT_EQ(unpack.status, 0) << unpack.output;
  const std::string nvindex = staged(root, NV_INSTALL_BINDIR) + "/nvindex";
  ASSERT_TRUE(is_executable(nvindex));
  EXPECT_EQ(read_file(root + NV_CONFIG_DIR "/norvel.conf.sample"), read_file(NV_SOURCE_DIR "/examples/norvel.conf"));

  const std::string run = work.file("run");
  fs::create_directories(run);
  for (const auto &entry : fs::directory_iterator(staged(root, NV_INSTALL_DOCDIR) + "/examples")) {
    fs::copy_file(entry.path(), run + "/" + entry.path().filename().string());
  }
  const std::string command = "cd " + shell_quoted(run) + " && NVCONFIG=norvel.conf " + shell_quoted(nvindex);
  const auto first = run_shell(command);
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.output, "");
  const std::string log = read_file(run + "/nv-log");
  EXPECT_NE(log.find("rebuilding index for nodelist \"net5020.ndl\""), std::string::npos) << log;
  EXPECT_NE(log.find("rebuilding index for nodelist \"pnt5020.ndl\""), std::string::npos) << log;
  EXPECT_NE(log.find("] processed "), std::string::npos) << log;
  EXPECT_TRUE(testutil::file_exists(run + "/net5020.ndl.index"));
  EXPECT_TRUE(testutil::file_exists(run + "/pnt5020.ndl.index"));

  const auto second = run_shell(command);
  EXPECT_EQ(second.status, 0);
  const std::string again = read_file(run + "/nv-log").substr(log.size());
  EXPECT_NE(again.find("nodelist \"net5020.ndl\" is up to date"), std::string::npos) << again;
  EXPECT_EQ(again.find("rebuilding"), std::string::npos) << again;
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
// whole suite: the build, both compilers, the test libraries, the tools
// the manual-page and package tests use, memcheck and libFuzzer.
TEST_F(InstallDeps, ListNamesTheBuildsPackages) {
  const auto r = run_shell("sh " + shell_quoted(NV_SOURCE_DIR "/scripts/install-deps") + " --list");
  EXPECT_EQ(r.status, 0);
  std::set<std::string> listed;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) listed.insert(line);
  for (const char *package : {"make", "cmake", "g++", "clang", "libgtest-dev", "libgmock-dev", "mandoc",
                              "dpkg-dev", "file", "valgrind", "libclang-rt-dev"}) {
    EXPECT_EQ(listed.count(package), 1u) << package;
  }
}

}  // namespace
