// The main window with the windows it owns on a real X server, once without a window manager and
// once under openbox (QUILLIX_TEST_WINDOW_MANAGER): offers answered with real keys, the list
// window above the main window whatever happens to the main window. Screenshots go to
// build/ui-render/.
#include <gtest/gtest.h>

#include <filesystem>

#include "capture/detection_table.h"
#include "engine/app_startup.h"
#include "engine/folders.h"
#include "engine/job_dispatcher.h"
#include "engine/job_table.h"
#include "engine/offer.h"
#include "engine/selection.h"
#include "tests/support/files.h"
#include "tests/ui/qt_support.h"
#include "tests/ui/x11_support.h"
#include "ui/skin/dpi_scale.h"
#include "ui/windows/download_list_window.h"
#include "ui/windows/main_window.h"
#include "ui/windows/options_dialog.h"
#include "ui/windows/window_handles.h"

namespace quillix {
namespace {

const QPoint MainAt(100, 60);

void pause(int ms) {
  test::waitFor([] { return false; }, ms);
}

QString number(int value) { return QString::number(value); }

// A person's click holds the button for a moment.
bool click(QPoint at) {
  return x11::xdotool({"mousemove", number(at.x()), number(at.y()), "mousedown", "1", "sleep", "0.1", "mouseup", "1"});
}

QString screenshotName(const QString& what) { return QStringLiteral("x11-owned-%1.png").arg(what); }

class OwnedWindowsOnX11 : public testing::Test {
 protected:
  void SetUp() override {
    if (!x11::available()) GTEST_SKIP() << "no X server";
    clearTables();
    OfferOpen = false;
    StartedJobCount = 0;
    RowCount = 0;
    DpiScale = computeDpiScale(96, 96);
    ProgramFolder = folder_.withSlash();
    VideoFolder = ProgramFolder + "video/";
    OutputFolder = VideoFolder;
    std::filesystem::create_directory(VideoFolder);
    effects_.startHttpDownload = [](int) {};
    effects_.refreshDownloadList = refreshDownloadListWindow;
    effects_.showListWindow = showDownloadListWindow;

    main_.create(mainWindowTemplate());
    main_.move(MainAt);
    ASSERT_TRUE(test::waitFor([&] { return main_.isVisible() && main_.pos() == MainAt; }));
    // The person works in the program's window: offers may take the keyboard.
    main_.activateWindow();
    ASSERT_TRUE(test::waitFor([&] { return main_.isActiveWindow(); }));
  }

  // A video is detected; the offer comes up (and is clicked first when `clickFirst`) and is
  // answered with real keys (`typed` typed, then `keys` pressed), and the dispatcher lists the new
  // job and shows the list window.
  void offerAndAnswer(int slot, const QString& typed, const QStringList& keys, bool clickFirst = false) {
    Detection* row = scratchDetection();
    row->host = "http://videos.example.com";
    row->path = "/clips/" + std::to_string(slot) + ".flv";
    ASSERT_TRUE(commitDetection(row->path));
    if (clickFirst) {
      // On the picture, once the window manager has placed the dialog where it stays.
      ASSERT_TRUE(test::waitFor([] { return OptionsDialogHandle->isVisible(); }));
      pause(400);
      ASSERT_TRUE(click(OptionsDialogHandle->frameGeometry().topLeft() + QPoint(60, 120)));
    }
    ASSERT_TRUE(
        test::waitFor([] { return OptionsDialogHandle->isVisible() && OptionsDialogHandle->isActiveWindow(); }));
    if (!typed.isEmpty()) {
      ASSERT_TRUE(x11::xdotool({"type", "--delay", "30", typed}));
    }
    for (const QString& key : keys) ASSERT_TRUE(x11::xdotool({"key", key}));
    ASSERT_TRUE(test::waitFor([&] { return JobTable[slot].currentState() == JobState::Queued; }));
    ASSERT_TRUE(dispatchNextJob(effects_));
    ASSERT_TRUE(test::waitFor([] { return ListWindowHandle->isVisible() && !OptionsDialogHandle->isVisible(); }));
  }

  // What the screen shows where the list window is docked must be the list window itself, and the
  // main window stays where it was put.
  void expectListAboveMain(const QString& what) {
    pause(400);
    EXPECT_EQ(main_.pos(), MainAt) << what.toStdString();
    const QRect list = ListWindowHandle->frameGeometry();
    EXPECT_EQ(list.topLeft(), main_.pos() + QPoint(0, MainWindow::ListDockOffset)) << what.toStdString();
    const QImage screen = x11::grabScreen(QRect(QPoint(0, 0), QSize(1280, 1024)));
    EXPECT_TRUE(
        x11::saveScreenshot(screen.copy(QRect(MainAt - QPoint(20, 20), QSize(560, 450))), screenshotName(what)));
    const QImage listShown = ListWindowHandle->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int differing = 0;
    for (int y = 2; y < list.height() - 2; y += 7) {
      for (int x = 2; x < list.width() - 2; x += 7) {
        differing += screen.pixel(list.topLeft() + QPoint(x, y)) != listShown.pixel(x, y) ? 1 : 0;
      }
    }
    EXPECT_EQ(differing, 0) << what.toStdString();
  }

  test::TempFolder folder_;
  DispatchEffects effects_;
  MainWindow main_;
};

TEST_F(OwnedWindowsOnX11, TheListStaysAboveTheMainWindowAndEachOfferStartsInTheNameField) {
  // The first offer: the focus leaves the name field for the format list before Return accepts.
  offerAndAnswer(0, {}, {"Tab", "Return"});
  expectListAboveMain(QStringLiteral("after-one-offer"));

  // The second offer starts in the name field again, with the placeholder selected: the typed
  // name replaces it, and the format list keeps its choice.
  offerAndAnswer(1, QStringLiteral("song"), {"Return"});
  EXPECT_EQ(JobTable[1].displayName, "song");
  EXPECT_EQ(ShownSelection.formatRow, 0);
  expectListAboveMain(QStringLiteral("after-two-offers"));

  // A click on the main window's face, below the list.
  ASSERT_TRUE(click(main_.pos() + QPoint(150, 370)));
  expectListAboveMain(QStringLiteral("after-a-click"));

  // Minimised with its own button, then brought back by the next accepted offer.
  ASSERT_TRUE(click(main_.pos() + QPoint(432 + 15, 16 + 17)));
  // Only a window manager minimises; without one the request changes nothing on the screen.
  if (!x11::windowManager().empty()) {
    EXPECT_TRUE(test::waitFor([&] { return main_.isMinimized(); }));
  }
  pause(500);
  EXPECT_TRUE(x11::saveScreenshot(x11::grabScreen(QRect(MainAt - QPoint(20, 20), QSize(560, 450))),
                                  screenshotName(QStringLiteral("minimised"))));
  // With the program minimised the offer does not take the keyboard: the person clicks it first.
  offerAndAnswer(2, {}, {"Return"}, true);
  ASSERT_TRUE(test::waitFor([&] { return main_.isVisible() && !main_.isMinimized(); }));
  expectListAboveMain(QStringLiteral("after-a-restore"));
}

}  // namespace
}  // namespace quillix
