#pragma once

#include <string>

#include "tests/support/files.h"

namespace quillix::peers {

// Makes a certificate authority of the test's own (ca.pem, ca.key) and a server certificate signed
// by it (cert.pem, key.pem) in `folder`, for the names `subjectAltNames` ("IP:127.0.0.1,IP:127.0.0.2").
// Firefox does not take a self-signed certificate that is its own authority for a server, and
// libcurl trusts the authority through CURL_CA_BUNDLE. False when openssl failed.
bool makeTestCertificates(const test::TempFolder& folder, const std::string& subjectAltNames);

}  // namespace quillix::peers
