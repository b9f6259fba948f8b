#pragma once

#include <QRegion>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/colour.h"
#include "platform/ui/dialog_template.h"
#include "platform/ui/messages.h"

class QEventLoop;

namespace quillix::ui {

class Painter;

enum class ShowCommand { Hide = 0, ShowNormal = 1, ShowMinimized = 2, Show = 5, Minimize = 6 };

// What a point of a window is: its client area, or a caption that drags the window.
enum class HitTest { Client, Caption };

// A top-level window built from a dialog template: frame, font, controls by id, numbered timers,
// numbered private messages, modal and modeless running, dragging by the face and window shapes.
// Coordinates called "client" start at the top-left corner inside the frame.
class Window : public QWidget, public MessageTarget {
 public:
  using ControlFactory = std::function<QWidget*(const ControlTemplate& control, QWidget* parent)>;

  // A window owned by `owner` stays above it and goes away with it. To the window system it is a
  // dialog of its owner (WM_TRANSIENT_FOR), which a window manager keeps above the owner.
  explicit Window(QWidget* owner = nullptr);
  ~Window() override;

  // Makes control `id` an instance of a class of its own instead of a stock control. Call before
  // create(); list views have no stock control and must be bound.
  void bindControl(int id, ControlFactory factory);

  // Builds the frame and the controls, runs onInitDialog and shows the window when its style
  // says visible (modeless use).
  void create(const DialogTemplate& dialog);
  // Builds the window, shows it and runs a nested event loop until endDialog() or a posted quit.
  // Returns the endDialog() result, or -1 after a quit or when the window was destroyed meanwhile.
  // The owner is disabled meanwhile, but not its other owned windows.
  int runModal(const DialogTemplate& dialog);
  // Hides the window and ends its modal loop, if it runs one, with `result`.
  void endDialog(int result);

  QWidget* control(int id) const;
  template <typename T>
  T* control(int id) const {
    return dynamic_cast<T*>(control(id));
  }
  // The id of a control of this window, or 0.
  int controlId(const QWidget* control) const;
  // The controls of the group `control` belongs to (from a Group-styled control to the next), in
  // template order.
  std::vector<QWidget*> groupOf(const QWidget* control) const;
  QRect controlRect(int id) const;
  void moveControl(int id, const QRect& clientRect, bool show);
  void setControlText(int id, const std::string& text);
  std::string controlText(int id) const;
  bool isButtonChecked(int id) const;
  void checkButton(int id, bool checked);
  // Gives control `id` the keyboard focus, as giveFocus does.
  void focusControl(int id);

  // Numbered timers: starting an id that runs restarts it with the new period. Periods below
  // 10 ms run at 10 ms.
  void setTimer(int id, int periodMs);
  void stopTimer(int id);
  bool timerRunning(int id) const;

  // These four may be called from any thread; the work is handed to the UI thread.
  void showWindow(ShowCommand command);
  void setTopmost(bool topmost);
  void centerOnDesktop();
  void moveWindow(const QRect& outer);
  // Shows the window above the others, taking the keyboard only when one of the program's own
  // windows has it: what the user types into another program must stay there. Otherwise the
  // window asks for attention (the urgency hint) until it is activated, by a click for one.
  // Answers whether it took the keyboard. UI thread only.
  bool showWithoutStealingFocus();

  // The outer rectangle in screen coordinates, and the client area in client coordinates.
  QRect windowRect() const;
  QRect clientRect() const;
  QPoint clientOrigin() const { return {frameWidth_, frameWidth_}; }

  void setWindowText(const std::string& text);
  std::string windowText() const;
  uint32_t style() const { return style_; }
  void modifyStyle(uint32_t remove, uint32_t add);
  // Gives the window the shape of `region` (client coordinates); nothing keeps it rectangular.
  void setShape(const std::optional<QRegion>& region);

  // Stock controls and bound controls report to their window through these.
  void command(int id, int code);
  intptr_t notify(int id, int code, void* record);

  intptr_t onMessage(uint32_t message, intptr_t wParam, intptr_t lParam) override;

 protected:
  virtual void onInitDialog() {}
  virtual void onCommand(int id, int code);
  virtual void onOk() { endDialog(IdOk); }
  virtual void onCancel() { endDialog(IdCancel); }
  virtual intptr_t onNotify(int id, int code, void* record);
  virtual void onTimer(int id);
  virtual void onPaint(Painter& painter);
  virtual HitTest hitTest(QPoint client) const;
  virtual void onMove() {}
  virtual void onMouseMove(QPoint client);
  virtual void onLeftButtonDown(QPoint client);
  // Asked once the window is initialised, for each stock control but push buttons: a colour
  // answered here becomes the control's background and the background of its text.
  virtual std::optional<Colour> onControlColour(int id);

  void paintEvent(QPaintEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  struct ControlEntry {
    ControlTemplate layout;
    QWidget* widget = nullptr;
  };

  QWidget* createStockControl(const ControlTemplate& control);
  void connectStockControl(const ControlTemplate& control, QWidget* widget);
  void applyFrame();
  void raiseWithOwnedWindows();
  void applyControlColours();
  void paintFrame(Painter& painter);
  int defaultButtonId() const;

  uint32_t style_ = WindowStyle::Popup;
  int frameWidth_ = 0;
  QSize clientSize_;
  std::vector<ControlEntry> controls_;
  std::map<int, ControlFactory> factories_;
  std::map<int, int> timers_;  // our id -> Qt timer id
  QEventLoop* modalLoop_ = nullptr;
  int modalResult_ = 0;
  bool dragging_ = false;
  QPoint dragOffset_;
};

// Gives `control` the keyboard focus as the dialog manager does: an edit's whole text is selected,
// so that typing replaces it. In a window that is not active yet the control gets the focus once
// the window does.
void giveFocus(QWidget* control);

// Ends every running modal loop (and the application's own loop, if one runs), as the quit
// message does; loops started afterwards end at once. Callable from any thread.
void postQuitMessage(int exitCode);
bool quitPosted();

}  // namespace quillix::ui
