#include "ui/windows/download_list_window.h"

#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <filesystem>
#include <thread>

#include "engine/app_startup.h"
#include "engine/folders.h"
#include "engine/job_dispatcher.h"
#include "engine/job_table.h"
#include "engine/selection.h"
#include "platform/sys/ui_hooks.h"
#include "tests/support/files.h"
#include "tests/ui/qt_support.h"
#include "tests/ui/recording_opener.h"
#include "ui/skin/dpi_scale.h"
#include "ui/windows/window_handles.h"

namespace quillix {
namespace {

using ui::rgb;

struct JobNumbers {
  int32_t doneBytes = 0;
  int32_t totalBytes = 0;
  int32_t retryCount = 0;
  bool poorConnection = false;
  int32_t doneParts = 0;
  int32_t totalParts = 0;
  bool diskFull = false;
};

void putJob(int slot, JobState state, const JobNumbers& numbers = {}) {
  DownloadJob& job = JobTable[static_cast<size_t>(slot)];
  job.displayName = "clip " + std::to_string(slot);
  job.doneBytes = numbers.doneBytes;
  job.totalBytes = numbers.totalBytes;
  job.retryCount = numbers.retryCount;
  job.poorConnection = numbers.poorConnection ? 1 : 0;
  job.diskFull = numbers.diskFull ? 1 : 0;
  job.doneParts = numbers.doneParts;
  job.totalParts = numbers.totalParts;
  job.stopRequested = 0;
  job.handOver(state);
}

class DownloadListWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    clearTables();
    StartedJobCount = 0;
    RowCount = 0;
    DpiScale = computeDpiScale(96, 96);
    VideoFolder = folders_ / "video/";
    OutputFolder = folders_ / "out/";
    for (const std::string& folder : {VideoFolder, OutputFolder.get()}) std::filesystem::create_directory(folder);
  }

  // The window as the dispatcher leaves it: `rows` rows listed and the window shown.
  void open(int rows) {
    window.create();
    StartedJobCount = static_cast<uint32_t>(rows);
    RowCount = rows;
    refreshDownloadListWindow();
    showDownloadListWindow();
    ASSERT_TRUE(test::waitFor([&] { return window.isVisible() && window.list()->itemCount() == rows; }));
  }

  void doubleClickRow(int row) { doubleClickAt(window.list()->cellRect(row, 0).center()); }

  void doubleClickAt(QPoint at) {
    QWidget* rows = window.list()->viewport();
    test::sendMouse(rows, QEvent::MouseButtonPress, at);
    test::sendMouse(rows, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    test::sendMouse(rows, QEvent::MouseButtonDblClick, at);
    test::sendMouse(rows, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
  }

  CellInfo cell(int row, int column) { return window.list()->getCellInfo(row, column); }

  test::TempFolder folders_;
  test::RecordingOpener opener;
  DownloadListWindow window;
};

TEST_F(DownloadListWindowTest, IsBuiltHiddenWithItsListAndButtonAndRegistersItself) {
  window.create();
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(window.windowTitle(), "Quillix Dodar downloads") << "the window list names it";
  EXPECT_EQ(ListWindowHandle, &window);
  SkinListCtrl* list = window.list();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->columnCount(), 2);
  EXPECT_EQ(list->columnWidth(0), 150);
  EXPECT_EQ(list->columnWidth(1), 290);
  EXPECT_EQ(window.controlText(ui::IdOk), "Click here for downloaded videos ...");
  EXPECT_TRUE(window.timerRunning(DownloadListWindow::StatusTimer));
  EXPECT_TRUE(test::waitFor([&] { return !window.timerRunning(DownloadListWindow::DpiTimer); }));
}

struct StatusCase {
  JobState state;
  JobNumbers numbers;
  std::string text;
  int32_t barPosition;  // -1: no bar
  ui::Colour barColour;
};

TEST_F(DownloadListWindowTest, EveryStateHasItsTextColoursAndBar) {
  const ui::Colour Unsized = rgb(40, 50, 60);
  const ui::Colour Red = rgb(255, 0, 0);
  const std::vector<StatusCase> cases = {
      {JobState::Queued, {}, "", -1, 0},
      {JobState::Downloading, {0, 0}, "0 kb", 0, Unsized},
      {JobState::Downloading, {0, 102400}, "0 kb", 0, rgb(200, 0, 0)},
      {JobState::Downloading, {1024, 102400}, "1 kb", 1, rgb(198, 1, 0)},
      {JobState::Downloading, {51200, 102400}, "50 kb", 50, rgb(100, 50, 0)},
      {JobState::Downloading, {102400, 102400}, "100 kb", 100, rgb(0, 100, 0)},
      {JobState::Downloading, {5000, 1}, "4 kb", 500000, Unsized},
      {JobState::Downloading,
       {1536, 102400, 3, true},
       "1 kb - Redownload due to poor connection: 3/20",
       1,
       rgb(198, 1, 0)},
      {JobState::Downloading, {4096, 8192, 20}, "4 kb - Retry: 20/20", 50, rgb(100, 50, 0)},
      {JobState::ConvertQueued, {}, "Convert in queue ...", -1, 0},
      {JobState::Converting, {}, "Converting ...", -1, 0},
      {JobState::DecodingFlv, {}, "Decoding FLV+ ...", -1, 0},
      {JobState::Assembling, {}, "Assembling ...", -1, 0},
      {JobState::ImportingItunes, {}, "Importing to iTunes ...", -1, 0},
      {JobState::Done, {}, "Done", -1, 0},
      {JobState::HttpFailed, {}, "Failed (double click to redownload)", 100, Red},
      {JobState::HttpRestart, {}, "Restarting ...", -1, 0},
      {JobState::RtmpDownloading, {831493}, "Downloading RTMP Stream: 812 kb", 100, rgb(76, 53, 98)},
      {JobState::RtmpFailed, {}, "Failed (double click to redownload)", 100, Red},
      {JobState::RtmpRestart, {}, "", -1, 0},
      {JobState::ConversionFailed, {}, "Conversion failed", 100, rgb(255, 140, 0)},
      {JobState::HttpFailed, {.diskFull = true}, "Failed: disk full (double click to redownload)", 100, Red},
      {JobState::RtmpFailed, {.diskFull = true}, "Failed: disk full (double click to redownload)", 100, Red},
      {JobState::StreamFailed, {.diskFull = true}, "Failed: disk full (double click to redownload)", 100, Red},
      {JobState::StreamDownloading, {1503232, 0, 0, false, 12, 30}, "1468 kb - 12/30 parts", 40, rgb(120, 40, 0)},
      {JobState::StreamDownloading, {0, 0, 0, false, 0, 0}, "0 kb - 0/0 parts", 0, rgb(200, 0, 0)},
      {JobState::StreamRecording, {1503232}, "Recording live stream: 1468 kb", 100, rgb(30, 90, 140)},
      {JobState::StreamFailed, {}, "Failed (double click to redownload)", 100, Red},
      {JobState::StreamRestart, {}, "Restarting ...", -1, 0},
      {JobState::StreamProtected, {}, "Protected stream: not downloaded", -1, 0},
  };
  for (size_t row = 0; row < cases.size(); ++row) putJob(static_cast<int>(row), cases[row].state, cases[row].numbers);
  open(static_cast<int>(cases.size()));

  for (size_t i = 0; i < cases.size(); ++i) {
    const StatusCase& expected = cases[i];
    const int row = static_cast<int>(i);
    SCOPED_TRACE("row " + std::to_string(row) + ": " + expected.text);
    const CellInfo status = cell(row, 1);
    EXPECT_EQ(status.text, expected.text);
    if (expected.barPosition < 0) {
      EXPECT_LE(status.progressMax, 0);
    } else {
      EXPECT_EQ(status.progressMax, 100);
      EXPECT_EQ(status.progressPos, expected.barPosition);
      EXPECT_EQ(status.barEdge, ui::Edge::Etched);
      EXPECT_EQ(status.barColour, expected.barColour);
      EXPECT_EQ(status.barTextColour, DefaultColour);
    }
    const bool named = (expected.state >= JobState::Downloading && expected.state <= JobState::RtmpFailed) ||
                       expected.state >= JobState::ConversionFailed;
    const CellInfo name = cell(row, 0);
    EXPECT_EQ(name.text, named ? "clip " + std::to_string(row) : "");
    EXPECT_LE(name.progressMax, 0);
    for (const CellInfo& any : {name, status}) {
      EXPECT_FALSE(any.noSelectionLook);
      EXPECT_EQ(any.textColour, rgb(40, 10, 40));
      EXPECT_EQ(any.selTextColour, rgb(240, 200, 128));
      EXPECT_EQ(any.selBackColour, rgb(30, 50, 60));
      EXPECT_EQ(any.selBackColourNoFocus, rgb(20, 60, 120));
      EXPECT_EQ(any.backColour, row % 2 == 0 ? rgb(180, 180, 180) : rgb(200, 200, 200));
      EXPECT_EQ(any.hotTextColour, DefaultColour);
    }
  }
}

TEST_F(DownloadListWindowTest, AHugeDownloadOfUnknownSizeFillsTheWholeBar) {
  putJob(0, JobState::Downloading, {2'000'000'000, 1});
  open(1);
  const CellInfo status = cell(0, 1);
  EXPECT_GE(status.progressPos, status.progressMax);
  EXPECT_EQ(status.barColour, rgb(40, 50, 60));
}

TEST_F(DownloadListWindowTest, DoubleClickRestartsFailedRowsAndOpensTheFolderForOthers) {
  putJob(0, JobState::HttpFailed, {7000, 9000, 20, true});
  putJob(1, JobState::RtmpFailed, {5000, 0});
  putJob(2, JobState::Done);
  open(3);

  doubleClickRow(0);
  const DownloadJob& http = JobTable[0];
  EXPECT_EQ(http.currentState(), JobState::HttpRestart);
  EXPECT_EQ(http.doneBytes, 0);
  EXPECT_EQ(http.totalBytes, 0);
  EXPECT_EQ(http.retryCount, 0);
  EXPECT_EQ(http.poorConnection, 0);
  EXPECT_EQ(cell(0, 1).text, "Restarting ...");

  doubleClickRow(1);
  EXPECT_EQ(JobTable[1].currentState(), JobState::RtmpRestart);
  EXPECT_EQ(JobTable[1].doneBytes, 0);

  // Below the last row the first click clears the selection, so the double click does nothing.
  doubleClickAt(window.list()->cellRect(2, 0).center() + QPoint(0, 5 * window.list()->rowHeight()));

  doubleClickRow(2);
  EXPECT_EQ(JobTable[2].currentState(), JobState::Done);
  ASSERT_TRUE(opener.waitForCalls(1));
  test::waitFor([] { return false; }, 300);
  EXPECT_EQ(opener.calls(), std::vector<std::string>{OutputFolder.get()});
}

TEST_F(DownloadListWindowTest, DoubleClickRestartsAFailedStreamAndAsksBeforeStoppingARecording) {
  std::vector<std::string> questions;
  bool answer = false;
  const auto previousQuestion = sys::uiHooks().askYesNo;
  sys::uiHooks().askYesNo = [&](const std::string& question) {
    questions.push_back(question);
    return answer;
  };
  putJob(0, JobState::StreamFailed, {40960, 0, 0, false, 7, 30});
  putJob(1, JobState::StreamRecording, {40960, 0, 0, false, 7, 7});
  open(2);

  doubleClickRow(0);
  EXPECT_EQ(JobTable[0].currentState(), JobState::StreamRestart);
  EXPECT_EQ(JobTable[0].doneParts, 0);
  EXPECT_EQ(JobTable[0].doneBytes, 0);

  doubleClickRow(1);  // answered No: the recording goes on
  EXPECT_EQ(JobTable[1].stopRequested, 0);
  answer = true;
  doubleClickRow(1);
  EXPECT_EQ(JobTable[1].stopRequested, 1);
  EXPECT_EQ(JobTable[1].currentState(), JobState::StreamRecording);  // its worker ends it
  EXPECT_EQ(questions, std::vector<std::string>(2, "Stop recording and convert what was recorded?"));
  test::waitFor([] { return false; }, 300);
  EXPECT_TRUE(opener.calls().empty());
  sys::uiHooks().askYesNo = previousQuestion;
}

TEST_F(DownloadListWindowTest, EscapeAndClosingAreIgnoredAndEnterOpensTheFolderOnlyFromTheButton) {
  putJob(0, JobState::Done);
  open(1);
  window.activateWindow();

  test::sendKey(&window, Qt::Key_Escape);
  QCloseEvent close;
  QApplication::sendEvent(&window, &close);
  EXPECT_TRUE(window.isVisible());

  window.list()->setFocus();
  test::sendKey(window.list(), Qt::Key_Return);

  auto* button = window.control<QPushButton>(ui::IdOk);
  button->setFocus();
  test::sendKey(button, Qt::Key_Return);
  ASSERT_TRUE(opener.waitForCalls(1));
  test::waitFor([] { return false; }, 300);
  EXPECT_EQ(opener.calls(), std::vector<std::string>{OutputFolder.get()});
  EXPECT_TRUE(window.isVisible());
}

// Which folder each way of asking opens. A finished job's files may lie elsewhere than the
// current output folder: written before a change of folder, kept by a conversion without output,
// or named without a folder while the output folder was empty.
TEST_F(DownloadListWindowTest, OpensTheFolderThatHoldsTheFilesAndNeverAnEmptyPath) {
  const std::string out = OutputFolder.get();
  const std::string earlier = folders_ / "earlier/";
  const std::string kept = folders_ / "kept/";
  for (const std::string& folder : {earlier, kept}) std::filesystem::create_directory(folder);
  const auto placeJob = [](int slot, JobState state, const std::string& output, const std::string& download) {
    putJob(slot, state);
    JobTable[static_cast<size_t>(slot)].outputPath = output;
    JobTable[static_cast<size_t>(slot)].downloadPath = download;
  };
  const auto existing = [](const std::string& path) {
    test::writeFile(path, "media");
    return path;
  };
  placeJob(0, JobState::Done, existing(earlier + "clip 0.mp4"), VideoFolder + "QX0.flv");
  placeJob(1, JobState::Done, out + "clip 1.avi", existing(kept + "QX1.flv"));
  placeJob(2, JobState::ConversionFailed, out + "clip 2.avi", existing(out + "QX2.flv"));
  placeJob(3, JobState::Done, out + "clip 3.avi", VideoFolder + "QX3.flv");
  placeJob(4, JobState::Downloading, out + "clip 4.avi", existing(VideoFolder + "QX4.flv"));
  placeJob(5, JobState::Done, "clip 5.mp3", VideoFolder + "QX5.mp3");
  existing(folders_ / "clip 5.mp3");
  open(6);
  auto* button = window.control<QPushButton>(ui::IdOk);

  struct FolderCase {
    std::string what;
    std::function<void()> ask;
    std::string opened;
  };
  const std::vector<FolderCase> cases = {
      {"the button, output folder set", [&] { button->click(); }, out},
      {"a finished row, output written before the folder changed", [&] { doubleClickRow(0); }, earlier},
      {"a finished row without output, its download kept", [&] { doubleClickRow(1); }, kept},
      {"a failed conversion, its download kept in the output folder", [&] { doubleClickRow(2); }, out},
      {"a finished row whose files are gone", [&] { doubleClickRow(3); }, out},
      {"a running download", [&] { doubleClickRow(4); }, out},
      {"a finished row named without a folder, in the program's folder",
       [&] {
         const std::filesystem::path started = std::filesystem::current_path();
         std::filesystem::current_path(folders_.path());
         doubleClickRow(5);
         std::filesystem::current_path(started);
       },
       folders_.withSlash()},
      {"the button, output folder empty (\"My Music\" on a desktop without one)",
       [&] {
         MusicFolder = "";
         SelectOutputFolder(2);
         button->click();
       },
       VideoFolder},
      {"a finished row whose files are gone, output folder empty", [&] { doubleClickRow(3); }, VideoFolder},
      {"the button, output folder missing",
       [&] {
         OutputFolder = folders_ / "removed since/";
         button->click();
       },
       VideoFolder},
  };
  for (const FolderCase& c : cases) {
    const size_t before = opener.calls().size();
    c.ask();
    ASSERT_TRUE(opener.waitForCalls(before + 1)) << c.what;
    EXPECT_EQ(opener.calls().back(), c.opened) << c.what;
  }
  test::waitFor([] { return false; }, 300);
  EXPECT_EQ(opener.calls().size(), cases.size());
}

TEST_F(DownloadListWindowTest, TheStatusColumnFollowsTheJobTableOnItsOwn) {
  putJob(0, JobState::Downloading, {1024, 102400});
  open(1);
  const QRect status = window.list()->cellRect(0, 1);
  const QImage before = window.list()->viewport()->grab(status).toImage();
  JobTable[0].doneBytes = 102400;
  // No one asks for a repaint: the 200 ms timer picks the change up.
  EXPECT_TRUE(test::waitFor([&] { return window.list()->viewport()->grab(status).toImage() != before; }, 1000));
}

// Settled rows (free, done, failed) have nothing to repaint: the status repaint stops with the
// last of them and starts again when the dispatcher lists a job or the user restarts one.
TEST_F(DownloadListWindowTest, TheStatusRepaintRunsOnlyWhileARowIsUnderWay) {
  const auto repainting = [&] { return window.timerRunning(DownloadListWindow::StatusTimer); };
  putJob(0, JobState::Done);
  putJob(1, JobState::HttpFailed);
  open(2);
  ASSERT_TRUE(test::waitFor([&] { return !repainting(); }));

  putJob(2, JobState::Downloading, {1024, 102400});
  StartedJobCount = 3;
  RowCount = 3;
  refreshDownloadListWindow();
  ASSERT_TRUE(test::waitFor(repainting));
  const QRect status = window.list()->cellRect(2, 1);
  const auto shown = [&] { return window.list()->viewport()->grab(status).toImage(); };
  const QImage started = shown();
  JobTable[2].doneBytes = 102400;
  ASSERT_TRUE(test::waitFor([&] { return shown() != started; }, 1000));
  const QImage downloaded = shown();

  // The repaint that finds every row settled still shows the last change.
  JobTable[2].handOver(JobState::Done);
  ASSERT_TRUE(test::waitFor([&] { return !repainting(); }, 1000));
  EXPECT_NE(shown(), downloaded);

  doubleClickRow(1);
  EXPECT_EQ(JobTable[1].currentState(), JobState::HttpRestart);
  EXPECT_TRUE(repainting());
}

// A new row scrolls into view; a refresh without one leaves the list where the person scrolled it.
TEST_F(DownloadListWindowTest, ANewRowScrollsIntoView) {
  open(1);
  SkinListCtrl* list = window.list();
  const auto lastRowShown = [&] {
    const int last = list->itemCount() - 1;
    return list->viewport()->rect().contains(list->cellRect(last, 0));
  };
  const int pageAndMore = list->countPerPage() + 5;
  for (int rows : {pageAndMore, pageAndMore + 1}) {
    StartedJobCount = static_cast<uint32_t>(rows);
    refreshDownloadListWindow();
    ASSERT_TRUE(test::waitFor([&] { return list->itemCount() == rows; }));
    EXPECT_GT(list->topIndex(), 0) << rows;
    EXPECT_TRUE(lastRowShown()) << rows;
  }
  list->verticalScrollBar()->setValue(0);
  refreshDownloadListWindow();
  QApplication::processEvents();
  EXPECT_EQ(list->topIndex(), 0);
}

TEST_F(DownloadListWindowTest, DenseScreensScaleTheListAndPutTheButtonBelowIt) {
  for (const int dpi : {120, 144}) {
    SCOPED_TRACE(dpi);
    DpiScale = computeDpiScale(dpi, dpi);
    DownloadListWindow scaled;
    scaled.create();
    const QRect list = scaled.controlRect(DownloadListWindow::ListId);
    const QRect button = scaled.controlRect(ui::IdOk);
    ASSERT_TRUE(test::waitFor([&] { return !scaled.timerRunning(DownloadListWindow::DpiTimer); }));
    const auto times = [](int pixels, double factor) { return static_cast<int>(pixels * factor); };
    EXPECT_EQ(scaled.controlRect(DownloadListWindow::ListId),
              QRect(0, 0, times(list.width(), DpiScale.scaleX), times(list.height(), DpiScale.scaleY)));
    EXPECT_EQ(scaled.controlRect(ui::IdOk),
              QRect(0, times(list.height(), DpiScale.scaleY) + 2, times(button.width(), DpiScale.scaleX),
                    times(button.height(), DpiScale.scaleY)));
  }
}

TEST_F(DownloadListWindowTest, RequestsAfterTheWindowIsGoneDoNothing) {
  {
    DownloadListWindow gone;
    gone.create();
  }
  EXPECT_EQ(ListWindowHandle, nullptr);
  StartedJobCount = 3;
  std::thread([] {
    refreshDownloadListWindow();
    showDownloadListWindow();
  }).join();
  QApplication::processEvents();
}

}  // namespace
}  // namespace quillix
