#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <atomic>
#include <thread>

#include "platform/sys/ui_hooks.h"
#include "platform/ui/message_box.h"
#include "platform/ui/resources.h"
#include "platform/ui/window_system.h"
#include "tests/ui/qt_support.h"
#include "ui/windows/window_handles.h"

namespace quillix::ui {
namespace {

using test::RecordingWindow;

DialogTemplate listLikeDialog() {
  DialogTemplate dialog;
  dialog.width = 329;
  dialog.height = 153;
  dialog.style = WindowStyle::Popup | WindowStyle::Border;
  dialog.controls = {
      {7, ControlKind::Button, {0, 0, 100, 12}, "Push", WindowStyle::Visible | WindowStyle::Group},
      {1003, ControlKind::Button, {0, 20, 50, 8}, "Check", WindowStyle::Visible | ButtonStyle::AutoCheckBox},
      {1006, ControlKind::Edit, {0, 40, 100, 12}, "(Use default name)", WindowStyle::Visible},
      {IdOk,
       ControlKind::Button,
       {0, 141, 329, 12},
       "Click here for downloaded videos ...",
       WindowStyle::Visible | WindowStyle::Group | ButtonStyle::Flat},
  };
  return dialog;
}

TEST(Window, TemplateBuildsFrameFontAndControlsInDialogUnits) {
  RecordingWindow window;
  window.create(listLikeDialog());
  // 329 × 153 units are 494 × 268 pixels of client area inside a one-pixel border.
  EXPECT_EQ(window.size(), QSize(496, 270));
  EXPECT_EQ(window.clientRect(), QRect(0, 0, 494, 268));
  EXPECT_EQ(window.controlRect(IdOk), QRect(0, 247, 494, 21));
  EXPECT_EQ(window.control(IdOk)->geometry().topLeft(), QPoint(1, 248));
  EXPECT_TRUE(window.control<QPushButton>(IdOk)->isFlat());
  EXPECT_EQ(window.controlText(1006), "(Use default name)");
  EXPECT_EQ(window.font().pixelSize(), 11);
  EXPECT_EQ(window.font().family(), "Liberation Sans");
  EXPECT_EQ(window.groupOf(window.control(1006)).size(), 3u);
  EXPECT_EQ(window.groupOf(window.control(IdOk)).size(), 1u);
  EXPECT_FALSE(window.isVisible());

  window.control<QPushButton>(IdOk)->click();
  window.checkButton(1003, true);
  EXPECT_TRUE(window.isButtonChecked(1003));
  EXPECT_EQ(window.commands, (std::vector<std::pair<int, int>>{{IdOk, Notify::Clicked}}));

  window.modifyStyle(WindowStyle::Border, 0);
  EXPECT_EQ(window.size(), QSize(494, 268));
  EXPECT_EQ(window.controlRect(IdOk), QRect(0, 247, 494, 21));
}

// Answers every control-colour request with one grey.
class GreyFieldsWindow : public Window {
 protected:
  std::optional<Colour> onControlColour(int) override { return rgb(190, 190, 190); }
};

// A second start of the program asks, from the listener's thread, for the main window to come back.
TEST(Window, AMinimisedMainWindowComesBackWhenAskedFromAnyThread) {
  RecordingWindow window;
  window.create(listLikeDialog());
  MainWindowHandle = &window;
  window.showMinimized();
  ASSERT_TRUE(test::waitFor([&] { return window.isMinimized(); }));
  std::thread(showMainWindow).join();
  EXPECT_TRUE(test::waitFor([&] { return window.isVisible() && !window.isMinimized(); }));
  MainWindowHandle = nullptr;
  std::thread(showMainWindow).join();  // no main window: nothing to do
  QApplication::processEvents();
}

TEST(Window, TheControlColourHookPaintsFieldsButNotPushButtons) {
  GreyFieldsWindow window;
  window.create(listLikeDialog());
  const QColor grey(190, 190, 190);
  EXPECT_EQ(window.control(1006)->palette().color(QPalette::Base), grey);
  EXPECT_EQ(window.control(1003)->palette().color(QPalette::Window), grey);
  EXPECT_TRUE(window.control(1003)->autoFillBackground());
  EXPECT_NE(window.control(IdOk)->palette().color(QPalette::Button), grey);
  const QImage edit = window.control(1006)->grab().toImage();
  EXPECT_EQ(edit.pixelColor(edit.width() / 2, edit.height() - 4), grey);
}

TEST(Window, EnterPressesTheFocusedPushButtonOrTheDefaultAndEscapeCancels) {
  RecordingWindow window;
  window.create(listLikeDialog());
  window.show();
  window.control(1006)->setFocus();
  test::sendKey(&window, Qt::Key_Return);
  test::sendKey(&window, Qt::Key_Escape);
  window.control(7)->setFocus();
  test::sendKey(&window, Qt::Key_Enter);
  EXPECT_EQ(window.commands, (std::vector<std::pair<int, int>>{
                                 {IdOk, Notify::Clicked}, {IdCancel, Notify::Clicked}, {7, Notify::Clicked}}));

  // A push button of a class of its own draws itself: Enter goes to the default button instead.
  RecordingWindow skinned;
  skinned.bindControl(7, [](const ControlTemplate&, QWidget* parent) { return new QPushButton(parent); });
  skinned.create(listLikeDialog());
  skinned.show();
  skinned.control(7)->setFocus();
  test::sendKey(&skinned, Qt::Key_Return);
  EXPECT_EQ(skinned.commands, (std::vector<std::pair<int, int>>{{IdOk, Notify::Clicked}}));
}

TEST(Window, NumberedTimersReachTheirHandlerUntilStopped) {
  RecordingWindow window;
  std::vector<int> ticks;
  window.timerHandler = [&](int id) {
    ticks.push_back(id);
    if (id == 3) window.stopTimer(3);
  };
  window.setTimer(3, 1);
  window.setTimer(1980, 2);
  ASSERT_TRUE(test::waitFor([&] { return std::count(ticks.begin(), ticks.end(), 1980) >= 3; }));
  EXPECT_EQ(std::count(ticks.begin(), ticks.end(), 3), 1);
  EXPECT_FALSE(window.timerRunning(3));
  EXPECT_TRUE(window.timerRunning(1980));
  window.stopTimer(1980);
  EXPECT_FALSE(window.timerRunning(1980));
}

TEST(Window, TimersRunNoFasterThanEveryTenMilliseconds) {
  RecordingWindow window;
  int ticks = 0;
  window.timerHandler = [&](int) { ++ticks; };
  QElapsedTimer clock;
  clock.start();
  window.setTimer(1, 1);
  ASSERT_TRUE(test::waitFor([&] { return ticks >= 5; }));
  window.stopTimer(1);
  // A late event loop only lowers the count, so this bound holds on a busy machine too.
  EXPECT_LE(ticks, clock.elapsed() / 10 + 1);
}

TEST(Window, MessagesFromAWorkerAreHandledOnTheUiThread) {
  RecordingWindow window;
  std::vector<QThread*> handledOn;
  window.answer = [&](uint32_t message, intptr_t wParam, intptr_t) -> intptr_t {
    handledOn.push_back(QThread::currentThread());
    return message == 1524 ? wParam * 2 : 0;
  };
  std::atomic<intptr_t> answered{0};
  std::atomic<bool> done{false};
  std::thread worker([&] {
    postMessage(&window, 1500);
    postMessage(&window, 1501);
    answered = sendMessage(&window, 1524, 21);
    done = true;
  });
  ASSERT_TRUE(test::waitFor([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(answered.load(), 42);
  EXPECT_EQ(window.messages, (std::vector<uint32_t>{1500, 1501, 1524}));
  for (QThread* thread : handledOn) EXPECT_EQ(thread, QApplication::instance()->thread());
  // On the UI thread a sent message is handled before sendMessage returns, a posted one later.
  postMessage(&window, 1600);
  EXPECT_EQ(sendMessage(&window, 1524, 5), 10);
  EXPECT_EQ(window.messages.back(), 1524u);
  ASSERT_TRUE(test::waitFor([&] { return window.messages.back() == 1600; }));
}

TEST(Window, TheCaptionDragsTheWindowAndTheClientAreaGetsTheMouse) {
  class FaceWindow : public RecordingWindow {
   public:
    std::vector<QPoint> presses;

   protected:
    HitTest hitTest(QPoint client) const override {
      return QRect(7, 23, 384, 348).contains(client) ? HitTest::Client : HitTest::Caption;
    }
    void onLeftButtonDown(QPoint client) override { presses.push_back(client); }
  };
  DialogTemplate face;
  face.width = 266;
  face.height = 217;
  FaceWindow window;
  window.create(face);
  window.move(100, 100);
  window.show();
  test::sendMouse(&window, QEvent::MouseButtonPress, {3, 3});
  test::sendMouse(&window, QEvent::MouseMove, {33, 23}, Qt::NoButton);
  test::sendMouse(&window, QEvent::MouseButtonRelease, {33, 23}, Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(window.pos(), QPoint(130, 120));
  test::sendMouse(&window, QEvent::MouseButtonPress, {50, 50});
  test::sendMouse(&window, QEvent::MouseMove, {90, 90}, Qt::NoButton);
  test::sendMouse(&window, QEvent::MouseButtonRelease, {90, 90}, Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(window.pos(), QPoint(130, 120));
  EXPECT_EQ(window.presses, std::vector<QPoint>{QPoint(50, 50)});
}

TEST(Window, ShowCommandsAndPlacementWorkFromAnyThread) {
  RecordingWindow window;
  window.create(listLikeDialog());
  std::thread worker([&] {
    window.showWindow(ShowCommand::Show);
    window.moveWindow(QRect(40, 50, 300, 200));
  });
  worker.join();
  ASSERT_TRUE(test::waitFor([&] { return window.isVisible() && window.windowRect() == QRect(40, 50, 300, 200); }));
  EXPECT_EQ(window.clientRect(), QRect(0, 0, 298, 198));

  window.setTopmost(true);
  EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(window.isVisible());
  window.centerOnDesktop();
  const QRect desktop = window.screen()->geometry();
  EXPECT_EQ(window.windowRect().center(), desktop.center());
  window.showWindow(ShowCommand::Minimize);
  EXPECT_TRUE(window.isMinimized());
  window.showWindow(ShowCommand::ShowNormal);
  EXPECT_FALSE(window.isMinimized());
  window.showWindow(ShowCommand::Hide);
  EXPECT_FALSE(window.isVisible());
  window.setWindowText("Quillix Dodar v4.2");
  EXPECT_EQ(window.windowText(), "Quillix Dodar v4.2");
}

std::vector<QMessageBox*> shownBoxes() {
  std::vector<QMessageBox*> boxes;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* box = qobject_cast<QMessageBox*>(widget); box != nullptr && box->isVisible()) boxes.push_back(box);
  }
  return boxes;
}

QMessageBox* shownBox(const QString& text) {
  for (QMessageBox* box : shownBoxes()) {
    if (box->text() == text) return box;
  }
  return nullptr;
}

TEST(MessageBox, WorkersBoxesBlockNeitherTheWindowsNorEachOther) {
  installMessageBoxHook();
  RecordingWindow window;
  window.create(listLikeDialog());
  window.show();
  std::atomic<int> returned{0};
  auto showFromWorker = [&](const char* text, int bit) {
    return std::thread([&returned, text, bit] {
      sys::uiHooks().showMessageBox(text);
      returned |= bit;
    });
  };
  std::thread first = showFromWorker("Quillix Dodar\n\nError Code: 314\n", 1);
  std::thread second = showFromWorker("second device", 2);
  ASSERT_TRUE(test::waitFor([&] { return shownBoxes().size() == 2; }));
  for (QMessageBox* box : shownBoxes()) EXPECT_EQ(box->thread(), QApplication::instance()->thread());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_TRUE(window.isEnabled());
  window.control<QPushButton>(7)->click();
  EXPECT_EQ(window.commands.back(), (std::pair<int, int>{7, Notify::Clicked}));

  // Each worker waits for its own box only.
  shownBox("second device")->button(QMessageBox::Ok)->click();
  ASSERT_TRUE(test::waitFor([&] { return returned.load() == 2; }));
  second.join();
  QMessageBox* remaining = shownBox("Quillix Dodar\n\nError Code: 314\n");
  ASSERT_NE(remaining, nullptr);
  remaining->button(QMessageBox::Ok)->click();
  ASSERT_TRUE(test::waitFor([&] { return returned.load() == 3; }));
  first.join();
  sys::installHeadlessUiHooks();
}

TEST(Resources, BitmapsAndTheIconLoadByNumber) {
  EXPECT_EQ(loadBitmap(137).size(), QSize(511, 398));
  EXPECT_EQ(loadBitmap(137).format(), QImage::Format_RGB32);
  EXPECT_TRUE(loadBitmap(999).isNull());
  EXPECT_EQ(loadIcon(128).availableSizes().size(), 3);
}

TEST(WindowSystem, X11UnlessAPlatformIsNamed) {
  const QByteArray named = qgetenv("QT_QPA_PLATFORM");
  for (const auto& [before, after] : {std::pair<const char*, const char*>{nullptr, "xcb"},
                                      {"", "xcb"},
                                      {"offscreen", "offscreen"},
                                      {"wayland", "wayland"}}) {
    if (before == nullptr) {
      qunsetenv("QT_QPA_PLATFORM");
    } else {
      qputenv("QT_QPA_PLATFORM", before);
    }
    chooseWindowSystem();
    EXPECT_EQ(qgetenv("QT_QPA_PLATFORM"), after) << (before == nullptr ? "unset" : before);
  }
  qputenv("QT_QPA_PLATFORM", named);
}

}  // namespace
}  // namespace quillix::ui
