#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "capture/job_table.h"

namespace quillix::rtmp::test {

// A folder of its own under the system's temporary folder, removed at the end.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillix-rtmp-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
    std::filesystem::permissions(path_, std::filesystem::perms::all & ~std::filesystem::perms::group_write &
                                            ~std::filesystem::perms::others_write);
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  std::string file(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Fills a job slot the way job creation does for an RTMP detection.
inline DownloadJob& rtmpJob(int slot, const std::string& host, int port, const std::string& app,
                            const std::string& playPath, const std::string& downloadPath) {
  DownloadJob& job = JobTable[static_cast<size_t>(slot)];
  job.rtmpHost = host;
  job.rtmpPort = port;
  job.rtmpApp = app;
  job.rtmpTcUrl = "rtmp://" + host + ":" + std::to_string(port) + "/" + app;
  job.rtmpPlayPath = playPath;
  job.rtmpSwfUrl.clear();
  job.rtmpPageUrl.clear();
  job.downloadPath = downloadPath;
  job.sourceExt = "flv";
  job.doneBytes = 0;
  job.handOver(JobState::Downloading);
  return job;
}

}  // namespace quillix::rtmp::test
