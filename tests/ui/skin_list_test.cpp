#include <gtest/gtest.h>

#include <QHeaderView>
#include <QHelpEvent>
#include <QPushButton>
#include <QTextDocument>
#include <QToolTip>
#include <algorithm>
#include <thread>

#include "platform/ui/image_list.h"
#include "platform/ui/qt_text.h"
#include "platform/ui/system_colours.h"
#include "tests/ui/qt_support.h"
#include "ui/skin/skin_edit.h"
#include "ui/skin/skin_list_ctrl.h"

namespace quillix {
namespace {

using test::RecordingWindow;
using ui::rgb;

const QRgb BarRed = qRgb(255, 0, 0);
const QRgb BarText = qRgb(255, 255, 255);
const QRgb EvenBack = qRgb(180, 180, 180);
const QRgb OddBack = qRgb(200, 200, 200);
const QRgb Ink = qRgb(40, 10, 40);

// A window holding a two-column list, answering its cell requests through `fill`.
struct ListWindow {
  RecordingWindow window;
  SkinListCtrl* list = nullptr;
  std::function<void(CellInfo&)> fill;
  std::vector<FocusColumnChange> focusRequests;
  std::vector<LabelEdit> endedEdits;

  explicit ListWindow(int rows) {
    ui::DialogTemplate dialog;
    dialog.width = 329;
    dialog.height = 153;
    dialog.style = ui::WindowStyle::Popup | ui::WindowStyle::Border;
    dialog.controls = {
        {1008, ui::ControlKind::ListView, {0, 0, 329, 140}, "", ui::WindowStyle::Visible},
        {ui::IdOk,
         ui::ControlKind::Button,
         {0, 141, 329, 12},
         "Click here for downloaded videos ...",
         ui::WindowStyle::Visible | ui::ButtonStyle::Flat},
    };
    window.bindControl(1008, [](const ui::ControlTemplate&, QWidget* parent) { return new SkinListCtrl(parent); });
    window.answer = [this](uint32_t message, intptr_t, intptr_t record) -> intptr_t {
      if (message == ListMessage::CellInfoRequest && fill) fill(*reinterpret_cast<CellInfo*>(record));
      if (message == ListMessage::FocusColumnChanging) {
        auto* change = reinterpret_cast<FocusColumnChange*>(record);
        focusRequests.push_back(*change);
        if (vetoFocus) change->allow = false;
      }
      return 0;
    };
    window.onNotification = [this](int, int code, void* record) -> intptr_t {
      if (code == ListNotify::EndLabelEdit) endedEdits.push_back(*static_cast<LabelEdit*>(record));
      return 0;
    };
    window.create(dialog);
    window.show();
    list = window.control<SkinListCtrl>(1008);
    list->setExtendedStyle(ListExStyle::FullRowSelect | ListExStyle::SubItemImages);
    list->insertColumn(0, "Video Name", ColumnAlignment::Left, 150);
    list->insertColumn(1, "Status", ColumnAlignment::Center, 290);
    list->setItemCount(rows);
  }

  bool vetoFocus = false;

  int notified(int code) const {
    return static_cast<int>(std::count_if(window.notifications.begin(), window.notifications.end(),
                                          [code](const RecordingWindow::Notification& n) { return n.code == code; }));
  }
};

// The colours the download list gives every cell.
void downloadListColours(CellInfo& info) {
  info.textColour = rgb(40, 10, 40);
  info.selTextColour = rgb(240, 200, 128);
  info.selBackColour = rgb(30, 50, 60);
  info.selBackColourNoFocus = rgb(20, 60, 120);
  info.backColour = info.item % 2 == 0 ? rgb(180, 180, 180) : rgb(200, 200, 200);
}

TEST(SkinListCtrl, RowsBarsAndTwoColouredTextArePaintedFromTheRecords) {
  ListWindow dialog(3);
  dialog.fill = [](CellInfo& info) {
    downloadListColours(info);
    if (info.subItem == 0) info.text = "Video";
    if (info.subItem == 1 && info.item == 0) {
      info.text = std::string(60, 'M');
      info.progressMax = 100;
      info.progressPos = 50;
      info.barEdge = 6;
      info.barColour = rgb(255, 0, 0);
      info.barTextColour = rgb(255, 255, 255);
    }
  };
  const QImage shown = dialog.list->viewport()->grab().toImage();
  const int rowHeight = dialog.list->rowHeight();
  EXPECT_EQ(shown.pixel(145, rowHeight / 2), EvenBack);
  EXPECT_EQ(shown.pixel(145, rowHeight + rowHeight / 2), OddBack);
  EXPECT_EQ(shown.pixel(145, 2 * rowHeight + rowHeight / 2), EvenBack);

  // The bar of row 0 lies 1 pixel inside its cell (2 on the right) and has an etched frame; the
  // fill area lies 2 pixels inside the frame, and half of it is red.
  const QRect cell = dialog.list->cellRect(0, 1);
  const QRect fill(cell.left() + 3, cell.top() + 3, cell.width() - 7, cell.height() - 6);
  const int boundary = fill.left() + fill.width() * 50 / 100;
  int inkLeft = 0;
  int inkRight = 0;
  bool plainRowSeen = false;
  for (int y = fill.top(); y <= fill.bottom(); ++y) {
    bool plainRow = true;
    for (int x = fill.left(); x <= fill.right(); ++x) {
      const QRgb pixel = shown.pixel(x, y);
      if (x < boundary) {
        ASSERT_TRUE(test::isBlendOf(pixel, BarRed, BarText)) << x << "," << y;
        inkLeft += pixel != BarRed ? 1 : 0;
        plainRow = plainRow && pixel == BarRed;
      } else {
        ASSERT_TRUE(test::isBlendOf(pixel, EvenBack, Ink)) << x << "," << y;
        inkRight += pixel != EvenBack ? 1 : 0;
        plainRow = plainRow && pixel == EvenBack;
      }
    }
    plainRowSeen = plainRowSeen || plainRow;
  }
  EXPECT_TRUE(plainRowSeen);  // a row without text shows the fill ending exactly at the boundary
  EXPECT_GT(inkLeft, 20);
  EXPECT_GT(inkRight, 20);
}

// How wide the drawn text of a cell is; 0 when there is none.
int inkWidth(const QImage& image, const QRect& cell, QRgb back) {
  int left = cell.right() + 1;
  int right = cell.left() - 1;
  for (int y = cell.top(); y <= cell.bottom(); ++y) {
    for (int x = cell.left(); x <= cell.right(); ++x) {
      if (image.pixel(x, y) == back) continue;
      left = std::min(left, x);
      right = std::max(right, x);
    }
  }
  return right < left ? 0 : right - left + 1;
}

TEST(SkinListCtrl, AnAmpersandIsDrawnAsItself) {
  ListWindow dialog(4);
  dialog.fill = [](CellInfo& info) {
    info.backColour = rgb(255, 255, 255);
    if (info.subItem == 0) info.text = info.item == 0 ? "W&W" : "WW";
  };
  const QImage shown = dialog.list->viewport()->grab().toImage();
  const int withAmpersand = inkWidth(shown, dialog.list->cellRect(0, 0), qRgb(255, 255, 255));
  const int without = inkWidth(shown, dialog.list->cellRect(1, 0), qRgb(255, 255, 255));
  const int ampersand = dialog.list->fontMetrics().horizontalAdvance('&');
  EXPECT_NEAR(withAmpersand - without, ampersand, 2);
}

TEST(SkinListCtrl, CheckBoxesAndImagesSitAtTheLeftOfTheirCells) {
  ListWindow dialog(3);
  QImage green(16, 16, QImage::Format_RGB32);
  green.fill(qRgb(0, 200, 0));
  ui::ImageList images(QSize(16, 16));
  images.add(green);
  dialog.list->setImageList(&images);
  dialog.fill = [](CellInfo& info) {
    info.backColour = rgb(255, 255, 255);
    if (info.subItem != 0) return;
    info.hasCheck = info.item != 1;
    info.checkState = info.item == 0 ? ui::CheckFrame::Checked : 0;
    info.imageIndex = info.item == 1 ? 0 : -1;
    info.text = "Video";
  };
  const QImage shown = dialog.list->viewport()->grab().toImage();
  const int rowHeight = dialog.list->rowHeight();
  const auto darkPixels = [&](int row) {
    int count = 0;
    for (int y = row * rowHeight + 4; y < (row + 1) * rowHeight - 4; ++y) {
      for (int x = 4; x < rowHeight - 4; ++x) count += qGray(shown.pixel(x, y)) < 80 ? 1 : 0;
    }
    return count;
  };
  EXPECT_GT(darkPixels(0), 4);  // the check mark
  EXPECT_EQ(darkPixels(2), 0);  // an empty box
  EXPECT_EQ(shown.pixel(1 + 8, rowHeight + rowHeight / 2), qRgb(0, 200, 0));
  // The text starts after the box or the image.
  const QRect cell = dialog.list->cellRect(0, 0);
  EXPECT_EQ(inkWidth(shown, QRect(rowHeight + 1, cell.top(), 1, cell.height()), qRgb(255, 255, 255)), 0);
}

// The shown tip's text, its line breaks as '\n'.
QString plainTipText() {
  QTextDocument document;
  document.setHtml(QToolTip::text());
  return document.toPlainText();
}

TEST(SkinListCtrl, ToolTipsShowTheCellsTipWhichLastsUntilReplaced) {
  ListWindow dialog(3);
  dialog.fill = [](CellInfo& info) {
    if (info.item == 0) info.tipText = std::string(100, 'T');
  };
  const auto tipAt = [&](int row) {
    const QPoint point = dialog.list->cellRect(row, 1).center();
    QHelpEvent help(QEvent::ToolTip, point, dialog.list->viewport()->mapToGlobal(point));
    QApplication::sendEvent(dialog.list->viewport(), &help);
    return QToolTip::isVisible() ? plainTipText().toStdString()
                                 : std::string();
  };
  // Cut at the tip length, in lines of 72 characters.
  const std::string cut = std::string(72, 'T') + "\n" + std::string(8, 'T');
  EXPECT_EQ(tipAt(0), cut);
  EXPECT_EQ(tipAt(1), cut);  // the record's tip is not reset between requests
  dialog.list->setToolTipsEnabled(false);
  tipAt(0);
  EXPECT_TRUE(test::waitFor([] { return !QToolTip::isVisible(); }));  // tips fade out in a moment
}

// A reason of a server, a path or libcurl may be long and hold markup: the tip shows it as written,
// in lines of a readable width however long its words are.
TEST(SkinListCtrl, ALongTipWrapsAtAReadableWidthAndShowsMarkupAsText) {
  ListWindow dialog(1);
  dialog.list->setToolTipLength(512);
  const std::string url = "http://cdn.example/" + std::string(150, 'v') + ".mp4";
  const std::string reason = "The server refused the download (403 Forbidden).\n<b>the server</b> answered 403 for " + url +
                             " and " + std::string(30, 'x') + " more words of detail that go on and on";
  dialog.fill = [&](CellInfo& info) { info.tipText = reason; };
  const QPoint point = dialog.list->cellRect(0, 1).center();
  QHelpEvent help(QEvent::ToolTip, point, dialog.list->viewport()->mapToGlobal(point));
  QApplication::sendEvent(dialog.list->viewport(), &help);
  ASSERT_TRUE(QToolTip::isVisible());
  const QString shown = plainTipText();
  EXPECT_TRUE(shown.startsWith("The server refused the download (403 Forbidden).\n<b>the server</b> answered"))
      << shown.toStdString();
  const QFontMetrics metrics(QToolTip::font());
  int widest = 0;
  for (const QString& line : shown.split('\n')) widest = std::max(widest, metrics.horizontalAdvance(line));
  EXPECT_GT(metrics.horizontalAdvance(ui::toQString(reason)), 1200);
  EXPECT_LT(widest, 600);
  QToolTip::hideText();
}

TEST(SkinListCtrl, TheEmptyListShowsItsText) {
  ListWindow dialog(0);
  const QRgb window = ui::toQColor(ui::systemColour(ui::SystemColour::Window)).rgb();
  EXPECT_EQ(inkWidth(dialog.list->viewport()->grab().toImage(), QRect(0, 0, 400, 40), window), 0);
  dialog.list->setEmptyText("No downloads yet");
  const QImage shown = dialog.list->viewport()->grab().toImage();
  EXPECT_GT(inkWidth(shown, QRect(0, 10, shown.width(), 16), window), 40);
}

TEST(SkinListCtrl, LeftAndRightMoveTheFocusColumnWithTheParentsConsent) {
  ListWindow dialog(3);
  dialog.list->selectRow(1);
  dialog.list->setFocusColumn(1);
  ASSERT_EQ(dialog.list->focusColumn(), 1);
  dialog.focusRequests.clear();

  test::sendKey(dialog.list, Qt::Key_Right);
  EXPECT_TRUE(dialog.focusRequests.empty());
  dialog.vetoFocus = true;
  test::sendKey(dialog.list, Qt::Key_Left);
  ASSERT_EQ(dialog.focusRequests.size(), 1u);
  EXPECT_EQ(dialog.focusRequests[0].current, 1);
  EXPECT_EQ(dialog.focusRequests[0].proposed, 0);
  EXPECT_EQ(dialog.list->focusColumn(), 1);
  dialog.vetoFocus = false;
  test::sendKey(dialog.list, Qt::Key_Left);
  EXPECT_EQ(dialog.list->focusColumn(), 0);
}

TEST(SkinListCtrl, EnterStaysWithTheListAndTypingSearches) {
  const std::vector<std::string> names = {"alpha", "Bravo", "Banana", "charlie", "delta", "echo", "foxtrot", "golf"};
  ListWindow dialog(8);
  dialog.fill = [&](CellInfo& info) { info.text = names[static_cast<size_t>(info.item)]; };
  dialog.list->setEditOnEnter(false);
  dialog.list->selectRow(5);
  test::sendKey(dialog.list, Qt::Key_Return);
  EXPECT_TRUE(dialog.window.commands.empty());
  EXPECT_EQ(dialog.notified(ListNotify::Return), 1);

  for (const char* letter : {"b", "a", "n"}) test::sendKey(dialog.list, 0, letter);
  EXPECT_EQ(dialog.list->selectedRow(), 2);
  dialog.list->setFindColumn(-2);
  EXPECT_EQ(dialog.list->findItem(0, "golf"), std::nullopt);
}

TEST(SkinListCtrl, ClicksReportTheCellAndHeaderRightClicksTheColumn) {
  ListWindow dialog(3);
  const QRect cell = dialog.list->cellRect(1, 1);
  test::sendMouse(dialog.list->viewport(), QEvent::MouseButtonPress, cell.center());
  test::sendMouse(dialog.list->viewport(), QEvent::MouseButtonRelease, cell.center(), Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(dialog.list->selectedRow(), 1);
  EXPECT_EQ(dialog.list->focusColumn(), 1);
  EXPECT_EQ(std::count(dialog.window.messages.begin(), dialog.window.messages.end(), ListMessage::CellClicked), 1);
  EXPECT_EQ(dialog.notified(ListNotify::Click), 1);

  dialog.window.answer = [](uint32_t message, intptr_t, intptr_t record) -> intptr_t {
    if (message == ListMessage::HeaderRightClick) {
      EXPECT_EQ(reinterpret_cast<HeaderRightClickInfo*>(record)->column, 1);
    }
    return 0;
  };
  auto* header = dialog.list->findChild<QHeaderView*>();
  test::sendMouse(header->viewport(), QEvent::MouseButtonPress, {200, 5}, Qt::RightButton, Qt::RightButton);
  EXPECT_EQ(dialog.window.messages.back(), ListMessage::HeaderRightClick);
}

TEST(SkinListCtrl, RedrawCellsRepaintsOneColumnOfTheRowsOnScreen) {
  ListWindow dialog(40);
  std::vector<std::pair<int, int>> requested;
  dialog.fill = [&](CellInfo& info) { requested.emplace_back(info.item, info.subItem); };
  ASSERT_TRUE(test::waitFor([&] { return !requested.empty(); }));  // the first paint
  test::waitFor([] { return false; }, 30);
  const int lastOnScreen = dialog.list->topIndex() + dialog.list->countPerPage();

  requested.clear();
  dialog.list->redrawCells(lastOnScreen + 1, 39, 1, CellArea::Text, false);
  dialog.list->redrawCells(0, 5, 7, CellArea::Text, false);
  test::waitFor([] { return false; }, 30);
  EXPECT_TRUE(requested.empty());

  dialog.list->redrawCells(0, 39, 1, CellArea::Text, false);
  ASSERT_TRUE(test::waitFor([&] { return requested.size() > 2; }));
  test::waitFor([] { return false; }, 30);
  int highest = 0;
  for (const auto& [row, column] : requested) {
    EXPECT_EQ(column, 1);
    highest = std::max(highest, row);
  }
  EXPECT_EQ(highest, lastOnScreen);
}

TEST(SkinListCtrl, RowCountAndRedrawsMayComeFromAWorker) {
  ListWindow dialog(0);
  std::thread worker([&] {
    dialog.list->setItemCount(3);
    dialog.list->redrawItems(dialog.list->topIndex(), dialog.list->topIndex() + dialog.list->countPerPage());
  });
  worker.join();
  ASSERT_TRUE(test::waitFor([&] { return dialog.list->itemCount() == 3; }));
  EXPECT_EQ(dialog.list->topIndex(), 0);
  EXPECT_EQ(dialog.list->countPerPage(), dialog.list->viewport()->height() / dialog.list->rowHeight());
}

enum class EditEnd { Escape, Enter, FocusLoss };

TEST(SkinEdit, EveryWayOfEndingAnEditReportsItExactlyOnce) {
  struct Case {
    EditEnd end;
    bool hasText;
    int endKey;
  };
  for (const Case& c :
       {Case{EditEnd::Escape, false, 27}, Case{EditEnd::Enter, true, 13}, Case{EditEnd::FocusLoss, true, 0}}) {
    ListWindow dialog(3);
    dialog.fill = [](CellInfo& info) {
      info.text = "Video " + std::to_string(info.item);
      info.editable = info.subItem == 0;
    };
    dialog.window.activateWindow();
    ASSERT_TRUE(test::waitFor([&] { return dialog.window.isActiveWindow(); }));
    EXPECT_FALSE(dialog.list->beginEdit(1, 1));  // not editable
    ASSERT_TRUE(dialog.list->beginEdit(1, 0));
    SkinEdit* editor = dialog.list->editor();
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(test::waitFor([&] { return editor->hasFocus(); }));
    EXPECT_EQ(editor->selectedText(), "Video 1");
    editor->setText("Renamed");
    switch (c.end) {
      case EditEnd::Escape:
        test::sendKey(editor, Qt::Key_Escape);
        break;
      case EditEnd::Enter:
        test::sendKey(editor, Qt::Key_Return);
        break;
      case EditEnd::FocusLoss:
        dialog.window.control(ui::IdOk)->setFocus();
        break;
    }
    ASSERT_TRUE(test::waitFor([&] { return !dialog.endedEdits.empty(); }));
    QApplication::processEvents();
    ASSERT_EQ(dialog.endedEdits.size(), 1u);
    EXPECT_EQ(dialog.endedEdits[0].row, 1);
    EXPECT_EQ(dialog.endedEdits[0].hasText, c.hasText);
    EXPECT_EQ(dialog.endedEdits[0].text, c.hasText ? "Renamed" : "");
    EXPECT_EQ(dialog.list->lastEditKey(), c.endKey);
    EXPECT_EQ(dialog.list->editor(), nullptr);
    EXPECT_TRUE(dialog.window.commands.empty());  // Enter and Escape never reached the window
  }
}

TEST(SkinEdit, WithoutCommitOnFocusLossTheParentIsToldInstead) {
  ListWindow dialog(2);
  dialog.fill = [](CellInfo& info) { info.editable = true; };
  dialog.list->setCommitOnFocusLoss(false);
  dialog.window.activateWindow();
  ASSERT_TRUE(test::waitFor([&] { return dialog.window.isActiveWindow(); }));
  ASSERT_TRUE(dialog.list->beginEdit(0, 1));
  ASSERT_TRUE(test::waitFor([&] { return dialog.list->editor()->hasFocus(); }));
  dialog.window.control(ui::IdOk)->setFocus();
  ASSERT_TRUE(test::waitFor(
      [&] { return !dialog.window.messages.empty() && dialog.window.messages.back() == ListMessage::EditFocusLost; }));
  EXPECT_NE(dialog.list->editor(), nullptr);
  EXPECT_TRUE(dialog.endedEdits.empty());
}

}  // namespace
}  // namespace quillix
