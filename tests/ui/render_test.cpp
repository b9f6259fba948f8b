// Renders every bitmap, the skinned windows with their buttons and a download list with progress
// bars into build/ui-render/*.png, so that anyone can look at them, and checks what the artwork
// promises: sizes, the transparent surround, button images that continue the face beneath them,
// and a ripple picture that shows upright.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPainter>
#include <span>

#include "engine/job_table.h"
#include "engine/offer.h"
#include "platform/ui/painter.h"
#include "platform/ui/resources.h"
#include "resources/skin_layout.h"
#include "tests/ui/qt_support.h"
#include "ui/skin/dib_image.h"
#include "ui/windows/download_list_window.h"
#include "ui/windows/options_dialog.h"
#include "ui/skin/skin_button.h"
#include "ui/skin/skin_dialog.h"

namespace quillix {
namespace {

namespace Style = ui::WindowStyle;

QString outputPath(const QString& name) {
  const QDir folder(QStringLiteral(QUILLIX_BIN_DIR "/../ui-render"));
  folder.mkpath(QStringLiteral("."));
  return folder.filePath(name);
}

void save(const QImage& image, const QString& name) { EXPECT_TRUE(image.save(outputPath(name))) << name.toStdString(); }

// A PNG file of 8-bit red, green and blue samples without alpha: 24 bits per pixel.
bool isTrueColour24(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QByteArray head = file.read(26);
  return head.size() == 26 && head.mid(12, 4) == "IHDR" && head[24] == 8 && head[25] == 2;
}

QRect pixels(const ui::UnitRect& units) {
  const ui::UnitRect p = ui::unitsToPixels(units);
  return {p.left, p.top, p.width, p.height};
}

// Moves the mouse onto a fading button and waits until it shows its highlight image.
void hover(SkinButton* button) {
  test::sendMouse(button, QEvent::MouseMove, {2, 2}, Qt::NoButton, Qt::NoButton);
  button->grab();
  ASSERT_TRUE(test::waitFor([&] { return button->alpha() == 255; }));
}

SkinButton* fadingButton(ui::Window& window, const skin::ButtonLayout& layout, int step) {
  auto* button = window.control<SkinButton>(layout.id);
  button->setBitmaps(layout.normalBitmap, layout.highlightBitmap, layout.highlightBitmap, 0, 0, 0,
                     static_cast<int16_t>(DrawMode::Fade), 0, 0);
  button->setFade(layout.normalBitmap, layout.highlightBitmap, step);
  return button;
}

void bindSkinButtons(ui::Window& window, const auto& layouts) {
  for (const skin::ButtonLayout& layout : layouts) {
    window.bindControl(
        layout.id, [](const ui::ControlTemplate& control, QWidget* parent) { return new SkinButton(control, parent); });
  }
}

class MainFace : public SkinDialog {
 protected:
  void onInitDialog() override { applySkin(skin::MainFaceId); }
};

// A visible popup of the skin's size with its skinned buttons.
ui::DialogTemplate popupWithButtons(int id, const ui::UnitRect& size, std::span<const skin::ButtonLayout> buttons) {
  ui::DialogTemplate dialog;
  dialog.id = id;
  dialog.width = size.width;
  dialog.height = size.height;
  dialog.style = Style::Popup | Style::Visible;
  for (const skin::ButtonLayout& button : buttons) {
    dialog.controls.emplace_back(button.id, ui::ControlKind::Button, button.rect, "", Style::Visible);
  }
  return dialog;
}

ui::DialogTemplate mainTemplate() { return popupWithButtons(102, skin::MainWindowSize, skin::MainButtons); }

// Jobs in the states a download goes through.
void putDownloads() {
  struct Row {
    JobState state;
    const char* name;
    int32_t doneBytes;
    int32_t totalBytes;
  };
  const std::array<Row, 6> rows = {{
      {JobState::Downloading, "Sunset over the bay", 1'572'864, 3'145'728},
      {JobState::Downloading, "Rock & Roll live", 3'145'728, 3'615'000},
      {JobState::Converting, "Cooking show", 0, 0},
      {JobState::HttpFailed, "Lecture 4", 0, 0},
      {JobState::Done, "Trailer", 0, 0},
      {JobState::RtmpDownloading, "Concert stream", 831'488, 0},
  }};
  clearTables();
  for (size_t slot = 0; slot < rows.size(); ++slot) {
    DownloadJob& job = JobTable[slot];
    job.displayName = rows[slot].name;
    job.doneBytes = rows[slot].doneBytes;
    job.totalBytes = rows[slot].totalBytes;
    job.handOver(rows[slot].state);
  }
  JobTable[1].retryCount = 3;
  JobTable[1].poorConnection = 1;
}

TEST(Artwork, EveryBitmapHasItsSizeAndIsSavedForViewing) {
  const std::vector<std::pair<int, QSize>> sizes = {
      {130, {384, 348}}, {137, {511, 398}}, {139, {398, 377}}, {141, {281, 19}}, {142, {281, 19}}, {143, {235, 19}},
      {144, {235, 19}},  {145, {30, 36}},   {146, {30, 36}},   {147, {30, 36}},  {148, {30, 36}},  {149, {30, 36}},
      {150, {30, 36}},   {159, {105, 21}},  {160, {105, 21}},  {161, {105, 21}}, {162, {105, 21}},
  };
  for (const auto& [id, size] : sizes) {
    const QImage bitmap = ui::loadBitmap(id);
    EXPECT_EQ(bitmap.size(), size) << id;
    EXPECT_TRUE(isTrueColour24(QStringLiteral(":/bitmaps/%1.png").arg(id))) << id;
    save(bitmap, QStringLiteral("bitmap-%1.png").arg(id));
  }
  for (int id : {137, 139}) {
    const QImage face = ui::loadBitmap(id);
    for (const QPoint corner : {QPoint(0, 0), QPoint(face.width() - 1, 0), QPoint(0, face.height() - 1),
                                QPoint(face.width() - 1, face.height() - 1)}) {
      EXPECT_EQ(face.pixel(corner), qRgb(255, 0, 255)) << id;
    }
    EXPECT_NE(face.pixel(face.width() / 2, face.height() / 2), qRgb(255, 0, 255)) << id;
  }
  const QIcon icon = ui::loadIcon(skin::IconId);
  for (int size : {16, 32, 48}) save(icon.pixmap(size).toImage(), QStringLiteral("icon-128-%1.png").arg(size));
}

TEST(Artwork, ButtonImagesContinueTheFaceBeneathThem) {
  const QImage face = ui::loadBitmap(skin::MainFaceId);
  for (const skin::ButtonLayout& button : skin::MainButtons) {
    const QPoint origin = pixels(button.rect).topLeft();
    for (int id : {button.normalBitmap, button.highlightBitmap}) {
      const QImage image = ui::loadBitmap(id);
      EXPECT_EQ(image.pixel(0, 0), face.pixel(origin)) << id;
      EXPECT_EQ(image.pixel(image.width() - 1, 0), face.pixel(origin + QPoint(image.width() - 1, 0))) << id;
    }
  }
}

TEST(Artwork, TheRipplePictureShowsTheOptionsFaceUpright) {
  DibImage picture;
  picture.createFromPicture(ui::loadBitmap(skin::RipplePictureId), skin::PictureWidth, skin::PictureHeight);
  const QImage shown = picture.toImage();
  const QImage face = ui::loadBitmap(skin::OptionsFaceId)
                          .copy(skin::PictureLeft, skin::PictureTop, skin::PictureWidth, skin::PictureHeight);
  EXPECT_EQ(shown, face);
  save(shown, QStringLiteral("ripple-picture-on-screen.png"));
}

TEST(Artwork, SkinnedWindowsAndTheDownloadListAreRendered) {
  MainFace main;
  bindSkinButtons(main, skin::MainButtons);
  main.create(mainTemplate());
  for (const skin::ButtonLayout& layout : skin::MainButtons) fadingButton(main, layout, 30);
  hover(main.control<SkinButton>(1009));
  hover(main.control<SkinButton>(1011));
  save(main.grab().toImage(), QStringLiteral("main-window.png"));

  OptionsDialog options;
  options.create();
  ASSERT_TRUE(test::waitFor([&] { return !options.timerRunning(OptionsDialog::SetupTimer); }));
  options.show();
  hover(options.control<SkinButton>(ui::IdCancel));
  // While an offer is open: a click and a short stroke of the mouse over the water, then a few
  // frames of the wave.
  OfferOpen = true;
  test::sendMouse(&options, QEvent::MouseButtonPress, options.clientOrigin() + QPoint(127, 285));
  test::waitFor([] { return false; }, 300);
  for (int x = 257; x < 347; x += 6) {
    test::sendMouse(&options, QEvent::MouseMove, options.clientOrigin() + QPoint(x, 300), Qt::NoButton, Qt::NoButton);
  }
  const QImage optionsShot = options.grab().toImage();
  OfferOpen = false;
  EXPECT_NE(optionsShot.copy(skin::PictureLeft, skin::PictureTop, skin::PictureWidth, skin::PictureHeight),
            ui::loadBitmap(skin::OptionsFaceId)
                .copy(skin::PictureLeft, skin::PictureTop, skin::PictureWidth, skin::PictureHeight));
  save(optionsShot, QStringLiteral("options-dialog.png"));

  putDownloads();
  DownloadListWindow list;
  list.create();
  list.list()->setItemCount(6);
  list.list()->selectRow(4);
  const QImage listShot = list.grab().toImage();
  save(listShot, QStringLiteral("download-list.png"));

  // The list window docked 65 pixels below the main window's top, as the program shows it.
  QImage docked = main.grab().toImage();
  {
    QPainter painter(&docked);
    painter.drawImage(QPoint(0, 65), listShot);
  }
  save(docked, QStringLiteral("main-window-with-list.png"));
}

}  // namespace
}  // namespace quillix
