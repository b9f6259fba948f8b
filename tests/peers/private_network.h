#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/peers/child_process.h"
#include "tests/support/files.h"

namespace quillix::peers {

// A network namespace of the test's own, kept alive by a sleeping process, with a runtime folder
// (XDG_RUNTIME_DIR) of its own for each user that runs programs in it. The network devices and the
// single-instance lock are private to it, so programs started in it neither meet a copy running
// elsewhere on the machine nor capture its traffic. As root it is a plain network namespace;
// otherwise a user namespace that maps the user to root comes with it.
class PrivateNetwork {
 public:
  PrivateNetwork();
  PrivateNetwork(const PrivateNetwork&) = delete;
  PrivateNetwork& operator=(const PrivateNetwork&) = delete;

  bool ready() const { return ready_; }
  // The command line that runs `argv` inside the namespace.
  std::vector<std::string> inside(std::vector<std::string> argv) const;
  // The same as another user, unprivileged ("nobody"); only a test that runs as root can do this.
  std::vector<std::string> insideAsNobody(std::vector<std::string> argv) const;
  // The runtime folder (XDG_RUNTIME_DIR) of the programs that `inside` starts.
  std::string runtimeFolder() const { return runtimeFolder_.path().string(); }
  // Brings the loopback device up, so that capture finds a device to listen on.
  bool loopbackUp() const;
  // Joins this network and `other` by a virtual Ethernet cable, its ends up with the given
  // addresses ("10.0.0.1/24"): the device `device` here, `otherDevice` there.
  bool cableTo(const PrivateNetwork& other, const std::string& device, const std::string& address,
               const std::string& otherDevice, const std::string& otherAddress) const;

 private:
  std::unique_ptr<ChildProcess> holder_;
  test::TempFolder runtimeFolder_;
  test::TempFolder nobodysRuntimeFolder_;
  std::string holderPid_;
  bool ready_ = false;
};

bool runningAsRoot();

}  // namespace quillix::peers
