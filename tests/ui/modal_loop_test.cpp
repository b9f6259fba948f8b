// A posted quit ends every modal loop for the rest of the process, so this test has a program
// of its own.
#include <gtest/gtest.h>

#include <QTimer>

#include "tests/ui/qt_support.h"

namespace quillix::ui {
namespace {

using test::RecordingWindow;

TEST(Window, ModalLoopsNestAndEndDialogOrAQuitEndsThem) {
  DialogTemplate small;
  small.width = 60;
  small.height = 20;
  RecordingWindow outer;
  RecordingWindow* inner = new RecordingWindow(&outer);
  RecordingWindow* companion = new RecordingWindow(&outer);  // modeless, owned by outer
  companion->create(small);
  companion->show();
  std::vector<std::string> trace;
  int innerResult = 0;
  outer.timerHandler = [&](int) {
    outer.stopTimer(1);
    inner->timerHandler = [&](int) {
      inner->stopTimer(1);
      EXPECT_FALSE(outer.isEnabled());  // the owner of a modal window waits for it
      EXPECT_TRUE(inner->isEnabled());  // but neither the modal window nor the owner's others
      EXPECT_TRUE(companion->isEnabled());
      trace.push_back("inner ends");
      inner->endDialog(5);
    };
    inner->setTimer(1, 1);
    innerResult = inner->runModal(small);
    trace.push_back("inner returned");
    EXPECT_TRUE(outer.isEnabled());
    EXPECT_TRUE(companion->isEnabled());
    // A window destroyed by its owner while its own loop runs is not touched afterwards.
    auto* doomed = new RecordingWindow(&outer);
    QTimer::singleShot(20, &outer, [doomed] { delete doomed; });
    EXPECT_EQ(doomed->runModal(small), -1);
    EXPECT_TRUE(outer.isEnabled());
    trace.push_back("doomed returned");
    RecordingWindow third(&outer);
    third.timerHandler = [&](int) { postQuitMessage(0); };
    third.setTimer(1, 1);
    EXPECT_EQ(third.runModal(small), -1);
    trace.push_back("third returned");
  };
  outer.setTimer(1, 1);
  EXPECT_EQ(outer.runModal(small), -1);
  EXPECT_EQ(innerResult, 5);
  EXPECT_EQ(trace, (std::vector<std::string>{"inner ends", "inner returned", "doomed returned", "third returned"}));
  EXPECT_TRUE(quitPosted());
  EXPECT_EQ(RecordingWindow().runModal(small), -1);
}

}  // namespace
}  // namespace quillix::ui
