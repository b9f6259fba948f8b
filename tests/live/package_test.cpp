// The Debian package on the test machine: built with CPack, installed with dpkg, checked (owners,
// modes, group, capabilities, menu entry), used by two real users inside a network namespace of
// the test's own, and purged again. The cases run in order in one process and share the installed
// package. Needs root; CI runs as root on a fresh machine.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/sys/desktop_entries.h"
#include "platform/sys/processes.h"
#include "tests/companion/browser_site.h"
#include "tests/peers/child_process.h"
#include "tests/peers/namespace_nginx.h"
#include "tests/peers/nginx_rtmp_server.h"
#include "tests/peers/private_network.h"
#include "tests/support/files.h"
#include "tests/support/media.h"

namespace quillix::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::HasSubstr;
using testing::Not;

const std::string Programs = "/usr/lib/quillix-dodar";
const std::string Group = "quillix";
constexpr int HttpPort = 18080;
const std::string Server = "http://127.0.0.1:" + std::to_string(HttpPort);

struct Ran {
  std::optional<int> status;
  std::string output;  // stdout and stderr
};

Ran run(std::vector<std::string> argv) {
  argv.insert(argv.begin(), {"sh", "-c", R"(exec "$0" "$@" 2>&1)"});
  peers::ChildProcess child({argv, {}, {}, false});
  std::string output = child.readRest(300s);
  return {child.waitExit(10s), output};
}

std::string architecture() {
  std::string arch = run({"dpkg", "--print-architecture"}).output;
  while (!arch.empty() && arch.back() == '\n') arch.pop_back();
  return arch;
}

// An account made for the test with useradd, removed with its home at the end.
struct TestUser {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
  std::string home;
};

TestUser addUser(const std::string& name) {
  run({"userdel", "-r", name});
  EXPECT_EQ(run({"useradd", "--create-home", "--shell", "/bin/sh", name}).status, 0);
  const passwd* entry = getpwnam(name.c_str());
  if (entry == nullptr) return {name, 0, 0, ""};
  return {name, entry->pw_uid, entry->pw_gid, entry->pw_dir};
}

bool memberOf(const std::string& user) {
  const group* entry = getgrnam(Group.c_str());
  if (entry == nullptr) return false;
  for (char** member = entry->gr_mem; *member != nullptr; ++member) {
    if (user == *member) return true;
  }
  return false;
}

// One capability set ("CapEff", "CapPrm") of one thread's status text.
uint64_t capabilitySet(const std::string& status, const std::string& name) {
  const size_t at = status.find("\n" + name + ":\t");
  return at == std::string::npos ? ~uint64_t{0} : std::stoull(status.substr(at + name.size() + 3), nullptr, 16);
}

// Every thread's effective and permitted capabilities, or-ed together.
struct Rights {
  int threads = 0;
  uint64_t effective = 0;
  uint64_t permitted = 0;
  std::string groups;  // the process's supplementary groups, as numbers
};

Rights rightsOf(pid_t pid) {
  Rights rights;
  std::error_code error;
  for (const fs::directory_entry& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    const std::string status = "\n" + readFile(task.path() / "status");
    ++rights.threads;
    rights.effective |= capabilitySet(status, "CapEff");
    rights.permitted |= capabilitySet(status, "CapPrm");
    const size_t groups = status.find("\nGroups:\t");
    if (groups != std::string::npos) {
      rights.groups = status.substr(groups + 9, status.find('\n', groups + 1) - groups - 9);
    }
  }
  return rights;
}

// The process of `user` that runs the installed `program`, whoever started it (sg may fork).
std::optional<pid_t> processOf(const TestUser& user, const std::string& program) {
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
    std::error_code error;
    const fs::path exe = fs::read_symlink(entry.path() / "exe", error);
    if (error || exe != Programs + "/" + program) continue;
    // A process started with file capabilities is not dumpable, so its /proc entry belongs to root.
    const std::string status = readFile(entry.path() / "status");
    const size_t uid = status.find("\nUid:\t");
    if (uid != std::string::npos && std::stoul(status.substr(uid + 6)) == user.uid) {
      return std::stoi(entry.path().filename().string());
    }
  }
  return std::nullopt;
}

// Whether a thread of the process still runs. A killed process's main thread can be gone, and with
// it the program's path in /proc, while other threads still hold its files and locks.
bool stillRuns(pid_t pid) {
  std::error_code error;
  for (const fs::directory_entry& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    const std::string status = readFile(task.path() / "status");
    const size_t state = status.find("\nState:\t");
    if (state != std::string::npos && status[state + 8] != 'Z' && status[state + 8] != 'X') return true;
  }
  return false;
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  for (const Clock::time_point end = Clock::now() + timeout; Clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return done();
}

// A line of `child` that contains `text`, with `poke` run between waits (requests that the
// capture should see).
bool awaitLine(
    peers::ChildProcess& child, const std::string& text, const std::function<void()>& poke = [] {}) {
  for (const Clock::time_point end = Clock::now() + 30s; Clock::now() < end;) {
    poke();
    while (const std::optional<std::string> line = child.readLine(500ms)) {
      if (line->find(text) != std::string::npos) return true;
    }
  }
  return false;
}

// The command line that runs `argv` as `user` with its own home and runtime folder, with the
// groups of a login (`groups` "--init-groups"), or of a session started before the user joined
// the group ("--clear-groups").
std::vector<std::string> as(const TestUser& user, const std::string& groups, std::vector<std::string> argv,
                            const std::vector<std::string>& environment = {}) {
  const std::string runtime = "/tmp/qx-runtime-" + std::to_string(user.uid);
  fs::create_directories(runtime);
  chmod(runtime.c_str(), 0700);
  EXPECT_EQ(chown(runtime.c_str(), user.uid, user.gid), 0);
  std::vector<std::string> prefix = {
      "setpriv",           "--reuid=" + user.name, "--regid=" + std::to_string(user.gid), groups, "--", "env",
      "HOME=" + user.home, "USER=" + user.name,    "XDG_RUNTIME_DIR=" + runtime};
  prefix.insert(prefix.end(), environment.begin(), environment.end());
  argv.insert(argv.begin(), prefix.begin(), prefix.end());
  return argv;
}

class InstalledPackage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (geteuid() != 0) return;
    packageFolder_ = new TempFolder;
    const Ran built = run({"cpack", "-G", "DEB", "--config", std::string(QUILLIX_BIN_DIR) + "/../CPackConfig.cmake",
                           "-B", packageFolder_->path().string()});
    ASSERT_EQ(built.status, 0) << built.output;
    const Ran installed = run({"dpkg", "-i", package()});
    ASSERT_EQ(installed.status, 0) << installed.output;
    member_ = new TestUser(addUser("qx-member" + std::to_string(getpid() % 10000)));
    outsider_ = new TestUser(addUser("qx-outsider" + std::to_string(getpid() % 10000)));
    ASSERT_EQ(run({"usermod", "--append", "--groups", Group, member_->name}).status, 0);
  }

  static void TearDownTestSuite() {
    for (TestUser* user : {member_, outsider_}) {
      if (user == nullptr) continue;
      run({"userdel", "--remove", user->name});
      fs::remove_all("/tmp/qx-runtime-" + std::to_string(user->uid));
      delete user;
    }
    if (packageFolder_ != nullptr) run({"dpkg", "--purge", "quillix-dodar"});
    delete packageFolder_;
  }

  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "installing a package needs root";
    ASSERT_NE(member_, nullptr);
  }

  static std::string package() {
    return packageFolder_->path() / ("quillix-dodar_" QUILLIX_VERSION "_" + architecture() + ".deb");
  }

  static TempFolder* packageFolder_;
  static TestUser* member_;
  static TestUser* outsider_;
};

TempFolder* InstalledPackage::packageFolder_ = nullptr;
TestUser* InstalledPackage::member_ = nullptr;
TestUser* InstalledPackage::outsider_ = nullptr;

struct Expected {
  std::string path;
  std::string owner;
  mode_t mode;
};

TEST_F(InstalledPackage, ProgramsBelongToRootAndTheGroupWithTheCaptureCapabilities) {
  const group* entry = getgrnam(Group.c_str());
  ASSERT_NE(entry, nullptr) << "postinst made no group";
  EXPECT_LT(entry->gr_gid, 1000u) << "a system group";
  const std::string groupOwner = "root:" + Group;
  for (const Expected& file : std::vector<Expected>{{Programs + "/quillix", groupOwner, 0750},
                                                    {Programs + "/quillix-cli", groupOwner, 0750},
                                                    {Programs + "/codec.dll", "root:root", 0755},
                                                    {Programs + "/sinken.dll", "root:root", 0755},
                                                    {Programs + "/quillix-key-log", "root:root", 0755},
                                                    {"/usr/bin/quillix-dodar", "root:root", 0755}}) {
    struct stat info {};
    ASSERT_EQ(stat(file.path.c_str(), &info), 0) << file.path;
    const std::string owner = std::string(getpwuid(info.st_uid)->pw_name) + ":" + getgrgid(info.st_gid)->gr_name;
    EXPECT_EQ(owner, file.owner) << file.path;
    EXPECT_EQ(info.st_mode & 07777, file.mode) << file.path;
  }
  for (const char* program : {"quillix", "quillix-cli"}) {
    EXPECT_EQ(run({"getcap", Programs + "/" + program}).output,
              Programs + "/" + program + " cap_net_admin,cap_net_raw=eip\n");
  }
  EXPECT_EQ(run({"getcap", Programs + "/codec.dll", Programs + "/sinken.dll", Programs + "/quillix-key-log"}).output,
            "");
  EXPECT_TRUE(fs::is_regular_file(Programs + "/help/index.html"));
  EXPECT_TRUE(fs::is_regular_file("/usr/share/icons/hicolor/48x48/apps/quillix-dodar.png"));
  const std::string entryText = readFile("/usr/share/applications/quillix-dodar.desktop");
  EXPECT_EQ(sys::desktopEntryValue(entryText, "Exec"), "quillix-dodar");
  EXPECT_EQ(sys::desktopEntryValue(entryText, "Icon"), "quillix-dodar");
  EXPECT_THAT(run({"dpkg-deb", "--field", package(), "Depends"}).output, HasSubstr("libcap2-bin"));
  EXPECT_EQ(run({"dpkg-deb", "--field", package(), "Recommends"}).output, "fonts-noto-cjk\n")
      << "a font for names in Chinese, Japanese and Korean script";
}

// The help a package user reads names only what the package installed: every absolute path it
// shows is there, and it sends no one to the source tree's scripts or build folder.
TEST_F(InstalledPackage, TheHelpPagesNameWhatThePackageInstalled) {
  const std::regex shownPath("<code>(/(usr|etc)/[^<]*)</code>");
  int paths = 0;
  for (const char* page : {"index.html", "help.html", "sites.html"}) {
    SCOPED_TRACE(page);
    const std::string text = readFile(Programs + "/help/" + page);
    EXPECT_THAT(text, Not(HasSubstr("scripts/")));
    EXPECT_THAT(text, Not(HasSubstr("build/")));
    for (auto match = std::sregex_iterator(text.begin(), text.end(), shownPath); match != std::sregex_iterator();
         ++match, ++paths) {
      EXPECT_TRUE(fs::exists((*match)[1].str())) << (*match)[1];
    }
  }
  EXPECT_GE(paths, 2) << "the companion's folder and its manifest";
}

TEST_F(InstalledPackage, OnlyMembersOfTheGroupRunTheCapturePrograms) {
  EXPECT_TRUE(memberOf(member_->name));
  EXPECT_FALSE(memberOf(outsider_->name));
  for (const std::string& program :
       std::vector<std::string>{"/usr/bin/quillix-cli", "/usr/bin/quillix", Programs + "/quillix-cli"}) {
    EXPECT_EQ(run(as(*outsider_, "--init-groups", {program, "--help"})).status, 126) << program;
  }
  const Ran refused = run(as(*outsider_, "--init-groups", {"quillix-dodar"}));
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.output, HasSubstr("is not a member of the group quillix"));
  EXPECT_FALSE(fs::exists(outsider_->home + "/Videos/Quillix Dodar")) << "a refused user is left no folder";
  EXPECT_EQ(run(as(*member_, "--init-groups", {"/usr/bin/quillix-cli", "--help"})).status, 0);
}

// The TLS key log needs no group: a user outside it turns it on, which makes the file in that
// user's own runtime folder, and off again, which removes it.
TEST_F(InstalledPackage, AUserOutsideTheGroupTurnsTheKeyLogOnAndOff) {
  const std::string keyLog = "/tmp/qx-runtime-" + std::to_string(outsider_->uid) + "/quillix-dodar-tls-keys.log";
  const Ran on = run(as(*outsider_, "--init-groups", {"quillix-dodar", "--tls-keys", "on"}));
  EXPECT_EQ(on.status, 0) << on.output;
  struct stat info {};
  ASSERT_EQ(lstat(keyLog.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, outsider_->uid);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(run(as(*outsider_, "--init-groups", {"quillix-dodar", "--tls-keys", "off"})).status, 0);
  EXPECT_FALSE(fs::exists(keyLog));
}

// A private X server for the desktop program, inside the network namespace whose programs use it:
// they reach it by its abstract socket name, which no X server elsewhere on the machine can share.
// Any local user may draw on it.
class VirtualDisplay {
 public:
  explicit VirtualDisplay(const peers::PrivateNetwork& space)
      : space_(space),
        server_({space.inside({"Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"}),
                 {},
                 {},
                 false}) {
    const std::optional<std::string> number = server_.readLine(10s);
    if (number && !number->empty()) name_ = ":" + *number;
  }
  const std::string& name() const { return name_; }
  // Waits until a visible window whose title matches `title` (a regular expression) is shown.
  bool showsWindow(const std::string& title) const {
    const std::vector<std::string> search =
        space_.inside({"env", "DISPLAY=" + name_, "xdotool", "search", "--onlyvisible", "--name", title});
    return waitFor([&] { return run(search).status == 0; }, 30s);
  }

 private:
  const peers::PrivateNetwork& space_;
  peers::ChildProcess server_;
  std::string name_;
};

// One line of the capability table.
struct Row {
  std::string program;
  std::string situation;
  std::string outcome;  // what showed that start-up was over
  std::optional<Rights> rights;
};

void printTable(const std::vector<Row>& rows) {
  std::printf("%-34s %-48s %-34s %7s %16s %16s %s\n", "program", "situation", "seen", "threads", "CapEff", "CapPrm",
              "Groups");
  for (const Row& row : rows) {
    if (!row.rights) {
      std::printf("%-34s %-48s %-34s %7s\n", row.program.c_str(), row.situation.c_str(), row.outcome.c_str(), "-");
      continue;
    }
    std::printf("%-34s %-48s %-34s %7d %016llx %016llx %s\n", row.program.c_str(), row.situation.c_str(),
                row.outcome.c_str(), row.rights->threads, static_cast<unsigned long long>(row.rights->effective),
                static_cast<unsigned long long>(row.rights->permitted), row.rights->groups.c_str());
  }
  std::fflush(stdout);
}

// The namespaces, server, display and folder the capability table's programs run with, as the
// member of the group.
class CaptureScene {
 public:
  explicit CaptureScene(const TestUser& member) : member_(member), display_(network_) {
    fs::create_directories(sites_.path() / "www/media");
    fs::permissions(work_.path(), fs::perms::all);
    ready_ = network_.ready() && network_.loopbackUp() && noDevice_.ready() && !display_.name().empty() &&
             peers::makeFlvClip(sites_ / "www/media/clip.flv", peers::FlvClip::H263Mp3, 20);
    if (!ready_) return;
    nginx_ = std::make_unique<peers::NamespaceNginx>(
        network_, peers::NamespaceNginx::Sites{HttpPort, sites_ / "www", 0, "", 16 * 1024});
    ready_ = nginx_->running();
  }
  ~CaptureScene() { stopPrograms(); }
  CaptureScene(const CaptureScene&) = delete;
  CaptureScene& operator=(const CaptureScene&) = delete;

  bool ready() const { return ready_; }
  const VirtualDisplay& display() const { return display_; }
  const TempFolder& work() const { return work_; }
  const TempFolder& sites() const { return sites_; }

  // Starts `argv` inside the namespace with a device (or the one without) in the work folder.
  std::unique_ptr<peers::ChildProcess> start(const std::vector<std::string>& argv, bool withDevice = true) const {
    const peers::PrivateNetwork& space = withDevice ? network_ : noDevice_;
    return std::make_unique<peers::ChildProcess>(
        peers::ChildProcess::Options{space.inside(argv), {}, work_.path().string(), false});
  }

  // `argv` as the member, with the groups of a login or of a session from before joining the
  // group ("--clear-groups"), on the virtual display.
  std::vector<std::string> member(std::vector<std::string> argv, const std::string& groups = "--init-groups",
                                  std::vector<std::string> environment = {}) const {
    environment.insert(environment.begin(), {"DISPLAY=" + display_.name(), "WAYLAND_DISPLAY="});
    return as(member_, groups, std::move(argv), environment);
  }

  // Takes the namespace's only device down: capture finds none.
  bool loopbackDown() const { return run(network_.inside({"ip", "link", "set", "lo", "down"})).status == 0; }

  void request(const std::string& path) const {
    run(network_.inside({"curl", "-sf", "-o", "/dev/null", "--max-time", "2", Server + path}));
  }

  // The rights of the member's running `program`, which is then ended.
  std::optional<Rights> rightsOfRunning(const std::string& program) const {
    const std::optional<pid_t> pid = processOf(member_, program);
    if (!pid) return std::nullopt;
    const Rights rights = rightsOf(*pid);
    stopPrograms();
    return rights;
  }

  // Ends the member's programs, so that the next start does not meet their instance lock.
  void stopPrograms() const {
    for (const char* program : {"quillix", "quillix-cli"}) {
      const std::optional<pid_t> pid = processOf(member_, program);
      if (!pid) continue;
      kill(*pid, SIGKILL);
      waitFor([&] { return !stillRuns(*pid); }, 5s);
    }
  }

 private:
  const TestUser& member_;
  peers::PrivateNetwork network_;
  peers::PrivateNetwork noDevice_;
  VirtualDisplay display_;
  TempFolder sites_;
  TempFolder work_;
  std::unique_ptr<peers::NamespaceNginx> nginx_;
  bool ready_ = false;
};

const std::string Cli = Programs + "/quillix-cli";

TEST_F(InstalledPackage, EveryThreadOfEveryProgramHoldsNoCapabilityAfterStartUp) {
  const CaptureScene scene(*member_);
  ASSERT_TRUE(scene.ready());
  const TempFolder& work_ = scene.work();
  std::vector<Row> rows;
  {
    auto detector = scene.start(scene.member({Cli, "detect", "--live"}));
    const bool seen = awaitLine(*detector, "clip.flv", [&scene] { scene.request("/media/clip.flv"); });
    rows.push_back({"quillix-cli detect --live", "captures on lo", seen ? "its detection" : "nothing",
                    scene.rightsOfRunning("quillix-cli")});
  }
  {
    auto detector = scene.start(scene.member({Cli, "detect", "--live"}), false);
    const std::string said = detector->readRest(20s);
    EXPECT_EQ(detector->waitExit(5s), 2) << said;
    rows.push_back({"quillix-cli detect --live", "no device could be opened (none is up)", "ended with status 2", {}});
  }
  {
    auto runner = scene.start(scene.member({"quillix-dodar"}, "--clear-groups", {"DISPLAY="}));
    const bool seen = awaitLine(*runner, "job 0", [&scene] { scene.request("/media/clip.flv"); });
    rows.push_back({"quillix-dodar -> quillix-cli run", "launcher, session from before joining the group",
                    seen ? "its job" : "nothing", scene.rightsOfRunning("quillix-cli")});
  }
  {
    fs::copy_file(QUILLIX_SOURCE_DIR "/tests/fixtures/http-clients.pcap", work_ / "capture.pcap");
    auto runner = scene.start(scene.member({Cli, "run", "--read", work_ / "capture.pcap"}));
    const bool seen = awaitLine(*runner, "job 0");
    rows.push_back({"quillix-cli run --read FILE", "reads a capture file", seen ? "its job" : "nothing",
                    scene.rightsOfRunning("quillix-cli")});
  }
  {
    ASSERT_EQ(mkfifo((work_ / "pipe").c_str(), 0666), 0);
    auto detector = scene.start(scene.member({Cli, "detect", work_ / "pipe"}));
    int writer = -1;
    waitFor([&] { return (writer = open((work_ / "pipe").c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }, 10s);
    rows.push_back({"quillix-cli detect FILE", "reads a pipe nobody writes to", writer >= 0 ? "pipe open" : "nothing",
                    scene.rightsOfRunning("quillix-cli")});
    close(writer);
  }
  {
    auto fetcher = scene.start(scene.member({Cli, "fetch", Server + "/media/clip.flv"}));
    const bool seen = awaitLine(*fetcher, "progress");
    rows.push_back({"quillix-cli fetch URL", "downloads at 16 KiB/s", seen ? "its progress" : "nothing",
                    scene.rightsOfRunning("quillix-cli")});
  }
  {
    // The installed encoder starts the ffmpeg first on PATH: this one waits, and says where.
    fs::create_directory(work_ / "tools");
    writeFile(work_ / "tools/ffmpeg", "#!/bin/sh\necho $$ >codec.pid\nexec sleep 60\n");
    fs::permissions(work_ / "tools/ffmpeg", fs::perms::all);
    fs::copy_file(scene.sites() / "www/media/clip.flv", work_ / "input.flv");
    auto converter = scene.start(scene.member({Cli, "convert", work_ / "input.flv", "--format", "0"}, "--init-groups",
                                              {"PATH=" + (work_ / "tools") + ":/usr/bin:/bin"}));
    const bool seen = awaitLine(*converter, "Converting");
    rows.push_back({"quillix-cli convert FILE", "waits for the encoder", seen ? "state Converting" : "nothing",
                    scene.rightsOfRunning("quillix-cli")});
    waitFor([&] { return !readFile(work_ / "codec.pid").empty(); }, 5s);
    kill(std::atoi(readFile(work_ / "codec.pid").c_str()), SIGKILL);
  }
  {
    const std::string entry = readFile("/usr/share/applications/quillix-dodar.desktop");
    auto program = scene.start(
        scene.member(sys::splitExecCommand(sys::desktopEntryValue(entry, "Exec").value_or("")), "--clear-groups"));
    const bool seen = scene.display().showsWindow("^Quillix Dodar v4.2$");
    rows.push_back({"menu entry -> quillix", "session from before joining the group", seen ? "main window" : "nothing",
                    scene.rightsOfRunning("quillix")});
  }
  {
    ASSERT_TRUE(scene.loopbackDown());
    auto program = scene.start(scene.member({Programs + "/quillix"}));
    const bool seen = scene.display().showsWindow("^Quillix Dodar$");
    rows.push_back({"quillix", "no device could be opened (none is up)", seen ? "message box 204" : "nothing",
                    scene.rightsOfRunning("quillix")});
  }
  printTable(rows);
  for (const Row& row : rows) {
    EXPECT_NE(row.outcome, "nothing") << row.program << ", " << row.situation;
    if (!row.rights) continue;
    EXPECT_GT(row.rights->threads, 0) << row.program << ", " << row.situation;
    EXPECT_EQ(row.rights->effective, 0u) << row.program << ", " << row.situation;
    EXPECT_EQ(row.rights->permitted, 0u) << row.program << ", " << row.situation;
  }
}

// A probe plugin named through QT_PLUGIN_PATH and QT_QPA_GENERIC_PLUGINS: the installed program,
// started with file capabilities, never loads it; a copy without capabilities does, which shows
// that the probe works.
TEST_F(InstalledPackage, PluginsTheUserNamesNeverLoadIntoTheProgramStartedWithCapabilities) {
  const CaptureScene scene(*member_);
  ASSERT_TRUE(scene.ready());
  const TempFolder& work_ = scene.work();
  fs::copy(QUILLIX_BIN_DIR "/../probe-plugins", work_ / "plugins", fs::copy_options::recursive);
  fs::copy_file(QUILLIX_BIN_DIR "/quillix", work_ / "quillix");
  struct Case {
    std::string program;
    bool loads;
  };
  for (const Case& probe : {Case{Programs + "/quillix", false}, Case{work_ / "quillix", true}}) {
    const std::string record = work_ / "probe.txt";
    fs::remove(record);
    auto program = scene.start(scene.member(
        {probe.program}, "--init-groups",
        {"QT_PLUGIN_PATH=" + (work_ / "plugins"), "QT_QPA_GENERIC_PLUGINS=probe", "QUILLIX_PROBE_OUT=" + record}));
    EXPECT_TRUE(scene.display().showsWindow("^Quillix Dodar v4.2$")) << probe.program;
    scene.stopPrograms();
    EXPECT_EQ(fs::exists(record), probe.loads) << probe.program;
    if (probe.loads) {
      EXPECT_THAT(readFile(record), HasSubstr("CapEff:\t0000000000000000"));
    }
  }
}

const std::string ChromiumExtensions = "/usr/share/chromium/extensions";
const TestUser Root{"root", 0, 0, "/root"};
constexpr const char* CompanionId = "jfamppehipmhcffdppbejleahglihkda";

// A capture file with no frames: `run` reads it and captures nothing, so every offer it makes
// comes from the browser companion.
std::string emptyCapture(const TempFolder& folder) {
  const unsigned char header[] = {0xd4, 0xc3, 0xb2, 0xa1, 2, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 1, 0, 0, 0};
  writeFile(folder / "empty.pcap", std::string(reinterpret_cast<const char*>(header), sizeof(header)));
  return folder / "empty.pcap";
}

// The installed `quillix-cli run` listening for the companion in a runtime folder of the test's
// own, and a guarded HTTPS page whose video a browser started with the same folders plays. The
// browser starts the installed native host, which reaches the program there; the page goes on to
// its video once that host runs, that is once the companion runs.
class CompanionScene {
 public:
  CompanionScene() : site_("A packaged companion's page", progressiveMedia(mediaFile(Media::MainMp4))) {
    // A host left by an earlier browser would open the page's gate before this browser's companion runs.
    waitFor([] { return !processOf(Root, "quillix-browser-host"); }, 10s);
    program_ = std::make_unique<peers::ChildProcess>(peers::ChildProcess::Options{
        {Cli, "run", "--no-conversion", "--read", emptyCapture(work_)}, environment(), work_.path().string(), false});
  }
  ~CompanionScene() {
    if (program_) program_->stop();
  }
  CompanionScene(const CompanionScene&) = delete;
  CompanionScene& operator=(const CompanionScene&) = delete;

  const GuardedSite& site() const { return site_; }
  const TempFolder& profile() const { return profile_; }

  std::vector<std::pair<std::string, std::string>> environment() const {
    return {{"XDG_RUNTIME_DIR", runtime_.path().string()},
            {"HOME", home_.path().string()},
            {"CURL_CA_BUNDLE", site_.authority()}};
  }

  // True when the installed host came up, the page played its video and the program was offered it.
  bool videoOffered() {
    if (!waitFor([] { return processOf(Root, "quillix-browser-host").has_value(); }, 60s)) return false;
    site_.openGate();
    return awaitLine(*program_, "/media/clip.mp4") && waitFor([&] { return site_.playingSince().has_value(); }, 10s);
  }

 private:
  TempFolder runtime_, home_, work_, profile_;
  GuardedSite site_;
  std::unique_ptr<peers::ChildProcess> program_;
};

std::vector<std::string> commandLineOf(pid_t pid) {
  std::istringstream text(readFile("/proc/" + std::to_string(pid) + "/cmdline"));
  std::vector<std::string> argv;
  for (std::string argument; std::getline(text, argument, '\0');) argv.push_back(argument);
  return argv;
}

// What Debian's launcher should hand Chromium: every folder of the system's extension folder, in
// one list joined by commas.
std::string expectedExtensionList() {
  std::set<std::string> folders;
  for (const fs::directory_entry& entry : fs::directory_iterator(ChromiumExtensions)) {
    folders.insert(entry.path().string());
  }
  std::string list;
  for (const std::string& folder : folders) list += (list.empty() ? "" : ",") + folder;
  return list;
}

// The endpoint of Chromium's DevTools once it has written its port into the profile.
std::optional<std::string> devToolsEndpoint(const TempFolder& profile) {
  std::string port;
  if (!waitFor([&] { return (port = readFile(profile / "DevToolsActivePort")).find('\n') != std::string::npos; }, 30s)) {
    return std::nullopt;
  }
  return "http://127.0.0.1:" + port.substr(0, port.find('\n'));
}

// Debian's `chromium` launcher started with no extension flag loads the companion from the
// package, and a page's video reaches the program. COLUMNS makes `ls -m` in the launcher's
// snippet put every folder on one line with ", " between them, as it does for short folder names.
// With another packaged extension installed (webext-ublock-origin-chromium) its folder reaches
// Chromium in the same list; whether this Chromium accepts that extension's manifest is its own matter.
TEST_F(InstalledPackage, DebiansChromiumLoadsTheCompanionBesideOtherPackagedExtensions) {
  if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "Debian's chromium is not installed";
  if (!fs::exists(ChromiumExtensions + "/ublock-origin")) {
    std::printf("webext-ublock-origin-chromium is not installed: the companion is the only packaged extension\n");
  }
  CompanionScene scene;
  ASSERT_TRUE(scene.site().running());
  std::vector<std::pair<std::string, std::string>> environment = scene.environment();
  environment.emplace_back("COLUMNS", "400");
  peers::ChildProcess chromium({{"/usr/bin/chromium", "--headless=new", "--no-sandbox", "--no-first-run",
                                 "--user-data-dir=" + scene.profile().path().string(), "--remote-debugging-port=0",
                                 "--ignore-certificate-errors-spki-list=" + scene.site().publicKeyHash(),
                                 "--autoplay-policy=no-user-gesture-required", "about:blank"},
                                environment,
                                {},
                                false});
  const std::optional<std::string> endpoint = devToolsEndpoint(scene.profile());
  ASSERT_TRUE(endpoint) << "Chromium did not start";
  const std::vector<std::string> argv = commandLineOf(chromium.pid());
  EXPECT_THAT(argv, testing::Contains("--load-extension=" + expectedExtensionList()));
  for (const std::string& argument : argv) EXPECT_FALSE(argument.starts_with(ChromiumExtensions)) << argument;
  const std::string targets = scene.profile() / "targets.json";
  EXPECT_TRUE(waitFor(
      [&] {
        sys::runProcess({"curl", "-s", "-o", targets, *endpoint + "/json/list"});
        return readFile(targets).find(std::string("chrome-extension://") + CompanionId) != std::string::npos;
      },
      30s))
      << "the companion's worker never ran";
  ASSERT_EQ(sys::runProcess({"curl", "-s", "-o", "/dev/null", "-X", "PUT",
                             *endpoint + "/json/new?" + scene.site().gatedPageUrl()}),
            0);
  EXPECT_TRUE(scene.videoOffered()) << scene.site().log();
}

// Debian's Firefox ESR with a fresh profile loads the companion from the package, enabled and
// with its access to every site, and a page's video reaches the program.
TEST_F(InstalledPackage, DebiansFirefoxLoadsTheCompanionIntoAFreshProfile) {
  if (!fs::exists("/usr/bin/firefox-esr")) GTEST_SKIP() << "Debian's firefox-esr is not installed";
  CompanionScene scene;
  ASSERT_TRUE(scene.site().running());
  const std::string nss = "sql:" + scene.profile().path().string();
  ASSERT_EQ(run({"certutil", "-N", "-d", nss, "--empty-password"}).status, 0);
  ASSERT_EQ(run({"certutil", "-A", "-n", "quillix-test", "-t", "C,,", "-i", scene.site().authority(), "-d", nss}).status,
            0);
  peers::ChildProcess firefox({{"/usr/bin/firefox-esr", "--headless", "--no-remote", "--profile",
                                scene.profile().path().string(), scene.site().gatedPageUrl()},
                               scene.environment(),
                               {},
                               false});
  EXPECT_TRUE(scene.videoOffered()) << scene.site().log();
  const nlohmann::json addons = nlohmann::json::parse(readFile(scene.profile() / "extensions.json"), nullptr, false);
  ASSERT_TRUE(addons.contains("addons")) << "Firefox wrote no list of add-ons";
  const auto companion = std::find_if(addons["addons"].begin(), addons["addons"].end(),
                                      [](const nlohmann::json& addon) { return addon.value("id", "") == "companion@quillix-dodar.org"; });
  ASSERT_NE(companion, addons["addons"].end());
  EXPECT_EQ(companion->value("location", ""), "app-system-share") << "loaded from the package, not as a temporary add-on";
  EXPECT_TRUE(companion->value("active", false));
}

// Purging takes everything away: every file the package installed, and the group.
TEST_F(InstalledPackage, PurgeRemovesTheProgramsAndTheGroup) {
  std::istringstream listed(run({"dpkg", "--listfiles", "quillix-dodar"}).output);
  std::vector<std::string> paths;
  for (std::string path; std::getline(listed, path);) {
    if (!fs::is_directory(fs::symlink_status(path))) paths.push_back(path);
  }
  EXPECT_THAT(paths, testing::Contains(ChromiumExtensions + "/quillix-dodar"));
  const Ran purged = run({"dpkg", "--purge", "quillix-dodar"});
  ASSERT_EQ(purged.status, 0) << purged.output;
  for (const std::string& path : paths) EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
  EXPECT_FALSE(fs::exists(Programs));
  EXPECT_FALSE(fs::exists("/usr/share/quillix-dodar"));
  EXPECT_EQ(getgrnam(Group.c_str()), nullptr);
}

}  // namespace
}  // namespace quillix::test
