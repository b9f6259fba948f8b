#include "ui/skin/skin_button.h"

#include <gtest/gtest.h>

#include "platform/ui/resources.h"
#include "tests/ui/qt_support.h"

namespace quillix {
namespace {

using test::RecordingWindow;
using test::sendMouse;
namespace Style = ui::WindowStyle;

// A window whose controls are all skinned buttons, in template order.
struct ButtonWindow {
  RecordingWindow window;

  explicit ButtonWindow(const std::vector<ui::ControlTemplate>& buttons) {
    ui::DialogTemplate dialog;
    dialog.width = 200;
    dialog.height = 100;
    dialog.controls = buttons;
    for (const ui::ControlTemplate& button : buttons) {
      window.bindControl(button.id, [](const ui::ControlTemplate& control, QWidget* parent) {
        return new SkinButton(control, parent);
      });
    }
    window.create(dialog);
    window.show();
  }

  SkinButton* button(int id) { return window.control<SkinButton>(id); }
  int clicks(int id) const {
    return static_cast<int>(
        std::count(window.commands.begin(), window.commands.end(), std::pair<int, int>{id, ui::Notify::Clicked}));
  }
};

ui::ControlTemplate buttonAt(int id, int x, uint32_t style) {
  return {id, ui::ControlKind::Button, {x, 10, 30, 14}, "", Style::Visible | style};
}

TEST(SkinButton, PressingAndDraggingOffAndBackClicksOnlyWhenReleasedOverIt) {
  ButtonWindow dialog({buttonAt(1011, 10, 0)});
  SkinButton* button = dialog.button(1011);
  const QPoint inside(10, 10);
  const QPoint outside(200, 10);

  sendMouse(button, QEvent::MouseButtonPress, inside);
  EXPECT_TRUE(button->isPushed());
  sendMouse(button, QEvent::MouseMove, outside);
  EXPECT_FALSE(button->isPushed());
  sendMouse(button, QEvent::MouseMove, inside);
  EXPECT_TRUE(button->isPushed());
  sendMouse(button, QEvent::MouseMove, outside);
  sendMouse(button, QEvent::MouseButtonRelease, outside, Qt::LeftButton, Qt::NoButton);
  EXPECT_FALSE(button->isPushed());
  EXPECT_EQ(dialog.clicks(1011), 0);

  sendMouse(button, QEvent::MouseButtonPress, inside);
  sendMouse(button, QEvent::MouseMove, outside);
  sendMouse(button, QEvent::MouseMove, inside);
  sendMouse(button, QEvent::MouseButtonRelease, inside, Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(dialog.clicks(1011), 1);

  // A double click counts as a second press.
  sendMouse(button, QEvent::MouseButtonDblClick, inside);
  sendMouse(button, QEvent::MouseButtonRelease, inside, Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(dialog.clicks(1011), 2);
}

TEST(SkinButton, CheckStateFollowsTheButtonsMode) {
  ButtonWindow dialog({buttonAt(1, 10, 0), buttonAt(1003, 50, ui::ButtonStyle::AutoCheckBox)});
  SkinButton* push = dialog.button(1);
  SkinButton* check = dialog.button(1003);
  EXPECT_EQ(push->mode(), ButtonMode::Push);
  EXPECT_EQ(check->mode(), ButtonMode::CheckBox);
  push->setCheck(true);
  EXPECT_FALSE(push->check());

  sendMouse(check, QEvent::MouseButtonPress, {5, 5});
  sendMouse(check, QEvent::MouseButtonRelease, {5, 5}, Qt::LeftButton, Qt::NoButton);
  EXPECT_TRUE(check->check());
  test::sendKey(check, Qt::Key_Space, " ");
  EXPECT_FALSE(check->check());
  EXPECT_EQ(dialog.clicks(1003), 2);
  // Released away from it, the press neither toggles nor clicks.
  sendMouse(check, QEvent::MouseButtonPress, {5, 5});
  sendMouse(check, QEvent::MouseButtonRelease, {300, 5}, Qt::LeftButton, Qt::NoButton);
  EXPECT_FALSE(check->check());
  EXPECT_EQ(dialog.clicks(1003), 2);
}

TEST(SkinButton, ItsWindowsControlCallsReachItsCheckAndText) {
  ButtonWindow dialog({buttonAt(1, 10, 0), buttonAt(1003, 50, ui::ButtonStyle::AutoCheckBox)});
  ui::Window& window = dialog.window;
  window.checkButton(1003, true);
  EXPECT_TRUE(window.isButtonChecked(1003));
  EXPECT_TRUE(dialog.button(1003)->check());
  window.checkButton(1003, false);
  EXPECT_FALSE(window.isButtonChecked(1003));
  window.checkButton(1, true);
  EXPECT_FALSE(window.isButtonChecked(1));

  const QImage blank = dialog.button(1)->grab().toImage();
  window.setControlText(1, "Download");
  EXPECT_EQ(window.controlText(1), "Download");
  EXPECT_NE(dialog.button(1)->grab().toImage(), blank);
}

TEST(SkinButton, CheckingARadioButtonClearsTheOthersOfItsGroupOnly) {
  const uint32_t radio = ui::ButtonStyle::AutoRadioButton;
  ButtonWindow dialog({buttonAt(11, 0, radio | Style::Group), buttonAt(12, 40, radio), buttonAt(13, 80, radio),
                       buttonAt(21, 120, radio | Style::Group), buttonAt(22, 160, radio)});
  dialog.button(11)->setCheck(true);
  dialog.button(21)->setCheck(true);
  QApplication::processEvents();
  dialog.button(13)->setCheck(true);
  ASSERT_TRUE(test::waitFor([&] { return !dialog.button(11)->check(); }));
  EXPECT_TRUE(dialog.button(13)->check());
  EXPECT_TRUE(dialog.button(21)->check());

  sendMouse(dialog.button(12), QEvent::MouseButtonPress, {5, 5});
  sendMouse(dialog.button(12), QEvent::MouseButtonRelease, {5, 5}, Qt::LeftButton, Qt::NoButton);
  ASSERT_TRUE(test::waitFor([&] { return !dialog.button(13)->check(); }));
  EXPECT_TRUE(dialog.button(12)->check());
  EXPECT_FALSE(dialog.button(11)->check());
  EXPECT_TRUE(dialog.button(21)->check());
}

TEST(SkinButton, DrawModesPlaceTheImageAndTheStateChoosesIt) {
  ButtonWindow dialog({buttonAt(1011, 10, ui::ButtonStyle::AutoCheckBox)});
  SkinButton* button = dialog.button(1011);  // 45 × 25 pixels, wider than the 30 × 36 images
  const QImage normal = ui::loadBitmap(146);
  const QImage pressed = ui::loadBitmap(145);

  button->setBitmaps(146, 145, 0, 0, 0, 0, static_cast<int16_t>(DrawMode::Copy), 0, 0);
  QImage shown = button->grab().toImage();
  EXPECT_EQ(shown.pixel(3, 4), normal.pixel(3, 4));
  EXPECT_EQ(shown.pixel(15, 18), normal.pixel(15, 18));

  button->setBitmaps(146, 145, 0, 0, 0, 0, static_cast<int16_t>(DrawMode::Tile), 0, 0);
  shown = button->grab().toImage();
  EXPECT_EQ(shown.pixel(33, 4), normal.pixel(3, 4));

  button->setCheck(true);  // a checked button shows its pressed image
  shown = button->grab().toImage();
  EXPECT_EQ(shown.pixel(33, 4), pressed.pixel(3, 4));
  EXPECT_EQ(shown.pixel(15, 18), pressed.pixel(15, 18));

  button->setCheck(false);
  button->setEnabled(false);  // without a disabled image the normal one serves
  shown = button->grab().toImage();
  EXPECT_EQ(shown.pixel(15, 18), normal.pixel(15, 18));
  EXPECT_FALSE(button->fadeTimerActive());
}

// A button at rest has nothing to fade: its timer runs from the mouse's arrival or departure
// until that fade completes, and no repaint in between starts it.
TEST(SkinButton, TheFadeTimerRunsOnlyWhileAFadeIsUnderWay) {
  ButtonWindow dialog({buttonAt(1012, 10, 0)});
  SkinButton* button = dialog.button(1012);
  button->setBitmaps(148, 147, 147, 0, 0, 0, static_cast<int16_t>(DrawMode::Fade), 0, 0);
  button->setFade(148, 147, 30);
  button->grab();
  EXPECT_FALSE(button->fadeTimerActive());
  EXPECT_EQ(button->alpha(), 0);

  sendMouse(button, QEvent::MouseMove, {5, 5}, Qt::NoButton, Qt::NoButton);
  EXPECT_EQ(button->fadeState(), FadeState::FadingIn);
  EXPECT_TRUE(button->fadeTimerActive());
  button->grab();  // a repaint in the middle of a fade keeps it going
  ASSERT_TRUE(test::waitFor([&] { return !button->fadeTimerActive(); }));
  EXPECT_EQ(button->alpha(), 255);
  EXPECT_EQ(button->fadeState(), FadeState::Idle);

  // Faded in, the minus symbol in the middle shows in the highlight image's light green.
  const QPoint middle(button->width() / 2, button->height() / 2);
  const QRgb highlighted = button->grab().toImage().pixel(middle);
  EXPECT_LT(qRed(highlighted), 190);
  EXPECT_GT(qGreen(highlighted), 220);
  EXPECT_FALSE(button->fadeTimerActive());

  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(button, &leave);
  EXPECT_TRUE(button->fadeTimerActive());
  ASSERT_TRUE(test::waitFor([&] { return button->alpha() == 0 && !button->fadeTimerActive(); }));
  const QRgb normal = button->grab().toImage().pixel(middle);
  EXPECT_GT(qRed(normal), 240);
  EXPECT_GT(qBlue(normal), 240);
}

// A fade asked for before the button was first drawn starts with that drawing.
TEST(SkinButton, AFadeAskedForBeforeTheFirstPaintStartsWithIt) {
  ButtonWindow dialog({buttonAt(1012, 10, 0)});
  SkinButton* button = dialog.button(1012);
  button->setFade(148, 147, 30);
  sendMouse(button, QEvent::MouseMove, {5, 5}, Qt::NoButton, Qt::NoButton);
  EXPECT_FALSE(button->fadeTimerActive());  // not drawn fading yet: nothing to cross-fade on
  button->setBitmaps(148, 147, 147, 0, 0, 0, static_cast<int16_t>(DrawMode::Fade), 0, 0);
  button->grab();
  ASSERT_TRUE(test::waitFor([&] { return button->alpha() == 255 && !button->fadeTimerActive(); }));
}

}  // namespace
}  // namespace quillix
