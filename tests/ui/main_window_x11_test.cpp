// The main window on a real X server: its shape as the screen shows it, dragging with the real
// pointer, the docked list window, and the program `quillix` itself. Screenshots go to
// build/ui-render/.
#include <gtest/gtest.h>
#include <signal.h>

#include <QProcess>
#include <chrono>
#include <filesystem>

#include "engine/app_startup.h"
#include "platform/ui/resources.h"
#include "resources/skin_layout.h"
#include "tests/peers/child_process.h"
#include "tests/peers/private_network.h"
#include "tests/support/files.h"
#include "tests/ui/qt_support.h"
#include "tests/ui/x11_support.h"
#include "ui/skin/dpi_scale.h"
#include "ui/windows/download_list_window.h"
#include "ui/windows/main_window.h"
#include "ui/windows/window_handles.h"

namespace quillix {
namespace {

using namespace std::chrono_literals;

const QRgb Magenta = qRgb(255, 0, 255);
const char* const MainTitle = "Quillix Dodar v4.2";

QString number(int value) { return QString::number(value); }

// Whether the screen shows the main window's face at `topLeft`: the face's own pixels inside its
// outline, nothing magenta anywhere, and what lies behind outside its rounded corners.
void expectFaceShownAt(QPoint topLeft, const QString& screenshot) {
  const QImage face = ui::loadBitmap(skin::MainFaceId);
  const QImage shown = x11::grabScreen(QRect(topLeft, face.size()));
  EXPECT_TRUE(x11::saveScreenshot(shown, screenshot));
  EXPECT_EQ(x11::countPixels(shown, Magenta), 0);
  EXPECT_EQ(shown.pixel(255, 380), face.pixel(255, 380));
  EXPECT_EQ(shown.pixel(200, 50), face.pixel(200, 50));
  EXPECT_NE(shown.pixel(0, 0), face.pixel(0, 0));  // the corner is cut away
  EXPECT_NE(shown.pixel(510, 397), face.pixel(510, 397));
}

class MainWindowOnX11 : public testing::Test {
 protected:
  void SetUp() override {
    if (!x11::available()) GTEST_SKIP() << "no X server";
    DpiScale = computeDpiScale(96, 96);
  }
};

TEST_F(MainWindowOnX11, IsShapedAndDraggingItsFaceMovesItWithTheListWindowFollowing) {
  MainWindow window;
  window.create(mainWindowTemplate());
  window.move(100, 80);
  showDownloadListWindow();  // as the dispatcher does for the first job
  ASSERT_TRUE(test::waitFor([&] { return ListWindowHandle->isVisible() && window.pos() == QPoint(100, 80); }));
  test::waitFor([] { return false; }, 300);
  expectFaceShownAt(window.pos(), QStringLiteral("x11-main-window.png"));

  // Press on the face (below the links, away from every button) and drag with the real pointer.
  const QPoint grip = window.pos() + QPoint(150, 370);
  const QPoint moved(60, 45);
  ASSERT_TRUE(x11::xdotool({"mousemove", number(grip.x()), number(grip.y()), "mousedown", "1"}));
  for (int step = 1; step <= 5; ++step) {
    const QPoint at = grip + moved * step / 5;
    ASSERT_TRUE(x11::xdotool({"mousemove", number(at.x()), number(at.y())}));
    test::waitFor([] { return false; }, 30);
  }
  ASSERT_TRUE(x11::xdotool({"mouseup", "1"}));
  ASSERT_TRUE(test::waitFor([&] { return window.pos() == QPoint(160, 125); }));

  const QRect list = ListWindowHandle->frameGeometry();
  EXPECT_EQ(list.topLeft(), QPoint(160, 125 + 65));
  EXPECT_EQ(list.size(), window.dockedListSize());
  // The screen shows the list window there, above the main window that owns it.
  test::waitFor([] { return false; }, 300);
  const QImage screen = x11::grabScreen(QRect(QPoint(0, 0), QSize(1280, 1024)));
  EXPECT_TRUE(
      x11::saveScreenshot(screen.copy(QRect(140, 100, 560, 460)), QStringLiteral("x11-main-window-dragged.png")));
  const QImage listShown = ListWindowHandle->grab().toImage().convertToFormat(QImage::Format_RGB32);
  for (const QPoint& at : {QPoint(5, 5), QPoint(200, 100), QPoint(list.width() - 6, list.height() - 6)}) {
    EXPECT_EQ(screen.pixel(list.topLeft() + at), listShown.pixel(at)) << at.x() << "," << at.y();
  }
}

// The program `quillix` started on the test display, in a network namespace of its own (so that
// its single-instance lock and its capture meet nothing else on the machine) and in a fresh
// program folder.
class QuillixProgram : public testing::Test {
 protected:
  void SetUp() override {
    if (!x11::available()) GTEST_SKIP() << "no X server";
    ASSERT_TRUE(network_.ready());
    ASSERT_TRUE(network_.loopbackUp());  // a device to capture on, so no start-up message waits
  }

  std::unique_ptr<peers::ChildProcess> start() {
    return std::make_unique<peers::ChildProcess>(
        peers::ChildProcess::Options{network_.inside({std::string(QUILLIX_BIN_DIR) + "/quillix"}),
                                     {{"DISPLAY", x11::display()}, {"QT_QPA_PLATFORM", ""}},
                                     folder_.path(),
                                     false});
  }

  // The X window id of the main window once it is shown.
  static QString awaitMainWindow() {
    QString id;
    test::waitFor(
        [&] {
          QProcess search;
          search.start(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--name", MainTitle});
          search.waitForFinished(5000);
          id = QString::fromUtf8(search.readAllStandardOutput()).trimmed();
          return !id.isEmpty();
        },
        10000);
    return id;
  }

  static QPoint positionOf(const QString& window) {
    QProcess geometry;
    geometry.start(QStringLiteral("xdotool"), {"getwindowgeometry", "--shell", window});
    geometry.waitForFinished(5000);
    QPoint at;
    for (const QString& line : QString::fromUtf8(geometry.readAllStandardOutput()).split('\n')) {
      if (line.startsWith("X=")) at.setX(line.mid(2).toInt());
      if (line.startsWith("Y=")) at.setY(line.mid(2).toInt());
    }
    return at;
  }

  peers::PrivateNetwork network_;
  test::TempFolder folder_;
};

TEST_F(QuillixProgram, ASecondStartEndsAtOnceWithStatusZeroWhileTheFirstRuns) {
  const auto first = start();
  const QString mainWindow = awaitMainWindow();
  ASSERT_FALSE(mainWindow.isEmpty());
  EXPECT_TRUE(std::filesystem::is_directory(folder_ / "video"));
  test::waitFor([] { return false; }, 300);
  expectFaceShownAt(positionOf(mainWindow), QStringLiteral("x11-quillix.png"));

  const auto second = start();
  EXPECT_EQ(second->waitExit(5s), 0);
  EXPECT_FALSE(first->waitExit(0ms));  // the first one runs on
}

TEST_F(QuillixProgram, EscapeOnTheMainWindowEndsTheProgramWithStatusZero) {
  const auto program = start();
  const QString mainWindow = awaitMainWindow();
  ASSERT_FALSE(mainWindow.isEmpty());
  ASSERT_TRUE(x11::xdotool({"windowfocus", "--sync", mainWindow, "key", "Escape"}));
  EXPECT_EQ(program->waitExit(5s), 0);
}

TEST_F(QuillixProgram, TheCloseButtonEndsTheProgramWithStatusZero) {
  const auto program = start();
  const QString mainWindow = awaitMainWindow();
  ASSERT_FALSE(mainWindow.isEmpty());
  // The cross sits at 309, 9 in units, 30 × 35 pixels.
  const QPoint cross = positionOf(mainWindow) + QPoint(464 + 15, 16 + 17);
  ASSERT_TRUE(x11::xdotool({"mousemove", number(cross.x()), number(cross.y()), "click", "1"}));
  EXPECT_EQ(program->waitExit(5s), 0);
}

// The session's SIGTERM ends the program through its exit entry, as its close button does: the
// store is closed, its journal written back into the file and removed with its index.
TEST_F(QuillixProgram, SigtermEndsTheProgramWithStatusZeroAndItsStoreClosed) {
  const auto program = start();
  ASSERT_FALSE(awaitMainWindow().isEmpty());
  const std::filesystem::path store = folder_ / "video/jobs.db";
  ASSERT_TRUE(std::filesystem::exists(store.string() + "-wal"));
  ASSERT_EQ(::kill(program->pid(), SIGTERM), 0);
  EXPECT_EQ(program->waitExit(5s), 0);
  EXPECT_TRUE(std::filesystem::exists(store));
  EXPECT_FALSE(std::filesystem::exists(store.string() + "-wal"));
  EXPECT_FALSE(std::filesystem::exists(store.string() + "-shm"));
}

// Without a display to show its windows on, the program says what to start instead and ends
// before its start-up, rather than being aborted by the window system.
TEST(QuillixWithoutADisplay, SaysWhatToStartInsteadAndEndsWithStatusOne) {
  for (const std::string display : {"", ":4321"}) {
    const test::TempFolder folder;
    peers::ChildProcess program({{"sh", "-c", std::string(QUILLIX_BIN_DIR) + "/quillix 2>&1"},
                                 {{"DISPLAY", display}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}},
                                 folder.path(),
                                 false});
    const std::string said = program.readRest(10s);
    EXPECT_EQ(program.waitExit(5s), 1) << said;
    EXPECT_NE(said.find("\"quillix-cli run\""), std::string::npos) << said;
    EXPECT_FALSE(std::filesystem::exists(folder / "video"));
  }
}

}  // namespace
}  // namespace quillix
