// A live recording stopped the way a person stops it: a real double click on its row in the
// download list on a private X server, and a real click on "Yes" in the question that follows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "engine/app_startup.h"
#include "engine/folders.h"
#include "engine/job_dispatcher.h"
#include "engine/job_naming.h"
#include "engine/job_table.h"
#include "engine/stream_download_thread.h"
#include "platform/ui/message_box.h"
#include "tests/engine/stream_support.h"
#include "tests/peers/http_peers.h"
#include "tests/ui/qt_support.h"
#include "tests/ui/x11_support.h"
#include "ui/skin/dpi_scale.h"
#include "ui/windows/download_list_window.h"
#include "ui/windows/window_handles.h"

namespace quillix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Real pointer events through xdotool, from a thread of their own: the question box runs a modal
// loop on the UI thread until it is answered.
void clickAt(QPoint at, int clicks) {
  peers::ChildProcess tool({{"xdotool", "mousemove", std::to_string(at.x()), std::to_string(at.y()), "click",
                             "--repeat", std::to_string(clicks), "--delay", "80", "1"},
                            {},
                            {},
                            false});
  tool.waitExit(10s);
}

TEST(StreamStopOnX11, ADoubleClickOnARecordingAndYesJoinWhatWasRecorded) {
  if (!x11::available()) GTEST_SKIP() << "no X server";
  const test::StreamFixtures& fixtures = test::StreamFixtures::get();
  test::TempFolder served;
  test::TempFolder program;
  fixtures.copyStream("hls-ts", served / "s");
  // No end and a target duration of a thousand seconds: only the person ends this recording.
  test::writeFile(served / "s/live.m3u8",
                  "#EXTM3U\n#EXT-X-TARGETDURATION:1000\n#EXTINF:2,\nindex0.ts\n#EXTINF:2,\nindex1.ts\n"
                  "#EXTINF:2,\nindex2.ts\n");
  peers::NginxServer nginx(served.path());

  clearTables();
  DpiScale = computeDpiScale(96, 96);
  ProgramFolder = program.withSlash();
  VideoFolder = ProgramFolder + "video/";
  fs::create_directories(program / "video");
  DownloadJob& job = JobTable[0];
  job.host = nginx.url("");
  job.path = "/s/live.m3u8";
  job.stream = StreamKind::Hls;
  job.displayName = "live clip";
  job.downloadPath = claimPartsFolder(program / "video/QX0.parts");
  job.handOver(JobState::StreamDownloading);
  std::thread worker([] { StreamDownloadThread(0); });

  ui::installMessageBoxHook();
  DownloadListWindow window;
  window.create();
  StartedJobCount = 1;
  RowCount = 1;
  refreshDownloadListWindow();
  showDownloadListWindow();
  ASSERT_TRUE(
      test::waitFor([&] { return job.currentState() == JobState::StreamRecording && job.doneParts == 3; }, 20000));
  ASSERT_TRUE(
      test::waitFor([&] { return window.list()->getCellInfo(0, 1).text.starts_with("Recording live stream"); }));

  // The box's Yes button, found by the UI thread's own loop while the box is up.
  std::atomic<bool> yesFound = false;
  QPoint yes;
  QTimer finder;
  QObject::connect(&finder, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); box != nullptr && !yesFound) {
      EXPECT_EQ(box->text(), "Stop recording and convert what was recorded?");
      yes = box->button(QMessageBox::Yes)->mapToGlobal(box->button(QMessageBox::Yes)->rect().center());
      yesFound = true;
    }
  });
  finder.start(100);
  const QPoint row = window.list()->viewport()->mapToGlobal(window.list()->cellRect(0, 0).center());
  std::thread person([&] {
    clickAt(row, 2);
    for (int i = 0; i < 100 && !yesFound; ++i) std::this_thread::sleep_for(100ms);
    if (yesFound) clickAt(yes, 1);
  });
  EXPECT_TRUE(test::waitFor([&] { return job.currentState() == JobState::ConvertQueued; }, 20000));
  person.join();
  worker.join();
  EXPECT_TRUE(yesFound);
  EXPECT_EQ(test::countPackets(job.downloadPath), test::countPackets(fixtures / "source.mp4"));
}

}  // namespace
}  // namespace quillix
