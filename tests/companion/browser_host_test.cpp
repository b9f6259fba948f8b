/*
 * Tests the built browser host as a separate process, the way a browser would start it. Each case
 * writes framed messages to a file, spawns the host with that file as standard input and a
 * temporary folder as XDG_RUNTIME_DIR, then decodes the framed replies it wrote to standard
 * output. A test::RecordingProgram bound to the socket path in that folder receives whatever the
 * host passes on, so a test can check both the replies and what got through. The cases cover
 * framing limits, refused messages, relaying unchanged, an absent program and sockets owned by
 * another user.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "companion/framing.h"
#include "companion/local_socket.h"
#include "tests/companion/recording_program.h"
#include "tests/support/files.h"

extern char** environ;

namespace quillix::companion {
namespace {

using nlohmann::json;

// The uid and gid given to the socket file and to the forked listener, so that they belong to a
// user other than root.
constexpr uid_t Nobody = 65534;
// A media message with every member filled in; the relay test compares it byte for byte with what
// the program receives, so its exact text matters.
const std::string MediaMessage =
    R"({"type":"media","url":"https://videos.test/clip.mp4","method":"GET","headers":{"Cookie":"s=1"},)"
    R"("status":200,"contentType":"video/mp4","contentLength":5000000,"pageTitle":"A clip"})";

std::string framed(std::string_view message) { return frame(message); }

// A frame header with no body, with the length copied in the machine's own byte order, for inputs
// whose header disagrees with what follows.
std::string lengthOnly(uint32_t length) {
  std::string bytes(sizeof(length), '\0');
  std::memcpy(bytes.data(), &length, sizeof(length));
  return bytes;
}

// A ping padded with spaces to exactly `size` bytes.
std::string pingOfSize(size_t size) {
  std::string message = R"({"type":"ping"})";
  // Spaces go in after the opening brace, so the JSON stays valid. For example, size 20 with the
  // 15-byte ping inserts 5 spaces. `size` must be at least 15.
  message.insert(1, size - message.size(), ' ');
  return message;
}

// What one run of the host left behind.
struct HostRun {
  std::vector<json> replies;
  bool onlyFrames = true;  // standard output held framed replies and nothing else
  // Stays -1 when the spawn failed or the host did not exit normally.
  int exitStatus = -1;
};

class BrowserHostTest : public ::testing::Test {
 protected:
  // The path the host should connect to, inside the folder it is given as XDG_RUNTIME_DIR.
  std::string socketPath() const { return runtime_ / "quillix-dodar-browser.sock"; }

  // Runs the real host with `input` as its standard input, as the browser would start it.
  HostRun runHost(const std::string& input) {
    const std::string inputPath = files_ / "in", outputPath = files_ / "out";
    test::writeFile(inputPath, input);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The file actions run in the child, so only the host's standard input and output are
    // redirected, not the test's.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, inputPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string host = std::string(QUILLIX_BIN_DIR) + "/quillix-browser-host";
    // The environment holds only this variable, so the host looks for the socket in the test's
    // temporary folder.
    const std::string runtime = "XDG_RUNTIME_DIR=" + runtime_.path().string();
    // The second argument is an extension origin, as a browser passes it to a native host.
    std::vector<char*> argv = {const_cast<char*>(host.c_str()), const_cast<char*>("chrome-extension://x/"), nullptr};
    std::vector<char*> envp = {const_cast<char*>(runtime.c_str()), nullptr};
    pid_t pid = -1;
    HostRun run;
    // If the spawn fails, exitStatus stays -1 and no replies are read, so the case's size
    // assertion fails.
    if (posix_spawn(&pid, host.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
      int status = 0;
      // The host must finish before its output file is read; otherwise the replies could be cut
      // short.
      waitpid(pid, &status, 0);
      run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    const std::string output = test::readFile(outputPath);
    // The replies are decoded with the same readFrame the host uses for its input.
    MemorySource source(std::span(reinterpret_cast<const uint8_t*>(output.data()), output.size()));
    std::string reply;
    FrameResult result;
    while ((result = readFrame(source, reply)) == FrameResult::Message) {
      // With exceptions off, bad JSON parses to a discarded value that is not an object, which
      // clears onlyFrames.
      run.replies.push_back(json::parse(reply, nullptr, false));
      run.onlyFrames = run.onlyFrames && run.replies.back().is_object();
    }
    // Only End means the output stopped at a frame boundary; a truncated or oversized trailing
    // frame also clears onlyFrames.
    run.onlyFrames = run.onlyFrames && result == FrameResult::End;
    return run;
  }

  // Holds the socket; the input and output files go in files_ instead.
  test::TempFolder runtime_;
  test::TempFolder files_;
};

struct FramingCase {
  const char* name;
  std::string input;
  std::vector<std::string> errors;  // one per reply; "" for a reply that is ok
  // 0 when the host reads to a clean end; 1 in the cases where the input stops partway through a
  // frame.
  int exitStatus;
};

TEST_F(BrowserHostTest, AnswersEveryFrameAndRefusesWhatIsNotAMessage) {
  // One recorder serves every case, so the final check covers all of them together.
  test::RecordingProgram program(socketPath());
  const std::vector<FramingCase> cases = {
      {"empty", framed(""), {"the message is not JSON"}, 0},
      {"exactly the limit", framed(pingOfSize(MaxMessageBytes)), {""}, 0},
      {"over the limit, then a ping",
       lengthOnly(MaxMessageBytes + 1) + std::string(MaxMessageBytes + 1, ' ') + framed(R"({"type":"ping"})"),
       {"the message is larger than 1 MiB", ""},
       0},
      {"truncated length", std::string("\x05\x00", 2), {}, 1},
      {"truncated message", lengthOnly(100) + "{\"type\"", {}, 1},
      {"bad JSON", framed(R"({"type":"media",)"), {"the message is not JSON"}, 0},
      {"not an object", framed(R"(["media"])"), {"the message is not a JSON object"}, 0},
      {"unknown type", framed(R"({"type":"download"})"), {"unknown message type"}, 0},
      {"another scheme",
       framed(R"({"type":"media","url":"ftp://videos.test/clip.mp4"})"),
       {"only http and https URLs are taken"},
       0},
      {"a blob URL",
       framed(R"({"type":"media","url":"blob:https://videos.test/1"})"),
       {"only http and https URLs are taken"},
       0},
      {"CR LF in a header",
       framed(R"({"type":"media","url":"https://v.test/a.mp4","headers":{"Cookie":"a=1\r\nX-Evil: 1"}})"),
       {"header Cookie holds a control character"},
       0},
      {"a popup's question without its tab", framed(R"({"type":"tabVideos"})"), {"tabId is not a tab's number"}, 0},
      {"a popup's question with more than it needs",
       framed(R"({"type":"offerAgain","tabId":3,"id":1,"url":"https://v.test/a.mp4"})"),
       {"the question carries an unknown member"},
       0},
      {"LF in a URL",
       framed(R"({"type":"media","url":"https://v.test/a.mp4\nHost: x"})"),
       {"only http and https URLs are taken"},
       0},
      {"a note of subtitle files none of which can be taken",
       framed(R"({"type":"textTracks","tabId":3,"url":"https://v.test/a.mp4",)"
              R"("textTracks":[{"url":"javascript:void%200"},{"url":"https://v.test/en.vtt","default":"no"}]})"),
       {"the note names no subtitle file that can be taken"},
       0},
      {"a note with more than it needs",
       framed(R"({"type":"textTracks","tabId":3,"url":"https://v.test/a.mp4","headers":{"Cookie":"s=1"},)"
              R"("textTracks":[{"url":"https://v.test/en.vtt"}]})"),
       {"the note carries an unknown member"},
       0},
  };
  // Each case starts a fresh host, so a failure cannot carry over into the next case.
  for (const FramingCase& c : cases) {
    SCOPED_TRACE(c.name);
    const HostRun run = runHost(c.input);
    EXPECT_TRUE(run.onlyFrames);
    EXPECT_EQ(run.exitStatus, c.exitStatus);
    ASSERT_EQ(run.replies.size(), c.errors.size());
    for (size_t i = 0; i < c.errors.size(); ++i) {
      // A reply with no "ok" counts as false, so it only passes for a case that expects an error.
      EXPECT_EQ(run.replies[i].value("ok", false), c.errors[i].empty()) << run.replies[i];
      EXPECT_EQ(run.replies[i].value("error", ""), c.errors[i]);
    }
  }
  // Every input above is refused or cut short, so the program must have received nothing at all.
  EXPECT_TRUE(program.received().empty()) << "nothing refused may reach the program";
}

TEST_F(BrowserHostTest, HandsARequestOnUnchangedAndRelaysTheOffer) {
  test::RecordingProgram program(socketPath());
  // The same message twice checks that the host keeps answering after its first relay.
  const HostRun run = runHost(framed(MediaMessage) + framed(MediaMessage));
  EXPECT_TRUE(run.onlyFrames);
  ASSERT_EQ(run.replies.size(), 2U);
  for (const json& reply : run.replies) EXPECT_EQ(reply, json({{"ok", true}, {"running", true}, {"offered", true}}));
  // The program must get the message text exactly as framed, not as re-serialised JSON.
  EXPECT_EQ(program.received(), std::vector<std::string>(2, MediaMessage));
  struct stat info {};
  ASSERT_EQ(::stat(socketPath().c_str(), &info), 0);
  // The socket file at the path must be readable and writable only by its owner.
  EXPECT_EQ(info.st_mode & 0777, 0600U);
}

// A page's subtitle files ride on the media message and on a note of files named later; a file
// that breaks a rule is dropped by the program's reading, not the message that carries it.
TEST_F(BrowserHostTest, HandsOnThePagesSubtitleFilesWithTheirMessages) {
  test::RecordingProgram program(socketPath());
  const std::string withTracks =
      R"({"type":"media","url":"https://videos.test/clip.mp4","method":"GET","status":200,"tabId":3,)"
      R"("textTracks":[{"url":"https://videos.test/en.vtt","language":"en","label":"English","default":true},)"
      R"({"url":"https://videos.test/)" +
      std::string(9000, 'x') + R"(.vtt"}]})";
  const std::string note =
      R"({"type":"textTracks","tabId":3,"url":"https://videos.test/clip.mp4",)"
      R"("textTracks":[{"url":"https://videos.test/fr.vtt","language":"fr"},{"url":"ftp://videos.test/de.vtt"}]})";
  const HostRun run = runHost(framed(withTracks) + framed(note));
  ASSERT_EQ(run.replies.size(), 2U);
  EXPECT_EQ(run.replies[0], json({{"ok", true}, {"running", true}, {"offered", true}}));
  EXPECT_EQ(run.replies[1].value("ok", false), true);
  // Both messages arrive unchanged, including the long URL and the ftp track in the note.
  EXPECT_EQ(program.received(), (std::vector<std::string>{withTracks, note}));
}

// The popup's questions go to the program as they came; its list of videos comes back as it was,
// and a program that sends none gives an empty list rather than something the popup cannot read.
TEST_F(BrowserHostTest, RelaysThePopupsQuestionsAndTheProgramsList) {
  const json videos = json::array({{{"id", 4}, {"name", "A clip"}, {"kind", "file"}, {"size", "4.0 MB"},
                                    {"state", "dismissed"}}});
  const std::string listQuestion = R"({"type":"tabVideos","tabId":7})";
  const std::string againQuestion = R"({"type":"offerAgain","tabId":7,"id":4})";
  {
    // The recorder answers each question with this text. Its "offered" member should show up only
    // in the reply to offerAgain.
    test::RecordingProgram program(socketPath(), json({{"videos", videos}, {"offered", true}}).dump());
    const HostRun run = runHost(framed(listQuestion) + framed(againQuestion));
    ASSERT_EQ(run.replies.size(), 2U);
    // The list reply carries only "videos" from the program's answer; "offered" is left out.
    EXPECT_EQ(run.replies[0], json({{"ok", true}, {"running", true}, {"videos", videos}}));
    EXPECT_EQ(run.replies[1], json({{"ok", true}, {"running", true}, {"offered", true}}));
    EXPECT_EQ(program.received(), (std::vector<std::string>{listQuestion, againQuestion}));
  }
  // An answer whose "videos" is not an array must still give the popup an array.
  test::RecordingProgram program(socketPath(), R"({"videos":"not a list"})");
  const HostRun run = runHost(framed(listQuestion));
  ASSERT_EQ(run.replies.size(), 1U);
  EXPECT_EQ(run.replies[0], json({{"ok", true}, {"running", true}, {"videos", json::array()}}));
}

TEST_F(BrowserHostTest, SaysWhenTheProgramIsNotRunning) {
  const json notRunning = {{"ok", false}, {"running", false}, {"error", "Quillix Dodar is not running"}};
  // No socket at all, then one that an ended program left behind.
  for (bool leftBehind : {false, true}) {
    // Closing the listener leaves the socket file behind with nothing listening on it.
    if (leftBehind) ::close(listenOnPrivateSocket(socketPath()));
    // Even a ping is answered as not running, so the host does not answer a ping by itself.
    const HostRun run = runHost(framed(R"({"type":"ping"})") + framed(MediaMessage));
    ASSERT_EQ(run.replies.size(), 2U);
    EXPECT_EQ(run.replies[0], notRunning);
    EXPECT_EQ(run.replies[1], notRunning);
  }
}

// A socket file of another user, and a listener that runs as another user behind a file that
// looks like ours: the host must talk to neither.
TEST_F(BrowserHostTest, RefusesASocketOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a socket of another user";
  const json foreign = {{"ok", false}, {"running", false}, {"error", "the program's socket belongs to another user"}};
  {
    test::RecordingProgram program(socketPath());
    // The recorder still listens as root, but the socket file now belongs to nobody.
    ASSERT_EQ(::chown(socketPath().c_str(), Nobody, Nobody), 0);
    const HostRun run = runHost(framed(MediaMessage));
    ASSERT_EQ(run.replies.size(), 1U);
    EXPECT_EQ(run.replies[0], foreign);
    EXPECT_TRUE(program.received().empty());
  }
  ::unlink(socketPath().c_str());
  // The child writes one byte here, telling the parent whether the listener setup worked before
  // the host is run.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    // A socket file of root, mode 0600, but listened on by another user: SO_PEERCRED names the
    // user who called listen().
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socketPath().c_str());
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Bind and chmod run as root, so the file belongs to root with mode 0600. The gid is dropped
    // before the uid, since the gid cannot be changed once the uid is dropped. Listen comes last,
    // so the peer credentials name nobody.
    const bool bound = ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                       ::chmod(address.sun_path, 0600) == 0 && ::setresgid(Nobody, Nobody, Nobody) == 0 &&
                       ::setresuid(Nobody, Nobody, Nobody) == 0 && ::listen(listener, 4) == 0;
    const char byte = bound ? '1' : '0';
    (void)!::write(ready[1], &byte, 1);
    ::pause();
    _exit(0);
  }
  char byte = '0';
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  // The host runs only if the child got as far as listen.
  if (byte == '1') {
    const HostRun run = runHost(framed(MediaMessage));
    ASSERT_EQ(run.replies.size(), 1U);
    EXPECT_EQ(run.replies[0], foreign);
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // Checked after the kill and wait, so the child is always cleaned up even when its setup failed.
  EXPECT_EQ(byte, '1') << "the listener of another user could not be made";
}

}  // namespace
}  // namespace quillix::companion
