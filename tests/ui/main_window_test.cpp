// The main window and the splash around it on Qt's offscreen platform. A posted quit ends every
// modal loop for the rest of its process; ctest runs each test in a process of its own.
#include "ui/windows/main_window.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <array>
#include <cstdlib>
#include <optional>
#include <thread>

#include "engine/app_startup.h"
#include "platform/sys/ui_hooks.h"
#include "platform/ui/message_box.h"
#include "resources/skin_layout.h"
#include "tests/ui/qt_support.h"
#include "ui/skin/dpi_scale.h"
#include "ui/windows/desktop_program.h"
#include "ui/windows/download_list_window.h"
#include "ui/skin/skin_button.h"
#include "ui/windows/splash_window.h"
#include "ui/windows/window_handles.h"

namespace quillix {
namespace {

struct ButtonRect {
  int id;
  QRect rect;
};

class MainWindowTest : public testing::Test {
 protected:
  void SetUp() override { DpiScale = computeDpiScale(96, 96); }

  // Builds the window as its modal run does, without the loop.
  void open(MainWindow& window) {
    window.openPage = [this](const std::string& pagePath) { openedPages.push_back(pagePath); };
    window.create(mainWindowTemplate());
  }

  static std::vector<ButtonRect> buttonRects(const MainWindow& window) {
    std::vector<ButtonRect> rects;
    for (const skin::ButtonLayout& button : skin::MainButtons)
      rects.push_back({button.id, window.controlRect(button.id)});
    return rects;
  }

  std::vector<std::string> openedPages;
};

bool operator==(const ButtonRect& a, const ButtonRect& b) { return a.id == b.id && a.rect == b.rect; }
void PrintTo(const ButtonRect& button, std::ostream* out) {
  *out << button.id << ": (" << button.rect.x() << ", " << button.rect.y() << ", " << button.rect.width() << ", "
       << button.rect.height() << ")";
}

TEST_F(MainWindowTest, OpensShapedWithItsButtonsAndHiddenCompanions) {
  MainWindow window;
  open(window);
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(MainWindowHandle, &window);
  EXPECT_EQ(window.windowText(), "Quillix Dodar v4.2");
  EXPECT_FALSE(window.windowIcon().isNull());
  EXPECT_FALSE(window.mask().contains(QPoint(0, 0)));  // the rounded corner is cut away
  EXPECT_TRUE(window.mask().contains(QPoint(255, 200)));
  for (const skin::ButtonLayout& layout : skin::MainButtons) {
    auto* button = window.control<SkinButton>(layout.id);
    ASSERT_NE(button, nullptr) << layout.id;
    EXPECT_EQ(button->mode(), ButtonMode::Push);
  }
  ASSERT_TRUE(ListWindowHandle);
  EXPECT_EQ(ListWindowHandle->parentWidget(), &window);
  EXPECT_FALSE(ListWindowHandle->isVisible());
  ASSERT_TRUE(OptionsDialogHandle);
  EXPECT_EQ(OptionsDialogHandle->parentWidget(), &window);
  EXPECT_FALSE(OptionsDialogHandle->isVisible());
}

TEST_F(MainWindowTest, EnterDoesNothingAndEscapeQuits) {
  MainWindow window;
  window.openPage = [this](const std::string& pagePath) { openedPages.push_back(pagePath); };
  bool stillOpenAfterEnter = false;
  QTimer::singleShot(50, &window, [&] {
    test::sendKey(&window, Qt::Key_Return);
    window.control(MainWindow::SitesButton)->setFocus();
    test::sendKey(window.focusWidget(), Qt::Key_Return);
    test::sendKey(window.focusWidget(), Qt::Key_Enter);
    stillOpenAfterEnter = window.isVisible() && !ui::quitPosted();
    test::sendKey(window.focusWidget(), Qt::Key_Escape);
  });
  // The window ends with the cancel result; the quit it posted ends the loops around it.
  EXPECT_EQ(window.run(), ui::IdCancel);
  EXPECT_TRUE(stillOpenAfterEnter);
  EXPECT_TRUE(openedPages.empty());
  EXPECT_FALSE(window.isVisible());
  EXPECT_TRUE(test::waitFor([] { return ui::quitPosted(); }));
}

TEST_F(MainWindowTest, PageButtonsOpenTheShippedPagesAndMinimiseMinimises) {
  MainWindow window;
  open(window);
  for (int id : {MainWindow::SitesButton, MainWindow::HelpButton, MainWindow::HomeButton}) {
    window.command(id, ui::Notify::Clicked);
  }
  ASSERT_EQ(openedPages.size(), 3u);
  EXPECT_NE(openedPages[0], openedPages[1]);
  EXPECT_NE(openedPages[1], openedPages[2]);
  for (const std::string& page : openedPages) {
    const QFileInfo file(QString::fromStdString(page));
    EXPECT_TRUE(file.isAbsolute()) << page;
    EXPECT_TRUE(file.isFile()) << page;
  }
  window.command(MainWindow::MinimiseButton, ui::Notify::Clicked);
  EXPECT_TRUE(test::waitFor([&] { return window.isMinimized(); }));
  EXPECT_FALSE(ui::quitPosted());
}

// Puts every program that could open a page out of reach for one test, and back afterwards.
class NoBrowserAnywhere {
 public:
  NoBrowserAnywhere() {
    for (const char* name : Names) {
      const char* value = std::getenv(name);
      saved_.push_back(value != nullptr ? std::optional<std::string>(value) : std::nullopt);
      setenv(name, "/nonexistent", 1);
    }
  }
  ~NoBrowserAnywhere() {
    for (size_t i = 0; i < Names.size(); ++i) {
      if (saved_[i]) {
        setenv(Names[i], saved_[i]->c_str(), 1);
      } else {
        unsetenv(Names[i]);
      }
    }
  }
  NoBrowserAnywhere(const NoBrowserAnywhere&) = delete;
  NoBrowserAnywhere& operator=(const NoBrowserAnywhere&) = delete;

 private:
  static constexpr std::array<const char*, 5> Names = {"PATH", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_HOME",
                                                       "XDG_DATA_DIRS"};
  std::vector<std::optional<std::string>> saved_;
};

QMessageBox* shownBox(const QString& text) {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(widget);
    if (box != nullptr && box->isVisible() && box->text() == text) return box;
  }
  return nullptr;
}

TEST_F(MainWindowTest, APageNoBrowserOpenedIsNamedInABoxWhileTheWindowStaysUsable) {
  ui::installMessageBoxHook();
  const NoBrowserAnywhere noBrowser;
  MainWindow window;
  window.create(mainWindowTemplate());
  window.command(MainWindow::HomeButton, ui::Notify::Clicked);
  const QString told = QStringLiteral("No web browser opened the help page. Open it yourself:\n") +
                       QString::fromStdString(pagePathFor(MainWindow::HomeButton));
  QMessageBox* box = nullptr;
  ASSERT_TRUE(test::waitFor([&] { return (box = shownBox(told)) != nullptr; }));
  EXPECT_TRUE(window.isEnabled());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  box->button(QMessageBox::Ok)->click();
  sys::installHeadlessUiHooks();
}

struct DpiCase {
  int dpi;
  std::vector<ButtonRect> buttons;
};

TEST_F(MainWindowTest, DenseScreensMoveTheButtonsOnceTopsByTheHorizontalFactorSmallOnesTwoPixelsLarger) {
  const std::vector<DpiCase> cases = {
      {96,
       {{1009, {56, 156, 281, 19}},
        {1010, {56, 186, 234, 19}},
        {1011, {402, 16, 30, 35}},
        {1012, {432, 16, 30, 35}},
        {2, {464, 16, 30, 35}}}},
      {120,
       {{1009, {47, 133, 240, 16}},
        {1010, {47, 159, 200, 16}},
        {1011, {344, 13, 27, 32}},
        {1012, {370, 13, 27, 32}},
        {2, {397, 13, 27, 32}}}},
      {144,
       {{1009, {37, 104, 187, 12}},
        {1010, {37, 124, 156, 12}},
        {1011, {268, 10, 22, 25}},
        {1012, {288, 10, 22, 25}},
        {2, {309, 10, 22, 25}}}},
  };
  for (const DpiCase& c : cases) {
    SCOPED_TRACE(c.dpi);
    DpiScale = computeDpiScale(c.dpi, c.dpi);
    MainWindow window;
    open(window);
    ASSERT_TRUE(test::waitFor([&] { return !window.timerRunning(MainWindow::DpiTimer); }));
    EXPECT_EQ(buttonRects(window), c.buttons);
    test::waitFor([] { return false; }, 50);  // the re-layout happens once
    EXPECT_EQ(buttonRects(window), c.buttons);
  }
}

TEST_F(MainWindowTest, TheListWindowFollows65PixelsBelowOnEveryMove) {
  for (int dpi : {96, 120}) {
    SCOPED_TRACE(dpi);
    DpiScale = computeDpiScale(dpi, dpi);
    MainWindow window;
    open(window);
    ASSERT_TRUE(ListWindowHandle);
    const QSize listSize(496, 270);  // the list window: 329 × 153 units inside a one-pixel border
    const QSize docked = dpi == 96 ? listSize
                                   : QSize(static_cast<int>(listSize.width() * DpiScale.scaleX),
                                           static_cast<int>(listSize.height() * DpiScale.scaleY));
    EXPECT_EQ(window.dockedListSize(), docked);
    for (const QPoint& to : {QPoint(200, 100), QPoint(37, 410)}) {
      window.move(to);
      ASSERT_TRUE(test::waitFor([&] { return ListWindowHandle->windowRect().topLeft() == to + QPoint(0, 65); }));
      EXPECT_EQ(ListWindowHandle->windowRect().size(), docked);
      EXPECT_FALSE(ListWindowHandle->isVisible());  // docking only positions it
    }
  }
}

TEST_F(MainWindowTest, TheDispatchersListCallsReachTheListOnlyWhileTheMainWindowLives) {
  installDesktopHooks();
  auto* window = new MainWindow;
  open(*window);
  auto fromDispatcher = [] {
    std::thread dispatcher([] {
      sys::uiHooks().refreshDownloadList();
      sys::uiHooks().showListWindow();
    });
    dispatcher.join();
  };
  fromDispatcher();
  ASSERT_TRUE(test::waitFor([] { return ListWindowHandle && ListWindowHandle->isVisible(); }));

  delete window;  // the main window closed: its list window went with it
  EXPECT_FALSE(ListWindowHandle);
  fromDispatcher();
  test::waitFor([] { return false; }, 100);
  for (QWidget* widget : QApplication::topLevelWidgets()) EXPECT_FALSE(widget->isVisible());
  sys::installHeadlessUiHooks();
}

TEST(SplashWindowTest, ItsFirstTickHidesItStartsCaptureAndRunsTheMainWindowInsideItsLoopUntilItCloses) {
  DpiScale = computeDpiScale(96, 96);
  int captureStarts = 0;
  bool splashHiddenAtCapture = false;
  SplashWindow* splashSeen = nullptr;
  SplashWindow splash([&] {
    ++captureStarts;
    splashHiddenAtCapture = splashSeen != nullptr && !splashSeen->isVisible();
  });
  splashSeen = &splash;
  bool splashShownFirst = false;
  bool mainWindowRan = false;
  QTimer user;
  QObject::connect(&user, &QTimer::timeout, [&] {
    if (splash.isVisible() && splash.controlText(-1) == "Initializing ...") splashShownFirst = true;
    if (!MainWindowHandle || !MainWindowHandle->isVisible()) return;
    mainWindowRan = !splash.isVisible();
    MainWindowHandle->close();  // as the window manager's close does
  });
  user.start(5);
  EXPECT_EQ(splash.run(), -1);  // ended by the quit the main window posted
  EXPECT_TRUE(splashShownFirst);
  EXPECT_EQ(captureStarts, 1);
  EXPECT_TRUE(splashHiddenAtCapture);
  EXPECT_TRUE(mainWindowRan);
  EXPECT_FALSE(MainWindowHandle);  // destroyed once its loop returned
  EXPECT_FALSE(splash.isVisible());
}

}  // namespace
}  // namespace quillix
