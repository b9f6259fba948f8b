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

}  // namespace quillix
