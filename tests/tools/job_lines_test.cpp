// What quillix-cli prints of a job: the URL as it was sent, the name as people write it.
#include "tools/quillix-cli/job_lines.h"

#include <gtest/gtest.h>

#include <string>

#include "capture/detection_table.h"
#include "engine/job_naming.h"
#include "engine/job_table.h"

namespace quillix::cli {
namespace {

TEST(PrintedJob, ShowsTheUrlAsSentAndTheDefaultNameAsPeopleWriteIt) {
  Detection detection;
  detection.host = "http://www.%E8%A7%86%E9%A2%91.test";
  detection.path = "/%E8%A7%86%E9%A2%91.mp4";
  DownloadJob& job = JobTable[0];
  static_cast<HttpRequestFields&>(job) = detection;
  job.displayName = nameNewJob(detection, 0, std::string(UseDefaultName)).displayName;
  job.downloadPath = "video/QX0.mp4";
  testing::internal::CaptureStdout();
  printJob(0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "job 0: http://www.%E8%A7%86%E9%A2%91.test/%E8%A7%86%E9%A2%91.mp4\n"
            "  name: \u89C6\u9891_video_0\n"  // "video" in Chinese
            "  download: video/QX0.mp4\n");
}

}  // namespace
}  // namespace quillix::cli
