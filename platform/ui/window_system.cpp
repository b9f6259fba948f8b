#include "platform/ui/window_system.h"

#include <QByteArray>
#include <QtGlobal>

namespace quillix::ui {

void chooseWindowSystem() {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("xcb"));
}

}  // namespace quillix::ui
