#include "tests/ui/x11_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QWidget>
#include <chrono>
#include <memory>
#include <optional>

#include "tests/peers/child_process.h"

namespace quillix::x11 {
namespace {

using namespace std::chrono_literals;

std::string& displayName() {
  static std::string name;
  return name;
}

// Starts Xvfb on a free display (it writes the number it took to the pipe) and the program's
// application object on it.
class XvfbEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    server_ = std::make_unique<peers::ChildProcess>(peers::ChildProcess::Options{
        {"Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-br"}, {}, {}, false});
    const std::optional<std::string> number = server_->started() ? server_->readLine(10s) : std::nullopt;
    if (!number || number->empty()) return;
    displayName() = ":" + *number;
    qputenv("DISPLAY", QByteArray::fromStdString(displayName()));
    qputenv("QT_QPA_PLATFORM", "xcb");
    static int argc = 1;
    static char name[] = "quillix-x11-test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
  }
  void TearDown() override {
    app_.reset();
    server_.reset();
  }

 private:
  std::unique_ptr<peers::ChildProcess> server_;
  std::unique_ptr<QApplication> app_;
};

[[maybe_unused]] testing::Environment* const environment = testing::AddGlobalTestEnvironment(new XvfbEnvironment);

QString runTool(const QString& program, const QStringList& arguments, bool* ok) {
  QProcess tool;
  tool.start(program, arguments);
  *ok = tool.waitForFinished(10000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
  return QString::fromUtf8(tool.readAllStandardOutput());
}

}  // namespace

bool available() { return !displayName().empty() && QGuiApplication::primaryScreen() != nullptr; }

std::string display() { return displayName(); }

QImage grabScreen(const QRect& area) {
  return QGuiApplication::primaryScreen()
      ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
      .toImage()
      .convertToFormat(QImage::Format_RGB32);
}

bool xdotool(const QStringList& arguments) {
  bool ok = false;
  runTool(QStringLiteral("xdotool"), arguments, &ok);
  return ok;
}

QString windowState(const QWidget& window) {
  bool ok = false;
  return runTool(QStringLiteral("xprop"),
                 {QStringLiteral("-id"), QString::number(window.winId()), QStringLiteral("_NET_WM_STATE")}, &ok);
}

int countPixels(const QImage& image, QRgb colour) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) count += image.pixel(x, y) == colour ? 1 : 0;
  }
  return count;
}

bool saveScreenshot(const QImage& image, const QString& name) {
  const QDir folder(QStringLiteral(QUILLIX_BIN_DIR "/../ui-render"));
  folder.mkpath(QStringLiteral("."));
  return image.save(folder.filePath(name));
}

}  // namespace quillix::x11
