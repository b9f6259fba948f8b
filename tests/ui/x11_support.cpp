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
#include <thread>

#include "tests/peers/child_process.h"

namespace quillix::x11 {
namespace {

using namespace std::chrono_literals;

std::string& displayName() {
  static std::string name;
  return name;
}

// The window manager the tests run under: the one QUILLIX_TEST_WINDOW_MANAGER names, or none.
std::string& managerName() {
  static std::string name;
  return name;
}

QString runTool(const QString& program, const QStringList& arguments, bool* ok) {
  QProcess tool;
  tool.start(program, arguments);
  *ok = tool.waitForFinished(10000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
  return QString::fromUtf8(tool.readAllStandardOutput());
}

// A window manager has taken the screen once it names its check window on the root window.
bool managerTookOver() {
  bool ok = false;
  const QString said =
      runTool(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")}, &ok);
  return ok && said.contains(QStringLiteral("window id"));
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
    if (!startWindowManager()) return;
    static int argc = 1;
    static char name[] = "quillix-x11-test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
  }
  void TearDown() override {
    app_.reset();
    manager_.reset();
    server_.reset();
  }

 private:
  // Starts the window manager QUILLIX_TEST_WINDOW_MANAGER names, if any, and waits until it
  // manages the screen; false when it does not.
  bool startWindowManager() {
    const std::string manager = qEnvironmentVariable("QUILLIX_TEST_WINDOW_MANAGER").toStdString();
    if (manager.empty()) return true;
    manager_ = std::make_unique<peers::ChildProcess>(peers::ChildProcess::Options{{manager}, {}, {}, false});
    for (int i = 0; i < 100 && manager_->started(); ++i) {
      if (managerTookOver()) {
        managerName() = manager;
        return true;
      }
      std::this_thread::sleep_for(100ms);
    }
    ADD_FAILURE() << manager << " did not take the screen";
    return false;
  }

  std::unique_ptr<peers::ChildProcess> server_;
  std::unique_ptr<peers::ChildProcess> manager_;
  std::unique_ptr<QApplication> app_;
};

[[maybe_unused]] testing::Environment* const environment = testing::AddGlobalTestEnvironment(new XvfbEnvironment);

}  // namespace

bool available() { return !displayName().empty() && QGuiApplication::primaryScreen() != nullptr; }

std::string display() { return displayName(); }

std::string windowManager() { return managerName(); }

QImage grabScreen(const QRect& area) {
  return QGuiApplication::primaryScreen()
      ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
      .toImage()
      .convertToFormat(QImage::Format_RGB32);
}

bool xdotool(const QStringList& arguments) { return xdotoolOutput(arguments).has_value(); }

std::optional<QString> xdotoolOutput(const QStringList& arguments) {
  bool ok = false;
  QString printed = runTool(QStringLiteral("xdotool"), arguments, &ok);
  if (!ok) return std::nullopt;
  return printed;
}

QString windowProperty(const QWidget& window, const QString& property) {
  bool ok = false;
  return runTool(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window.winId()), property}, &ok);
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
  QString file = name;
  if (!managerName().empty()) file.insert(file.lastIndexOf('.'), "-" + QString::fromStdString(managerName()));
  return image.save(folder.filePath(file));
}

}  // namespace quillix::x11
