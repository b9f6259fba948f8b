// A real QUIC client and server (the example programs of Debian's ngtcp2) on the loopback device,
// captured by tcpdump: quillix-cli detect counts each connection once, as tshark numbers them,
// though the server asks every client for a retry, which changes the connection's IDs; read with
// the client's key log, and not read without it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include "tests/peers/child_process.h"
#include "tests/peers/test_authority.h"
#include "tests/support/files.h"

namespace quillix {
namespace {

using namespace std::chrono_literals;
using peers::ChildProcess;

constexpr int Clients = 3;

std::string outputOf(const std::vector<std::string>& argv) {
  ChildProcess process({argv, {}, "", false});
  std::string output = process.readRest(60s);
  process.waitExit(10s);
  return output;
}

// The connections tshark tells apart in the capture.
size_t oracleConnections(const std::string& capture) {
  std::istringstream numbers(outputOf({"tshark", "-n", "-r", capture, "-T", "fields", "-e", "quic.connection.number"}));
  std::set<std::string> connections;
  for (std::string number; std::getline(numbers, number);) {
    if (!number.empty()) connections.insert(number);
  }
  return connections.size();
}

TEST(QuicCapture, EveryConnectionOfARealClientIsCountedOnce) {
  test::TempFolder work;
  ASSERT_TRUE(peers::makeTestCertificates(work, "IP:127.0.0.1"));
  std::filesystem::create_directories(work / "www");
  std::filesystem::create_directories(work / "downloads");
  test::writeFile(work / "www/clip.mp4", test::randomBytes(100'000, 1));
  const std::string port = std::to_string(peers::freeLoopbackPort());
  const std::string capture = work / "quic.pcap";
  const std::string keys = work / "keys.log";
  test::writeFile(keys, "");

  ChildProcess server({{"gtlsserver", "-q", "--validate-addr", "-d", work / "www", "127.0.0.1", port, work / "key.pem",
                        work / "cert.pem"},
                       {},
                       "",
                       false});
  ASSERT_TRUE(server.started());
  ChildProcess tcpdump({{"tcpdump", "-i", "lo", "--immediate-mode", "-U", "-n", "-s", "0", "-B", "65536", "-w", capture,
                         "udp port " + port},
                        {},
                        "",
                        false});
  ASSERT_TRUE(tcpdump.started());
  while (test::readFile(capture).size() < 24) std::this_thread::sleep_for(20ms);
  std::this_thread::sleep_for(300ms);  // the filter is in place once the file header is written
  for (int client = 0; client < Clients; ++client) {
    ChildProcess download({{"gtlsclient", "-q", "--exit-on-all-streams-close", "--download=" + (work / "downloads"),
                            "127.0.0.1", port, "https://127.0.0.1:" + port + "/clip.mp4"},
                           {{"SSLKEYLOGFILE", keys}},
                           "",
                           false});
    EXPECT_EQ(download.waitExit(30s), 0);
  }
  std::this_thread::sleep_for(300ms);
  tcpdump.stop();
  server.stop();
  ASSERT_EQ(test::readFile(work / "downloads/clip.mp4").size(), 100'000u) << "the clients really downloaded";
  ASSERT_EQ(oracleConnections(capture), size_t{Clients});

  const auto statisticsWith = [&](const std::string& keyLog) {
    return outputOf({"sh", "-c", "\"$0\" detect --tls-keys \"$1\" \"$2\" 2>&1 >/dev/null",
                     QUILLIX_BIN_DIR "/quillix-cli", keyLog, capture});
  };
  const std::string clients = std::to_string(Clients);
  std::string statistics = statisticsWith(keys);
  EXPECT_NE(statistics.find(", " + clients +
                            " QUIC connections read, 0 not read (0 without their key, 0 of an "
                            "unsupported version)\n"),
            std::string::npos)
      << statistics;
  const std::string noKeys = work / "other.log";
  test::writeFile(noKeys, "# no secrets of these connections\n");
  statistics = statisticsWith(noKeys);
  EXPECT_NE(statistics.find(", 0 QUIC connections read, " + clients + " not read (" + clients +
                            " without their key, 0 of an unsupported version)\n"),
            std::string::npos)
      << statistics;
}

}  // namespace
}  // namespace quillix
