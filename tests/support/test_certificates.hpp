// Certificates made at test time: a fresh CA and a server certificate it signs, as PEM files.
#pragma once

#include <filesystem>
#include <string>

namespace veldra_test {

struct TestCertificates {
  std::filesystem::path ca_file;    // the CA's certificate
  std::filesystem::path cert_file;  // the server's, for 127.0.0.1 and localhost
  std::filesystem::path key_file;   // the server's private key
};

// Writes dir/<name>-ca.pem, dir/<name>-cert.pem and dir/<name>-key.pem; throws on failure.
TestCertificates make_test_certificates(const std::filesystem::path& dir, const std::string& name);

}  // namespace veldra_test
