#pragma once

#include <QPointer>

#include "platform/ui/window.h"

namespace quillix {

// The program's long-lived windows, set by each window when it initialises. Used on the UI
// thread only (work from other threads is handed there first); each turns null when its window
// is destroyed, so a late request finds nothing instead of a dangling window.
extern QPointer<ui::Window> MainWindowHandle;
extern QPointer<ui::Window> ListWindowHandle;
extern QPointer<ui::Window> OptionsDialogHandle;

// Brings the main window back from the task bar or from behind other windows and gives it the
// focus. Callable from any thread; does nothing without an application object or a main window.
void showMainWindow();

}  // namespace quillix
