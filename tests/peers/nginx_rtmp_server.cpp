#include "tests/peers/nginx_rtmp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

extern char** environ;

namespace quillix::test {
namespace {

constexpr const char* ModulePath = "/usr/lib/nginx/modules/ngx_rtmp_module.so";

// A port nobody listens on right now; nginx takes it a moment later.
uint16_t freeLoopbackPort() {
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  uint16_t port = 0;
  if (::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(probe);
  return port;
}

bool acceptsConnections(uint16_t port) {
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool connected = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(probe);
  return connected;
}

std::string nginxProgram() { return access("/usr/sbin/nginx", X_OK) == 0 ? "/usr/sbin/nginx" : "nginx"; }

}  // namespace

pid_t startProgram(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  return pid;
}

int waitForProgram(pid_t pid) {
  int status = 0;
  if (pid <= 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int runProgram(const std::vector<std::string>& argv) { return waitForProgram(startProgram(argv)); }

std::string commandOutput(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  std::array<char, 4096> chunk{};
  size_t got = 0;
  while ((got = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) output.append(chunk.data(), got);
  pclose(pipe);
  return output;
}

NginxRtmpServer::NginxRtmpServer(const std::filesystem::path& workFolder, const std::filesystem::path& mediaFolder) {
  port_ = freeLoopbackPort();
  std::filesystem::create_directories(workFolder / "logs");
  const auto config = workFolder / "nginx.conf";
  const auto errorLog = (workFolder / "logs" / "error.log").string();
  std::ofstream(config) << "load_module " << ModulePath << ";\n"
                        << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
                        << "pid " << (workFolder / "nginx.pid").string() << ";\n"
                        << "error_log " << errorLog << " info;\n"
                        << "events { worker_connections 64; }\n"
                        << "rtmp {\n  server {\n    listen 127.0.0.1:" << port_ << ";\n"
                        << "    application vod { play " << mediaFolder.string() << "; }\n"
                        << "    application live { live on; }\n  }\n}\n";
  pid_ = startProgram(
      {nginxProgram(), "-p", workFolder.string(), "-c", config.string(), "-e", errorLog});
  for (int attempt = 0; attempt < 100 && pid_ > 0; ++attempt) {
    if (acceptsConnections(port_)) return;
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  stop();
}

NginxRtmpServer::~NginxRtmpServer() { stop(); }

void NginxRtmpServer::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace quillix::test
