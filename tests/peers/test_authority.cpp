/*
 * Makes a test authority and a server certificate signed by it with three openssl runs, each of
 * which needs the files the run before it wrote.
 */
#include "tests/peers/test_authority.h"

#include <algorithm>
#include <vector>

#include "platform/sys/processes.h"

namespace quillix::peers {

bool makeTestCertificates(const test::TempFolder& folder, const std::string& subjectAltNames) {
  // CA:FALSE keeps the server certificate from acting as an authority, and the names given become
  // its subjectAltName.
  test::writeFile(folder / "leaf.ext", "subjectAltName=" + subjectAltNames + "\nbasicConstraints=critical,CA:FALSE\n");
  const std::vector<std::vector<std::string>> steps = {
      {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Quillix test authority",
       "-keyout", folder / "ca.key", "-out", folder / "ca.pem"},
      {"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", folder / "key.pem",
       "-out", folder / "leaf.csr"},
      {"openssl", "x509", "-req", "-in", folder / "leaf.csr", "-CA", folder / "ca.pem", "-CAkey", folder / "ca.key",
       "-CAcreateserial", "-days", "2", "-extfile", folder / "leaf.ext", "-out", folder / "cert.pem"},
  };
  // all_of stops at the first step whose exit status is not zero, so no later step runs on files
  // that were never written.
  return std::all_of(steps.begin(), steps.end(), [](const auto& step) { return sys::runProcess(step) == 0; });
}

}  // namespace quillix::peers
