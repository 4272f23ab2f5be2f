// The agent as a Debian package: laid out from this build tree by scripts/package-deb, installed
// with apt-get on this machine, started from /usr, and removed again. The tests run in order in one
// process (the package is installed by the first that needs it and removed by the last), inside the
// test keyring session. They change the machine's package database, so they run only as root and
// only where no other `halvo` package is installed; the suite's end removes what it installed.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <sstream>
#include <thread>

#include "app/agent_harness.h"
#include "core/files.h"
#include "core/process.h"
#include "core/version.h"
#include "desktop/x_screen.h"
#include "halvo-phone/client.h"
#include "halvo-phone/flows.h"
#include "updater/feed.h"
#include "updater/feed_server.h"

namespace halvo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each of the pairing test's three waits on the screen gets this long: the main window, the
// request window and the button's colour.
constexpr auto kWindowLimit = 90s;
// The pairing test finds the approve button by this colour in a screen grab, so a new button
// colour in the page needs the same change here.
constexpr std::uint32_t kApproveOrange = 0xd83900;
constexpr const char* kInstalled = "/usr/bin/halvo";

// A status of -1 means that the shell could not be started or did not exit normally, so a check
// for 0 fails in those cases too.
struct Run {
  int status = -1;
  std::string out;
};

// `argv` with its standard output and error together.
Run run(const std::vector<std::string>& argv) {
  // Single quotes make the shell pass each argument on as it stands: without them `-f=${Status}`
  // would lose its `${Status}` to variable expansion before dpkg-query saw it.
  std::string command;
  for (const auto& arg : argv) command += "'" + arg + "' ";
  command += "2>&1";
  Run result;
  // The "e" closes this end of the pipe in programs started meanwhile, so a child agent does not
  // inherit it.
  FILE* pipe = ::popen(command.c_str(), "re");
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// The words decide, not the exit status: dpkg-query also succeeds for a package that was removed
// but left its configuration, whose status reads "deinstall ok config-files".
bool package_installed() {
  return run({"dpkg-query", "-W", "-f=${Status}", "halvo"}).out.find("install ok installed") != std::string::npos;
}

// Empty lines are dropped, so "a\n\nb\n" gives {"a", "b"} and a caller may take the last entry as
// the last thing printed.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

// The suite builds one package and shares it. Tests that need it installed call install()
// themselves, which does nothing when it is there already, so any of them can also be run alone
// with a filter.
class DebianPackage : public ::testing::Test {
 protected:
  // The first condition that fails gives the reason, and nothing is built after it. The look for
  // an installed package has to come before any test installs one, or the suite could not tell its
  // own package from the user's.
  static void SetUpTestSuite() {
    if (::geteuid() != 0) {
      skip_reason_ = "installing a package needs root";
    } else if (run({"sh", "-c", "command -v apt-get dpkg-deb dpkg-shlibdeps"}).status != 0) {
      skip_reason_ = "needs apt-get and dpkg-dev";
    } else if (package_installed()) {
      skip_reason_ = "a halvo package is installed already; the test leaves it alone";
    } else if (!inside_test_keyring()) {
      skip_reason_ = "needs scripts/services/keyring";
    }
    if (!skip_reason_.empty()) return;
    // The built package lies in this folder, so it has to live until the last test is over;
    // TearDownTestSuite deletes it.
    work_ = new TempDir();
    package_ = build_package(work_->path() / "first", "022");
  }

  // This runs after a skipped suite as well. Then `installed_by_us_` is still false, so a package
  // found at the start stays, and deleting the null `work_` does nothing. After the removal test
  // has done its work, apt-get is not called again.
  static void TearDownTestSuite() {
    if (installed_by_us_ && package_installed()) {
      (void)run({"apt-get", "remove", "-y", "-q", "halvo"});
    }
    delete work_;
    work_ = nullptr;
  }

  // Skipping or failing here keeps the test body from running, so the bodies may use `work_` and
  // `package_` without checking them.
  void SetUp() override {
    if (!skip_reason_.empty()) GTEST_SKIP() << skip_reason_;
    ASSERT_FALSE(package_.empty()) << "the package was not built";
  }

  // The package of this build tree, made under `umask`.
  static fs::path build_package(const fs::path& out, const char* umask) {
    // The words after the script text become its $0, $1 and $2: the packaging script, the build
    // tree and the output folder. The umask changes only in that shell, not in the test process.
    const auto made =
        run({"sh", "-c", std::string("umask ") + umask + " && \"$0\" --build \"$1\" --out \"$2\" --compression gzip",
             HALVO_PACKAGE_SCRIPT, HALVO_BUILD_DIR, out.string()});
    if (made.status != 0) {
      ADD_FAILURE() << made.out;
      return {};
    }
    // The last line printed is taken as the package's path, so messages before it do no harm.
    // Output with no lines gives an empty path, which the callers treat as a failed build.
    const auto printed = lines(made.out);
    return printed.empty() ? fs::path() : fs::path(printed.back());
  }

  // A fatal assertion leaves only this function, so callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop their own test too.
  static void install() {
    if (package_installed()) return;
    const auto installed = run({"env", "DEBIAN_FRONTEND=noninteractive", "apt-get", "install", "-y", "-q",
                                "--no-install-recommends", package_.string()});
    // Set before the result is checked, so that a package left behind by an installation that
    // reported an error is still removed at the end.
    installed_by_us_ = true;
    ASSERT_EQ(installed.status, 0) << installed.out;
    ASSERT_TRUE(package_installed());
  }

  // The installed program, run like the agent tests run the built one.
  ChildOptions installed_options(TestAgent& agent, std::vector<std::string> args, const std::string& display = {}) {
    ChildOptions options = agent.options(std::move(args), display);
    // Only the program's path changes; the arguments and the rest of the test agent's options stay
    // as they are for the built program.
    options.argv[0] = kInstalled;
    return options;
  }

  // GoogleTest makes a new fixture object for each test, so what has to last from one test to the
  // next is static.
  static inline std::string skip_reason_;
  static inline TempDir* work_ = nullptr;
  static inline fs::path package_;
  static inline bool installed_by_us_ = false;
};

TEST_F(DebianPackage, TheSameBuildGivesTheSameBytesWhateverTheUmask) {
  // 077 takes away the group and other permissions that 022 leaves. Had the packaging script
  // copied file modes from its surroundings, the two archives would differ.
  const fs::path second = build_package(work_->path() / "second", "077");
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(second.filename(), package_.filename());
  const auto first_bytes = core::read_file(package_);
  const auto second_bytes = core::read_file(second);
  ASSERT_TRUE(first_bytes && second_bytes);
  // Comparing inside EXPECT_TRUE keeps a failure from printing the bytes of both packages, as
  // EXPECT_EQ would.
  EXPECT_TRUE(*first_bytes == *second_bytes) << "the two packages differ";
}

TEST_F(DebianPackage, HoldsTheProgramEntryIconsAndMetadataWithTheirChecksPassing) {
  EXPECT_EQ(package_.filename(), "halvo_" + std::string(kVersion) + "_amd64.deb");
  const auto contents = run({"dpkg-deb", "--contents", package_.string()}).out;
  for (const char* path :
       {"./usr/lib/halvo/halvo", "./usr/bin/halvo -> ../lib/halvo/halvo", "./usr/lib/halvo/halvo-interface.so",
        "./usr/lib/halvo/halvo-web-panels.so", "./usr/share/applications/com.Halvo.Halvo.desktop",
        "./usr/share/icons/hicolor/scalable/apps/com.Halvo.Halvo.svg",
        "./usr/share/icons/hicolor/48x48/apps/com.Halvo.Halvo.png",
        "./usr/share/icons/hicolor/symbolic/apps/com.Halvo.Halvo-symbolic.svg", "./usr/lib/halvo/halvo-wayland.so",
        "./usr/share/man/man1/halvo.1.gz", "./usr/share/metainfo/com.Halvo.Halvo.metainfo.xml",
        "./usr/share/doc/halvo/copyright"}) {
    EXPECT_NE(contents.find(path), std::string::npos) << path << "\n" << contents;
  }
  // Building as an ordinary user could record that user's name in the archive, so the owner column
  // of every entry is checked.
  for (const auto& line : lines(contents)) {
    EXPECT_NE(line.find(" root/root "), std::string::npos) << "not owned by root: " << line;
  }
  const auto depends = run({"dpkg-deb", "--field", package_.string(), "Depends"}).out;
  for (const char* needed : {"libc6", "libwebkit2gtk-4.1-0", "avahi-daemon", "gnome-keyring"}) {
    EXPECT_NE(depends.find(needed), std::string::npos) << needed << " in " << depends;
  }

  // Unpacking with -x only writes the files out, without registering or configuring the package,
  // so the validators can read them before anything is installed.
  const fs::path tree = work_->path() / "tree";
  ASSERT_EQ(run({"dpkg-deb", "-x", package_.string(), tree.string()}).status, 0);
  const auto entry = run({"desktop-file-validate", (tree / "usr/share/applications/com.Halvo.Halvo.desktop").string()});
  EXPECT_EQ(entry.status, 0) << entry.out;
  const auto metainfo = run(
      {"appstreamcli", "validate", "--no-net", (tree / "usr/share/metainfo/com.Halvo.Halvo.metainfo.xml").string()});
  EXPECT_EQ(metainfo.status, 0) << metainfo.out;
  const auto lint = run({"lintian", "--fail-on", "error", package_.string()});
  EXPECT_EQ(lint.status, 0) << lint.out;
}

TEST_F(DebianPackage, InstallsWithItsDependenciesAndReportsItsVersion) {
  ASSERT_NO_FATAL_FAILURE(install());
  const auto tested = run({kInstalled, "--update-self-test"});
  EXPECT_EQ(tested.status, 0) << tested.out;
  // run() joins standard error to the output, so this exact comparison also fails on a stray
  // warning.
  EXPECT_EQ(tested.out, std::string(kVersion) + "\n");
}

TEST_F(DebianPackage, TheInstalledAgentShowsItsWindowAndPairsAPhone) {
  ASSERT_NO_FATAL_FAILURE(install());
  TestAgent agent;
  agent.write_settings();
  VirtualDisplay display(agent.root() / "xvfb");
  ASSERT_FALSE(display.name().empty());
  ChildOptions options = installed_options(agent, {}, display.name());
  options.env["HALVO_NO_TRAY"] = std::nullopt;
  options.env["GDK_BACKEND"] = std::nullopt;
  options.env["XDG_CACHE_HOME"] = (agent.root() / "cache").string();
  options.env["XDG_CONFIG_HOME"] = (agent.root() / "config").string();
  auto child = agent.start_with(options);
  ASSERT_TRUE(agent.wait_for_starts(*child, 1)) << child->err();
  EXPECT_TRUE(eventually([&] { return find_window(display.name(), "^Halvo$").has_value(); }, kWindowLimit))
      << child->err();

  // Pairing waits for a decision on the computer, so it runs on its own thread while this one
  // finds and clicks the button. If an assertion below ends the test early, the future's
  // destructor waits for that thread before the agent it refers to is destroyed.
  auto pairing = std::async(std::launch::async, [&]() -> phone::Outcome<phone::Pairing> {
    auto client = phone::connect("127.0.0.1", agent.port());
    if (!client) return tl::make_unexpected(std::move(client.error()));
    return phone::pair(*client, phone::Phone{"phone-package", "Package phone"}, {});
  });
  std::optional<Rect> window;
  eventually([&] { return (window = find_window(display.name(), "^Halvo — Connection request$")).has_value(); },
             kWindowLimit);
  ASSERT_TRUE(window) << child->err();
  std::optional<std::pair<int, int>> approve;
  // The window can be on screen before its page is painted, so it is grabbed again until the
  // colour turns up.
  eventually(
      [&] {
        const auto image = grab(display.name(), *window);
        return image && (approve = find_colour(*image, kApproveOrange)).has_value();
      },
      kWindowLimit);
  ASSERT_TRUE(approve) << "no approve button on screen";
  // The match is counted from the window's corner and the click from the screen's: a window at
  // (100, 50) with a match at (30, 200) is clicked at (130, 250).
  xdotool(display.name(), {"mousemove", std::to_string(window->x + approve->first),
                           std::to_string(window->y + approve->second), "click", "1"});
  ASSERT_EQ(pairing.wait_for(30s), std::future_status::ready);
  const auto paired = pairing.get();
  ASSERT_TRUE(paired) << paired.error().message();
  EXPECT_FALSE(paired->token.empty());

  // The copy started last owns the user's launcher entry, over a bundle's that may be there.
  const auto entry = core::read_file(agent.data_dir().parent_path() / "applications/com.Halvo.Halvo.desktop");
  ASSERT_TRUE(entry);
  EXPECT_NE(entry->find("/usr/lib/halvo/halvo"), std::string::npos) << *entry;

  child->signal(SIGTERM);
  EXPECT_EQ(child->wait(kExitLimit), 0) << child->err();
}

// The package manager brings this copy's updates: it never asks the feed, even long past the first
// check a self-updating copy makes (20 seconds after its start), and it says so once in its log.
TEST_F(DebianPackage, TheInstalledAgentNeverAsksTheUpdateFeed) {
  ASSERT_NO_FATAL_FAILURE(install());
  TestAgent agent;
  agent.write_settings();
  testutil::FeedServer server{agent.root()};
  ChildOptions options = installed_options(agent, {});
  // The feed is a local server with its own certificate authority, so a request by the agent would
  // be counted there.
  options.env["HALVO_UPDATE_BASE_URL"] = server.base_url();
  options.env["HALVO_UPDATE_CA_FILE"] = server.ca_file().string();
  auto child = agent.start_with(options);
  ASSERT_TRUE(agent.wait_for_starts(*child, 1)) << child->err();
  // This outlasts the 20 seconds by five; a count of zero taken earlier would prove nothing.
  std::this_thread::sleep_for(25s);
  EXPECT_EQ(server.requests(testutil::manifest_path()), 0);
  EXPECT_NE(agent.log_text().find("paket yöneticisiyle güncelleniyor"), std::string::npos) << agent.log_text();
  child->signal(SIGTERM);
  EXPECT_EQ(child->wait(kExitLimit), 0) << child->err();
}

TEST_F(DebianPackage, RemovalTakesEveryInstalledFileAndLeavesTheUsersData) {
  ASSERT_NO_FATAL_FAILURE(install());
  TestAgent agent;
  agent.write_settings();
  // The list has to be taken before the removal, since dpkg forgets the package's files with it.
  const auto listed = lines(run({"dpkg", "-L", "halvo"}).out);
  ASSERT_FALSE(listed.empty());
  const auto removed = run({"env", "DEBIAN_FRONTEND=noninteractive", "apt-get", "remove", "-y", "-q", "halvo"});
  ASSERT_EQ(removed.status, 0) << removed.out;
  EXPECT_FALSE(package_installed());
  for (const auto& path : listed) {
    std::error_code ec;
    // The link itself is looked at, not its target: /usr/bin/halvo left behind would point at
    // nothing, and a check that follows links would call it gone. The error code keeps a missing
    // path from throwing.
    const auto status = fs::symlink_status(path, ec);
    // Folders such as /usr/share/icons/hicolor/… stay for the other packages that ship them.
    if (fs::is_directory(status)) continue;
    EXPECT_FALSE(fs::exists(status)) << path;
  }
  EXPECT_TRUE(fs::exists(agent.data_dir() / "settings.json"));
}

}  // namespace
}  // namespace halvo::testing
