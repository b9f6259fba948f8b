#include "tests/companion/headless_chromium.h"

#include <chrono>
#include <thread>

#include "platform/sys/processes.h"
#include "tests/support/files.h"

namespace quillix::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* ExtensionId = "jfamppehipmhcffdppbejleahglihkda";
const std::string Extension = std::string(QUILLIX_SOURCE_DIR) + "/browser";

}  // namespace

// commandLine() reads options_, which is declared before process_ and so is already set when
// process_ is built.
HeadlessChromium::HeadlessChromium(const Options& options)
    : options_(options), process_({beside(commandLine()), options.environment, {}, false}) {}

std::vector<std::string> HeadlessChromium::beside(std::vector<std::string> argv) const {
  // Without a network the command is returned as it is.
  return options_.network != nullptr ? options_.network->inside(std::move(argv)) : argv;
}

// The starter comes first so that it launches the browser. Port 0 lets Chromium choose a free
// debugging port, which endpoint() reads back from the profile, and the start page goes last as
// the page argument.
std::vector<std::string> HeadlessChromium::commandLine() const {
  std::vector<std::string> argv = options_.starter;
  argv.insert(argv.end(), {"/usr/bin/chromium", "--headless=new", "--no-sandbox", "--no-first-run",
                           "--user-data-dir=" + options_.profile, "--remote-debugging-port=0",
                           "--ignore-certificate-errors-spki-list=" + options_.keyHash,
                           "--autoplay-policy=no-user-gesture-required"});
  if (options_.withCompanion) {
    // Only the companion may load, so no other extension in the profile adds requests.
    argv.insert(argv.end(), {"--disable-extensions-except=" + Extension, "--load-extension=" + Extension});
  }
  argv.insert(argv.end(), options_.switches.begin(), options_.switches.end());
  argv.push_back(options_.startPage);
  return argv;
}

// The endpoint itself is dropped; only whether it came is kept.
bool HeadlessChromium::waitForCompanion() { return !endpoint().empty(); }

bool HeadlessChromium::open(const std::string& url) {
  const std::string address = endpoint();
  if (address.empty()) return false;
  // The URL follows the "?" as it is, unescaped, and only curl's exit status decides the result.
  return sys::runProcess(beside({"curl", "-s", "-o", "/dev/null", "-X", "PUT", address + "/json/new?" + url})) == 0;
}

std::string HeadlessChromium::endpoint() {
  const std::string activePort = options_.profile + "/DevToolsActivePort", targets = options_.profile + "/targets.json";
  // The file appears before Chromium has written the port into it: wait for its first line.
  auto deadline = std::chrono::steady_clock::now() + 30s;
  std::string port;
  // Loops until the text read holds a newline, which means the first line is complete.
  while ((port = readFile(activePort)).find('\n') == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return {};
    std::this_thread::sleep_for(20ms);
  }
  const std::string endpoint = "http://127.0.0.1:" + port.substr(0, port.find('\n'));
  // The second wait gets its own 30 seconds, so endpoint() may take up to a minute in all.
  deadline = std::chrono::steady_clock::now() + 30s;
  // Without the companion this loop never runs. It checks before it fetches, so the first check
  // reads whatever targets.json already holds.
  while (options_.withCompanion &&
         readFile(targets).find("chrome-extension://" + std::string(ExtensionId)) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return {};
    std::this_thread::sleep_for(200ms);
    // The exit status is ignored; the next check simply reads whatever file curl left.
    sys::runProcess(beside({"curl", "-s", "-o", targets, endpoint + "/json/list"}));
  }
  return endpoint;
}

}  // namespace quillix::test
