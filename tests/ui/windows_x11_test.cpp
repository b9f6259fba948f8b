// The options dialog and the download list on a real X server: what the screen shows, shapes
// and stacking included. Screenshots go to build/ui-render/.
#include <gtest/gtest.h>

#include <QPainter>
#include <QWidget>

#include "capture/detection_table.h"
#include "engine/job_dispatcher.h"
#include "engine/job_naming.h"
#include "engine/job_table.h"
#include "engine/offer.h"
#include "tests/peers/child_process.h"
#include "tests/support/files.h"
#include "tests/ui/qt_support.h"
#include "tests/ui/x11_support.h"
#include "ui/windows/download_list_window.h"
#include "ui/windows/options_dialog.h"
#include "ui/windows/window_handles.h"

namespace quillix {
namespace {

const QRgb Magenta = qRgb(255, 0, 255);
const QColor CoverColour(20, 140, 60);

// An ordinary application window covering the whole screen, as a browser playing a video would.
class CoverWindow : public QWidget {
 public:
  CoverWindow() {
    setGeometry(0, 0, 1280, 1024);
    setWindowFlag(Qt::FramelessWindowHint);
  }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), CoverColour); }
};

void pause(int ms) {
  test::waitFor([] { return false; }, ms);
}

// A video is detected as capture commits one; true once its offer is shown.
bool detectVideo(const OptionsDialog& dialog) {
  Detection* row = scratchDetection();
  row->host = "http://videos.example.com";
  row->path = "/clips/sea.flv";
  return commitDetection("sea") && test::waitFor([&] { return dialog.isVisible(); });
}

class WindowsOnX11 : public testing::Test {
 protected:
  void SetUp() override {
    if (!x11::available()) GTEST_SKIP() << "no X server";
    clearTables();
    OfferOpen = false;
    RippleEnabled = true;
  }
};

TEST_F(WindowsOnX11, TheOptionsDialogComesUpShapedOnTopAndWithTheKeyboardWhenAVideoIsDetected) {
  ui::Window owner;
  ui::DialogTemplate plain;
  plain.width = 100;
  plain.height = 40;
  owner.create(plain);
  OptionsDialog dialog(&owner);
  dialog.create();
  // The person works in another window of the program, so the offer may take the keyboard.
  CoverWindow cover;
  cover.show();
  cover.activateWindow();
  ASSERT_TRUE(test::waitFor([&] { return x11::grabScreen({640, 500, 1, 1}).pixel(0, 0) == CoverColour.rgb(); }));
  ASSERT_TRUE(test::waitFor([&] { return cover.isActiveWindow(); }));

  ASSERT_TRUE(detectVideo(dialog));
  const QRect area = dialog.frameGeometry();
  // The face shows where the cover was: the dialog is above the other windows.
  ASSERT_TRUE(test::waitFor([&] { return x11::grabScreen(area).pixel(200, 200) != CoverColour.rgb(); }));
  EXPECT_TRUE(x11::windowProperty(dialog, QStringLiteral("_NET_WM_STATE")).contains(QStringLiteral("_NET_WM_STATE_ABOVE")));

  // Stir the water with the real pointer, then look at the whole dialog.
  for (int step = 0; step < 12; ++step) {
    const QPoint at = area.topLeft() + QPoint(60 + step * 25, 120 + (step % 4) * 50);
    ASSERT_TRUE(x11::xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())}));
    if (step % 4 == 0) x11::xdotool({"click", "1"});
  }
  pause(300);
  const QImage shown = x11::grabScreen(area);
  EXPECT_TRUE(x11::saveScreenshot(shown, QStringLiteral("x11-options-dialog.png")));
  EXPECT_EQ(x11::countPixels(shown, Magenta), 0);
  // Outside the rounded face the cover shows through the shape.
  EXPECT_EQ(shown.pixel(0, 0), CoverColour.rgb());
  EXPECT_EQ(shown.pixel(shown.width() - 1, shown.height() - 1), CoverColour.rgb());
  EXPECT_EQ(dialog.windowText(), "Download from http://videos.example.com");

  // The offer has the keyboard: a real Enter accepts it.
  ASSERT_TRUE(x11::xdotool({"key", "Return"}));
  EXPECT_TRUE(test::waitFor([&] { return JobTable[0].currentState() == JobState::Queued; }));
  EXPECT_FALSE(dialog.isVisible());
}

// Another program with the keyboard: a terminal covering the screen that copies each typed line
// to a file.
class Terminal {
 public:
  explicit Terminal(const std::string& typedFile)
      : process_({{"xterm", "-geometry", "200x75+0+0", "-bg", "#148c3c", "-e", "sh", "-c", "cat > '" + typedFile + "'"},
                  {},
                  {},
                  false}),
        typedFile_(typedFile) {}

  // Waits for the terminal's window and gives it the keyboard, as a click on it would.
  bool focus() {
    const std::optional<QString> found =
        x11::xdotoolOutput({"search", "--sync", "--onlyvisible", "--class", "XTerm"});
    if (!found) return false;
    const QString window = found->split('\n', Qt::SkipEmptyParts).value(0);
    const char* how = x11::windowManager().empty() ? "windowfocus" : "windowactivate";
    return x11::xdotool({how, "--sync", window});
  }
  std::string typed() const { return test::readFile(typedFile_); }

 private:
  peers::ChildProcess process_;
  std::string typedFile_;
};

TEST_F(WindowsOnX11, AnOfferLeavesTheKeyboardWithAnotherProgramAndAsksForAttentionUntilClicked) {
  ui::Window owner;
  ui::DialogTemplate plain;
  owner.create(plain);
  OptionsDialog dialog(&owner);
  dialog.create();
  test::TempFolder folder;
  Terminal terminal(folder / "typed.txt");
  ASSERT_TRUE(terminal.focus());
  ASSERT_TRUE(test::waitFor([&] { return x11::grabScreen({640, 500, 1, 1}).pixel(0, 0) == CoverColour.rgb(); }));

  ASSERT_TRUE(detectVideo(dialog));
  const QRect area = dialog.frameGeometry();
  ASSERT_TRUE(test::waitFor([&] { return x11::grabScreen(area).pixel(200, 200) != CoverColour.rgb(); }));
  pause(300);
  EXPECT_TRUE(x11::saveScreenshot(x11::grabScreen({0, 0, 1280, 1024}), QStringLiteral("x11-offer-beside-terminal.png")));
  EXPECT_FALSE(dialog.isActiveWindow());
  EXPECT_TRUE(x11::windowProperty(dialog, QStringLiteral("WM_HINTS")).contains(QStringLiteral("urgency hint bit is set")));
  if (!x11::windowManager().empty()) {
    EXPECT_TRUE(x11::windowProperty(dialog, QStringLiteral("_NET_WM_STATE")).contains(QStringLiteral("DEMANDS_ATTENTION")));
  }

  // What the person types, Return included, goes on into the terminal.
  ASSERT_TRUE(x11::xdotool({"type", "--delay", "20", "typed-into-terminal\n"}));
  EXPECT_TRUE(test::waitFor([&] { return terminal.typed() == "typed-into-terminal\n"; })) << terminal.typed();
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(dialog.controlText(OptionsDialog::NameEdit), UseDefaultName);
  EXPECT_EQ(JobTable[0].currentState(), JobState::Free);

  // A click on the dialog's picture gives it the keyboard, in the name field with its text selected.
  const QPoint picture = area.topLeft() + QPoint(60, 120);
  ASSERT_TRUE(x11::xdotool({"mousemove", QString::number(picture.x()), QString::number(picture.y()), "click", "1"}));
  ASSERT_TRUE(test::waitFor([&] { return dialog.isActiveWindow(); }));
  EXPECT_FALSE(x11::windowProperty(dialog, QStringLiteral("WM_HINTS")).contains(QStringLiteral("urgency")));
  ASSERT_TRUE(x11::xdotool({"type", "--delay", "20", "named"}));
  ASSERT_TRUE(x11::xdotool({"key", "Return"}));
  ASSERT_TRUE(test::waitFor([&] { return JobTable[0].currentState() == JobState::Queued; }));
  EXPECT_EQ(JobTable[0].displayName, "named");
  EXPECT_EQ(terminal.typed(), "typed-into-terminal\n");
}

void putJob(int slot, JobState state, const std::string& name, int32_t done, int32_t total) {
  DownloadJob& job = JobTable[static_cast<size_t>(slot)];
  job.displayName = name;
  job.doneBytes = done;
  job.totalBytes = total;
  job.retryCount = 0;
  job.poorConnection = 0;
  job.handOver(state);
}

TEST_F(WindowsOnX11, TheDownloadListShowsItsRowsWithColouredBars) {
  putJob(0, JobState::Downloading, "Sunset over the bay", 3'276'800, 6'553'600);
  putJob(1, JobState::Downloading, "Rock & Roll live", 1'572'864, 1'700'000);
  JobTable[1].retryCount = 3;
  JobTable[1].poorConnection = 1;
  putJob(2, JobState::Converting, "Cooking show", 0, 0);
  putJob(3, JobState::HttpFailed, "Lecture 4", 0, 0);
  putJob(4, JobState::Done, "Trailer", 0, 0);
  putJob(5, JobState::RtmpDownloading, "Concert stream", 831'488, 0);
  DownloadListWindow window;
  window.create();
  window.move(100, 100);
  StartedJobCount = 6;
  RowCount = 6;
  refreshDownloadListWindow();
  showDownloadListWindow();
  ASSERT_TRUE(test::waitFor([&] { return window.isVisible(); }));
  pause(500);
  const QImage shown = x11::grabScreen(window.frameGeometry());
  EXPECT_TRUE(x11::saveScreenshot(shown, QStringLiteral("x11-download-list.png")));
  const QRect failedStatus =
      window.list()->cellRect(3, 1).translated(window.list()->viewport()->mapTo(&window, QPoint()));
  EXPECT_GT(x11::countPixels(shown.copy(failedStatus), qRgb(255, 0, 0)), 100);
}

}  // namespace
}  // namespace quillix
