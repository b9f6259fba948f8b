#include "ui/window_handles.h"

namespace quillix {

QPointer<ui::Window> MainWindowHandle;
QPointer<ui::Window> ListWindowHandle;
QPointer<ui::Window> OptionsDialogHandle;

}  // namespace quillix
