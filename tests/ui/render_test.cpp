// Renders every bitmap, the skinned windows with their buttons and a download list with progress
// bars into build/ui-render/*.png, so that anyone can look at them, and checks what the artwork
// promises: sizes, the transparent surround, button images that continue the face beneath them,
// and a ripple picture that shows upright.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPainter>
#include <span>

#include "platform/ui/painter.h"
#include "platform/ui/resources.h"
#include "resources/skin_layout.h"
#include "tests/ui/qt_support.h"
#include "ui/dib_image.h"
#include "ui/skin_button.h"
#include "ui/skin_dialog.h"
#include "ui/skin_list_ctrl.h"
#include "ui/water_ripple.h"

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

// The options face with its water picture rippled by a few drops.
class OptionsFace : public SkinDialog {
 public:
  DibImage source;
  DibImage target;
  WaterRipple ripple;

 protected:
  void onInitDialog() override {
    applySkin(skin::OptionsFaceId);
    keepClientArea(QRect(skin::PictureLeft, skin::PictureTop, skin::PictureWidth, skin::PictureHeight));
    const QImage picture = ui::loadBitmap(skin::RipplePictureId);
    source.createFromPicture(picture, skin::PictureWidth, skin::PictureHeight);
    target.createFromPicture(picture, skin::PictureWidth, skin::PictureHeight);
    ripple.create(skin::PictureWidth, skin::PictureHeight);
  }
  void onPaint(ui::Painter& painter) override {
    SkinDialog::onPaint(painter);
    target.draw(painter, skin::PictureLeft, skin::PictureTop);
  }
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

ui::DialogTemplate optionsTemplate() {
  ui::DialogTemplate dialog = popupWithButtons(133, skin::OptionsDialogSize, skin::OptionsButtons);
  const std::array<int, 3> checkIds = {1003, 1004, 1005};
  for (size_t i = 0; i < checkIds.size(); ++i) {
    dialog.controls.emplace_back(checkIds[i], ui::ControlKind::Button, skin::OptionsCheckBoxes[i], "",
                                 Style::Visible | ui::ButtonStyle::AutoCheckBox);
  }
  dialog.controls.emplace_back(1006, ui::ControlKind::Edit, skin::OptionsFields[0], "(Use default name)",
                               Style::Visible | ui::EditStyle::AutoHScroll);
  dialog.controls.emplace_back(1007, ui::ControlKind::ComboBox, skin::OptionsFields[1], "", Style::Visible,
                               std::vector<std::string>{"Normal Quality AVI (*.avi)"});
  dialog.controls.emplace_back(1008, ui::ControlKind::ComboBox, skin::OptionsFields[2], "", Style::Visible,
                               std::vector<std::string>{"Default Folder"});
  return dialog;
}

// Rows in the states a download goes through, coloured as the download list colours them.
void downloadRow(CellInfo& info) {
  info.textColour = ui::rgb(40, 10, 40);
  info.selTextColour = ui::rgb(240, 200, 128);
  info.selBackColour = ui::rgb(30, 50, 60);
  info.selBackColourNoFocus = ui::rgb(20, 60, 120);
  info.backColour = info.item % 2 == 0 ? ui::rgb(180, 180, 180) : ui::rgb(200, 200, 200);
  static const std::array<const char*, 6> names = {"Sunset over the bay", "Rock & Roll live", "Cooking show",
                                                   "Lecture 4",           "Trailer",          "Concert stream"};
  if (info.subItem == 0) {
    info.text = names[static_cast<size_t>(info.item) % names.size()];
    return;
  }
  const auto bar = [&](int position, ui::Colour colour) {
    info.progressMax = 100;
    info.progressPos = position;
    info.barEdge = 6;
    info.barColour = colour;
  };
  switch (info.item) {
    case 0:
      info.text = "1536 kb";
      bar(50, ui::rgb(100, 50, 0));
      break;
    case 1:
      info.text = "3072 kb - Redownload due to poor connection: 3/20";
      bar(87, ui::rgb(200 - 174, 87, 0));
      break;
    case 2:
      info.text = "Converting ...";
      break;
    case 3:
      info.text = "Failed (double click to redownload)";
      bar(100, ui::rgb(255, 0, 0));
      break;
    case 4:
      info.text = "Done";
      break;
    default:
      info.text = "Downloading RTMP Stream: 812 kb";
      bar(100, ui::rgb(76, 53, 98));
      break;
  }
}

class DownloadList : public ui::Window {
 public:
  intptr_t onMessage(uint32_t message, intptr_t, intptr_t record) override {
    if (message == ListMessage::CellInfoRequest) downloadRow(*reinterpret_cast<CellInfo*>(record));
    return 0;
  }
};

ui::DialogTemplate listTemplate() {
  ui::DialogTemplate dialog;
  dialog.id = 136;
  dialog.width = 329;
  dialog.height = 153;
  dialog.style = Style::Popup | Style::Border;
  dialog.controls.emplace_back(1008, ui::ControlKind::ListView, ui::UnitRect{0, 0, 329, 140}, "", Style::Visible);
  dialog.controls.emplace_back(ui::IdOk, ui::ControlKind::Button, ui::UnitRect{0, 141, 329, 12},
                               "Click here for downloaded videos ...", Style::Visible | ui::ButtonStyle::Flat);
  return dialog;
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

  OptionsFace options;
  bindSkinButtons(options, skin::OptionsButtons);
  options.create(optionsTemplate());
  for (const skin::ButtonLayout& layout : skin::OptionsButtons) fadingButton(options, layout, 20);
  hover(options.control<SkinButton>(ui::IdCancel));
  options.checkButton(1003, true);
  options.checkButton(1004, true);
  // A click and a short stroke of the mouse over the water, then a few frames of the wave.
  // Rows of the picture count from its bottom, as the mouse handlers turn them: 371 - y.
  options.ripple.drop(120, 371 - 285, 30, 300, options.ripple.page());
  for (int frame = 0; frame < 10; ++frame) options.ripple.step(options.source.pixels32(), options.target.pixels32());
  for (int x = 250; x < 340; x += 6) {
    options.ripple.drop(x, 371 - 300, 5, 50, options.ripple.page());
    options.ripple.step(options.source.pixels32(), options.target.pixels32());
  }
  const QImage optionsShot = options.grab().toImage();
  EXPECT_NE(optionsShot.copy(skin::PictureLeft, skin::PictureTop, skin::PictureWidth, skin::PictureHeight),
            ui::loadBitmap(skin::OptionsFaceId)
                .copy(skin::PictureLeft, skin::PictureTop, skin::PictureWidth, skin::PictureHeight));
  save(optionsShot, QStringLiteral("options-dialog.png"));

  DownloadList list;
  list.bindControl(1008, [](const ui::ControlTemplate&, QWidget* parent) { return new SkinListCtrl(parent); });
  list.create(listTemplate());
  auto* rows = list.control<SkinListCtrl>(1008);
  rows->setExtendedStyle(ListExStyle::FullRowSelect | ListExStyle::SubItemImages);
  rows->insertColumn(0, "Video Name", ColumnAlignment::Left, 150);
  rows->insertColumn(1, "Status", ColumnAlignment::Center, 290);
  rows->setItemCount(6);
  rows->selectRow(4);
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
