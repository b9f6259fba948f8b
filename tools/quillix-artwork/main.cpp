// quillix-artwork: draws the skin bitmaps and the icon with the project's own drawing code and the
// Liberation fonts, and writes them as PNG files into resources/ (or the folder given).
#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>

#include "resources/skin_layout.h"
#include "tools/quillix-artwork/artwork.h"

namespace {

using namespace quillix;
using namespace quillix::artwork;

// The three Liberation Sans files are loaded from this fixed folder only.
constexpr const char* FontFolder = "/usr/share/fonts/truetype/liberation";

bool save(const QImage& image, const QString& path) {
  if (image.save(path, "PNG")) return true;
  std::fprintf(stderr, "quillix-artwork: cannot write %s\n", qPrintable(path));
  return false;
}

bool loadFonts() {
  bool found = false;
  for (const QString& name : {QStringLiteral("LiberationSans-Regular.ttf"), QStringLiteral("LiberationSans-Bold.ttf"),
                              QStringLiteral("LiberationSans-Italic.ttf")}) {
    // The load comes before `|| found`, so all three files are tried even after one has loaded;
    // found is true if at least one of them loaded.
    found = QFontDatabase::addApplicationFont(QString::fromUtf8(FontFolder) + "/" + name) >= 0 || found;
  }
  return found;
}

bool writeAll(const QDir& out) {
  // Each face is drawn once and reused: its image is saved and the button images are cut from it.
  const QImage main = mainFace();
  const QImage options = optionsFace();
  bool ok = save(opaque(main), out.filePath("bitmaps/137.png"));
  // save comes before `&& ok`, so one failed write does not skip the files after it; ok stays
  // false once any write fails.
  ok = save(opaque(options), out.filePath("bitmaps/139.png")) && ok;
  ok = save(opaque(ripplePicture(options)), out.filePath("bitmaps/130.png")) && ok;

  const std::array<QString, 2> links = {QStringLiteral("Click here for the list of supported video sites"),
                                        QStringLiteral("Not working? Click here for help")};
  const std::array<QSize, 2> linkSizes = {QSize(281, 19), QSize(235, 19)};
  const std::array<Symbol, 3> symbols = {Symbol::Star, Symbol::Minus, Symbol::Cross};
  // The first two main buttons become links and the rest become symbols: index 0 is a 281×19 link,
  // index 2 takes symbols[0], a 30×36 star.
  for (size_t i = 0; i < skin::MainButtons.size(); ++i) {
    const skin::ButtonLayout& button = skin::MainButtons[i];
    const QPoint origin = pixels(button.rect).topLeft();
    // Each button gives two images from the same face area: the normal one in white and the
    // highlighted one in green.
    for (const auto& [id, colour] :
         {std::pair{button.normalBitmap, colours::White}, std::pair{button.highlightBitmap, colours::Green}}) {
      const QString path = out.filePath(QStringLiteral("bitmaps/%1.png").arg(id));
      const QImage image = i < links.size() ? linkImage(main, QRect(origin, linkSizes[i]), links[i], colour)
                                            : symbolImage(main, QRect(origin, QSize(30, 36)), symbols[i - 2], colour);
      ok = save(image, path) && ok;
    }
  }

  for (const skin::ButtonLayout& button : skin::OptionsButtons) {
    // Every dialog button image is 105×21 pixels, measured from the top-left corner of its layout
    // rectangle.
    const QRect at(pixels(button.rect).topLeft(), QSize(105, 21));
    ok = save(dialogButtonImage(options, at, colours::Lavender),
              out.filePath(QStringLiteral("bitmaps/%1.png").arg(button.normalBitmap))) &&
         ok;
    ok = save(dialogButtonImage(options, at, colours::Green),
              out.filePath(QStringLiteral("bitmaps/%1.png").arg(button.highlightBitmap))) &&
         ok;
  }

  // Each icon size is drawn separately from its own grid scaling; none is scaled from another
  // image.
  for (int size : {16, 32, 48, 64, 128, 256}) {
    ok = save(iconImage(size), out.filePath(QStringLiteral("icons/%1-%2.png").arg(skin::IconId).arg(size))) && ok;
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  // The offscreen platform is used unless one is already set, so the tool runs without a display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  // More than one argument, or one beginning with '-', prints the usage and exits with status 2.
  if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
    std::fputs(
        "Usage: quillix-artwork [RESOURCE-FOLDER]\nDraws the skin bitmaps and the icon into "
        "RESOURCE-FOLDER/bitmaps and RESOURCE-FOLDER/icons (default: the source tree's resources).\n",
        stderr);
    return 2;
  }
  // Without any Liberation face the tool stops with status 1 instead of drawing the text in
  // another font.
  if (!loadFonts()) {
    std::fprintf(stderr, "quillix-artwork: the Liberation fonts are missing from %s (package fonts-liberation)\n",
                 FontFolder);
    return 1;
  }
  // Without an argument the output goes to the resources folder under the source path fixed at
  // build time.
  const QDir out(argc == 2 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(QUILLIX_SOURCE_DIR "/resources"));
  if (!out.mkpath("bitmaps") || !out.mkpath("icons")) {
    std::fprintf(stderr, "quillix-artwork: cannot create the folders under %s\n", qPrintable(out.path()));
    return 1;
  }
  // Exits with 0 only when every image was written.
  return writeAll(out) ? 0 : 1;
}
