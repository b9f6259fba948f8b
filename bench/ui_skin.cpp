// The skin's hot paths: one water-ripple frame (run every 30 ms and on every mouse move over the
// picture) and the drawing of the rippled picture, the window shape of the main face, and a full repaint of a page of
// download-list rows (the list repaints its status column every 200 ms).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <string>
#include <vector>

#include "platform/ui/painter.h"
#include "platform/ui/resources.h"
#include "platform/ui/window.h"
#include "resources/skin_layout.h"
#include "ui/skin/dib_image.h"
#include "ui/skin/region_from_bitmap.h"
#include "ui/skin/skin_list_ctrl.h"
#include "ui/skin/water_ripple.h"

namespace quillix {
namespace {

void ensureApplication() {
  if (QApplication::instance() != nullptr) return;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "bench_ui_skin";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);  // lives as long as the process
}

void BM_WaterRippleStep(benchmark::State& state) {
  const int width = skin::PictureWidth;
  const int height = skin::PictureHeight;
  WaterRipple ripple;
  ripple.create(width, height);
  std::vector<uint32_t> source(static_cast<size_t>(width * height));
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint32_t>(i * 2654435761u) & 0x00FFFFFF;
  std::vector<uint32_t> target(source.size());
  // A surface in motion: a click and a stroke of the mouse, spread by a few frames.
  ripple.drop(190, 170, 30, 300, 0);
  for (int x = 40; x < 340; x += 6) {
    ripple.drop(x, 100, 5, 50, ripple.page());
    ripple.step(source, target);
  }
  for (auto _ : state) {
    ripple.step(source, target);
    benchmark::DoNotOptimize(target.data());
  }
  state.SetItemsProcessed(state.iterations() * width * height);
}
BENCHMARK(BM_WaterRippleStep)->Unit(benchmark::kMicrosecond);

// Drawing the rippled picture onto the dialog, as every frame does.
void BM_WaterPictureDraw(benchmark::State& state) {
  ensureApplication();
  DibImage water;
  water.createFromPicture(ui::loadBitmap(skin::RipplePictureId), skin::PictureWidth, skin::PictureHeight);
  QImage dialog(398, 377, QImage::Format_RGB32);
  for (auto _ : state) {
    ui::Painter painter(&dialog, QFont());
    water.draw(painter, skin::PictureLeft, skin::PictureTop);
    benchmark::DoNotOptimize(dialog.constBits());
  }
}
BENCHMARK(BM_WaterPictureDraw)->Unit(benchmark::kMicrosecond);

void BM_RegionFromMainFace(benchmark::State& state) {
  ensureApplication();
  const QImage face = ui::loadBitmap(skin::MainFaceId);
  for (auto _ : state) {
    std::optional<QRegion> shape = regionFromBitmap(face, ui::FaceKeyColour, 0);
    benchmark::DoNotOptimize(shape);
  }
}
BENCHMARK(BM_RegionFromMainFace)->Unit(benchmark::kMicrosecond);

// The download list's window: every cell answered as the list window answers it, with a bar in
// the status column.
class ListWindow : public ui::Window {
 public:
  intptr_t onMessage(uint32_t message, intptr_t, intptr_t record) override {
    if (message != ListMessage::CellInfoRequest) return 0;
    auto& info = *reinterpret_cast<CellInfo*>(record);
    info.textColour = ui::rgb(40, 10, 40);
    info.selTextColour = ui::rgb(240, 200, 128);
    info.selBackColour = ui::rgb(30, 50, 60);
    info.selBackColourNoFocus = ui::rgb(20, 60, 120);
    info.backColour = info.item % 2 == 0 ? ui::rgb(180, 180, 180) : ui::rgb(200, 200, 200);
    if (info.subItem == 0) {
      info.text = "Video number " + std::to_string(info.item);
      return 0;
    }
    const int percent = (info.item * 7) % 101;
    info.text = std::to_string(info.item * 1536) + " kb";
    info.progressMax = 100;
    info.progressPos = percent;
    info.barEdge = 6;
    info.barColour = ui::rgb(static_cast<uint8_t>(200 - 2 * percent), static_cast<uint8_t>(percent), 0);
    return 0;
  }
};

void BM_ListPageRepaint(benchmark::State& state) {
  ensureApplication();
  ui::DialogTemplate dialog;
  dialog.width = 329;
  dialog.height = 153;
  dialog.style = ui::WindowStyle::Popup | ui::WindowStyle::Border;
  dialog.controls.emplace_back(1008, ui::ControlKind::ListView, ui::UnitRect{0, 0, 329, 140}, "",
                               ui::WindowStyle::Visible);
  ListWindow window;
  window.bindControl(1008, [](const ui::ControlTemplate&, QWidget* parent) { return new SkinListCtrl(parent); });
  window.create(dialog);
  auto* list = window.control<SkinListCtrl>(1008);
  list->setExtendedStyle(ListExStyle::FullRowSelect);
  list->insertColumn(0, "Video Name", ColumnAlignment::Left, 150);
  list->insertColumn(1, "Status", ColumnAlignment::Center, 290);
  list->setItemCount(1023);
  QImage canvas(list->viewport()->size(), QImage::Format_RGB32);
  for (auto _ : state) {
    list->viewport()->render(&canvas);
    benchmark::DoNotOptimize(canvas.constBits());
  }
  state.counters["rows"] = list->countPerPage();
}
BENCHMARK(BM_ListPageRepaint)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quillix
