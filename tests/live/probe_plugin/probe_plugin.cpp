// A Qt "generic" plugin that a user could name with QT_PLUGIN_PATH and QT_QPA_GENERIC_PLUGINS. When
// loaded it writes the capability lines of its process's status to $QUILLIX_PROBE_OUT, so a test
// can tell whether it ran and with which rights.
#include <QGenericPlugin>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

[[gnu::constructor]] void recordRights() {
  const char* out = std::getenv("QUILLIX_PROBE_OUT");
  if (out == nullptr) return;
  std::ifstream status("/proc/self/status");
  std::ofstream record(out);
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Cap")) record << line << '\n';
  }
}

}  // namespace

class ProbePlugin : public QGenericPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "probe.json")

 public:
  QObject* create(const QString&, const QString&) override { return new QObject; }
};

#include "probe_plugin.moc"
