#include "ui/skin/button_logic.h"

#include <gtest/gtest.h>

#include <vector>

namespace quillix {
namespace {

struct FadeRun {
  int ticks = 0;
  std::vector<int32_t> alphas;
};

FadeRun runFade(int32_t from, FadeState direction, int32_t step) {
  FadeRun run;
  FadeProgress progress{from, direction, false};
  while (!progress.finished && run.ticks < 100) {
    progress = fadeTick(progress.alpha, progress.state, step);
    run.alphas.push_back(progress.alpha);
    ++run.ticks;
  }
  EXPECT_EQ(progress.state, FadeState::Idle);
  return run;
}

TEST(ButtonFade, FadesTakeTheirNumberOfTicksEachWay) {
  const FadeRun in20 = runFade(0, FadeState::FadingIn, 20);
  EXPECT_EQ(in20.ticks, 12);
  EXPECT_EQ(in20.alphas, (std::vector<int32_t>{20, 40, 60, 80, 100, 120, 140, 160, 180, 200, 220, 255}));
  const FadeRun out20 = runFade(255, FadeState::FadingOut, 20);
  EXPECT_EQ(out20.ticks, 12);
  EXPECT_EQ(out20.alphas, (std::vector<int32_t>{235, 215, 195, 175, 155, 135, 115, 95, 75, 55, 35, 0}));
  EXPECT_EQ(runFade(0, FadeState::FadingIn, 30).ticks, 8);
  EXPECT_EQ(runFade(255, FadeState::FadingOut, 30).ticks, 8);
  EXPECT_EQ(runFade(0, FadeState::FadingIn, 30).alphas.back(), 255);
}

TEST(ButtonFade, ANewFadeStartsFromTheCurrentAlphaAndIdleKeepsIt) {
  EXPECT_EQ(runFade(120, FadeState::FadingOut, 30).alphas, (std::vector<int32_t>{90, 60, 30, 0}));
  const FadeProgress idle = fadeTick(77, FadeState::Idle, 30);
  EXPECT_EQ(idle.alpha, 77);
  EXPECT_FALSE(idle.finished);
}

TEST(ButtonLogic, ModeComesFromTheButtonStyle) {
  EXPECT_EQ(buttonModeFromStyle(0x0), ButtonMode::Push);
  EXPECT_EQ(buttonModeFromStyle(0x1), ButtonMode::Push);
  EXPECT_EQ(buttonModeFromStyle(0x3), ButtonMode::CheckBox);
  EXPECT_EQ(buttonModeFromStyle(0x00010003), ButtonMode::CheckBox);
  EXPECT_EQ(buttonModeFromStyle(0x9), ButtonMode::Radio);
  EXPECT_EQ(buttonModeFromStyle(0x2), ButtonMode::Push);  // a check box that does not check itself
  EXPECT_EQ(buttonModeFromStyle(0xB), ButtonMode::CheckBox);
}

TEST(ButtonLogic, AFocusInsetWithBit15SetCountsAsNone) {
  EXPECT_EQ(effectiveFocusInset(3), 3);
  EXPECT_EQ(effectiveFocusInset(static_cast<int16_t>(0x8003)), 0);
  EXPECT_EQ(effectiveFocusInset(-1), 0);
}

}  // namespace
}  // namespace quillix
