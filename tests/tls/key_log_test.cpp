#include "tls/key_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "tests/support/files.h"
#include "tls/key_log_file.h"

namespace quillix::tls {
namespace {

const std::string RandomHex(64, 'a');
const std::string SecretHex = "0123456789abcdef0123456789abcdef";

ClientRandom randomOf(uint8_t byte) {
  ClientRandom random{};
  random.fill(byte);
  return random;
}

std::string line(std::string_view label, uint8_t randomByte, std::string_view secret = SecretHex) {
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02x", randomByte);
  std::string random;
  for (int i = 0; i < 32; ++i) random += hex;
  return std::string(label) + " " + random + " " + std::string(secret) + "\n";
}

TEST(KeyLogLine, ReadsTheLabelsTheClientSideNeedsAndNothingElse) {
  struct Case {
    std::string text;
    std::optional<SecretLabel> label;
  };
  const std::vector<Case> cases = {
      {"CLIENT_RANDOM " + RandomHex + " " + SecretHex, SecretLabel::MasterSecret},
      {"CLIENT_EARLY_TRAFFIC_SECRET " + RandomHex + " " + SecretHex, SecretLabel::ClientEarlyTraffic},
      {"CLIENT_HANDSHAKE_TRAFFIC_SECRET " + RandomHex + " " + SecretHex + "\r", SecretLabel::ClientHandshakeTraffic},
      {"CLIENT_TRAFFIC_SECRET_0 " + RandomHex + " " + SecretHex, SecretLabel::ClientTraffic0},
      {"SERVER_TRAFFIC_SECRET_0 " + RandomHex + " " + SecretHex, std::nullopt},
      {"# a comment", std::nullopt},
      {"CLIENT_RANDOM " + RandomHex.substr(2) + " " + SecretHex, std::nullopt},    // a short random
      {"CLIENT_RANDOM " + RandomHex + " " + SecretHex + "x", std::nullopt},        // not hex
      {"CLIENT_RANDOM " + RandomHex + " " + SecretHex.substr(1), std::nullopt},    // odd digits
      {"CLIENT_RANDOM " + RandomHex + " " + std::string(130, 'b'), std::nullopt},  // longer than any secret
      {"CLIENT_RANDOM " + RandomHex, std::nullopt},
  };
  for (const Case& test : cases) {
    const std::optional<KeyLogLine> parsed = parseKeyLogLine(test.text);
    ASSERT_EQ(parsed.has_value(), test.label.has_value()) << test.text;
    if (!parsed) continue;
    EXPECT_EQ(parsed->label, *test.label);
    EXPECT_EQ(parsed->clientRandom, randomOf(0xAA));
    EXPECT_EQ(parsed->secret.size(), 16u);
    EXPECT_EQ(parsed->secret[0], 0x01);
  }
}

TEST(KeyLog, GivesSecretsOnceAllTheVersionNeedsAreThereUntilTheyAreForgotten) {
  KeyLog log;
  log.addText(line("CLIENT_HANDSHAKE_TRAFFIC_SECRET", 1));
  EXPECT_FALSE(log.findTls13(randomOf(1)));
  log.addText(line("CLIENT_TRAFFIC_SECRET_0", 1));
  EXPECT_TRUE(log.findTls13(randomOf(1)));
  EXPECT_TRUE(log.findTls13(randomOf(1))) << "found secrets stay until forgotten";
  log.forget(randomOf(1));
  EXPECT_FALSE(log.findTls13(randomOf(1)));

  log.addText(line("CLIENT_RANDOM", 2));
  EXPECT_FALSE(log.findTls13(randomOf(2)));
  EXPECT_TRUE(log.findTls12(randomOf(2)));
  log.forget(randomOf(2));
  EXPECT_EQ(log.size(), 0u);
}

TEST(KeyLog, KeepsABoundedNumberOfSecretsForABoundedTime) {
  KeyLog byCount({.maxConnections = 2, .maxAgeMs = 60'000});
  for (uint8_t random = 1; random <= 3; ++random) byCount.addText(line("CLIENT_RANDOM", random));
  EXPECT_EQ(byCount.size(), 2u);
  EXPECT_FALSE(byCount.findTls12(randomOf(1))) << "the oldest gave way";
  EXPECT_TRUE(byCount.findTls12(randomOf(3)));

  KeyLog byAge({.maxConnections = 100, .maxAgeMs = 5});
  byAge.addText(line("CLIENT_RANDOM", 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  byAge.addText(line("CLIENT_RANDOM", 2));
  EXPECT_FALSE(byAge.findTls12(randomOf(1)));
  EXPECT_TRUE(byAge.findTls12(randomOf(2)));
}

TEST(KeyLogFollower, ReadsLinesAsTheFileGrowsAndAgainWhenItIsEmptied) {
  const test::TempFolder folder;
  const std::string path = folder / "keys.log";
  KeyLog log;
  KeyLogFollower follower(path, log);
  EXPECT_EQ(follower.readNewLines(), 0u) << "a missing file is not yet written";

  const std::string first = line("CLIENT_RANDOM", 1);
  const std::string second = line("CLIENT_RANDOM", 2);
  test::writeFile(path, first + second.substr(0, 40));
  EXPECT_EQ(follower.readNewLines(), 1u) << "a partial line waits for its end";
  test::writeFile(path, first + second);
  EXPECT_EQ(follower.readNewLines(), 1u);
  EXPECT_EQ(follower.readNewLines(), 0u);
  EXPECT_EQ(log.size(), 2u);

  ASSERT_EQ(emptyKeyLogFile(path), std::nullopt);
  EXPECT_EQ(test::readFile(path), "");
  test::writeFile(path, line("CLIENT_RANDOM", 3));
  EXPECT_EQ(follower.readNewLines(), 1u);
  EXPECT_TRUE(log.findTls12(randomOf(3)));
}

// Another name for a file of the user's, planted where the key log goes, would have that file
// emptied or its mode changed: a hard link, a symbolic link and a pipe are refused and the file
// behind them is left as it was, whether the key log is made or emptied.
TEST(KeyLogFile, RefusesAFileThatIsAlsoAnotherFile) {
  const struct {
    const char* name;
    void (*plant)(const std::string& victim, const std::string& keyLog);
  } cases[] = {
      {"a hard link",
       [](const std::string& victim, const std::string& keyLog) { link(victim.c_str(), keyLog.c_str()); }},
      {"a symbolic link",
       [](const std::string& victim, const std::string& keyLog) { symlink(victim.c_str(), keyLog.c_str()); }},
      {"a pipe", [](const std::string&, const std::string& keyLog) { mkfifo(keyLog.c_str(), 0600); }},
  };
  for (const auto& c : cases) {
    for (const auto prepare : {makeKeyLogFile, emptyKeyLogFile}) {
      SCOPED_TRACE(c.name);
      const test::TempFolder folder;
      const std::string victim = folder / "notes.txt";
      test::writeFile(victim, "the user's own notes");
      ASSERT_EQ(chmod(victim.c_str(), 0644), 0);
      const std::string keyLog = folder / "keys.log";
      c.plant(victim, keyLog);
      EXPECT_NE(prepare(keyLog), std::nullopt);
      EXPECT_EQ(test::readFile(victim), "the user's own notes");
      struct stat status {};
      ASSERT_EQ(stat(victim.c_str(), &status), 0);
      EXPECT_EQ(status.st_mode & 0777, 0644);
    }
  }
  const test::TempFolder folder;
  const std::string own = folder / "keys.log";
  test::writeFile(own, "CLIENT_RANDOM old");
  EXPECT_EQ(emptyKeyLogFile(own), std::nullopt) << "the key log itself is taken";
  EXPECT_EQ(test::readFile(own), "");
}

}  // namespace
}  // namespace quillix::tls
