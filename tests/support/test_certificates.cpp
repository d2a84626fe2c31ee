/*
 * Builds a CA and a server certificate in memory with OpenSSL and saves them as PEM.
 * make_test_certificates generates two P-256 keys, has make_cert issue the self-signed CA first,
 * then the server certificate signed with the CA's key. The CA's private key is not written out,
 * so nothing more can be signed with it after the call. A failed check throws, and the Key and
 * Cert pointers free what was made so far.
 */
#include "support/test_certificates.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace veldra_test {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("making a test certificate: ") + what);
}

// OpenSSL parses value against a context that names issuer and subject: "hash" digests the
// subject's own public key, while "keyid" copies the key identifier found in the issuer.
// X509_add_ext stores a copy, so ext is freed here.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, value);
  check(X509_add_ext(cert, ext, -1) == 1, value);
  X509_EXTENSION_free(ext);
}

// issuer/issuer_key null: self-signed.
Cert make_cert(EVP_PKEY* key, const char* common_name, long serial, X509* issuer,
               EVP_PKEY* issuer_key) {
  Cert cert(X509_new());
  check(cert != nullptr, "X509_new");
  X509* c = cert.get();
  // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(c, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c), serial);
  X509_gmtime_adj(X509_getm_notBefore(c), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c), 7 * 24 * 3600);
  check(X509_set_pubkey(c, key) == 1, "X509_set_pubkey");
  X509_NAME* name = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer ? issuer : c;
  // The CA gets this too, because the server's "keyid" below is read from it.
  add_extension(c, signer, NID_subject_key_identifier, "hash");
  if (issuer) {
    add_extension(c, signer, NID_authority_key_identifier, "keyid");
    add_extension(c, signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(c, signer, NID_key_usage, "critical,digitalSignature");
    add_extension(c, signer, NID_ext_key_usage, "serverAuth");
    add_extension(c, signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  } else {
    add_extension(c, signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(c, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  }
  // Signing comes last, since the signature covers the names, dates, key and extensions set above.
  check(X509_sign(c, issuer_key ? issuer_key : key, EVP_sha256()) > 0, "X509_sign");
  return cert;
}

template <class Write>
void write_pem(const std::filesystem::path& path, Write write) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  check(file != nullptr, "fopen");
  // The result is held until the file is closed, so a failed write throws without leaving it open.
  const bool ok = write(file) == 1;
  std::fclose(file);
  check(ok, "PEM_write");
}

}  // namespace

TestCertificates make_test_certificates(const std::filesystem::path& dir, const std::string& name) {
  Key ca_key(EVP_EC_gen("P-256"));
  Key server_key(EVP_EC_gen("P-256"));
  check(ca_key && server_key, "EVP_EC_gen");
  const std::string ca_name = "Veldra test CA " + name;
  Cert ca = make_cert(ca_key.get(), ca_name.c_str(), 1, nullptr, nullptr);
  Cert server = make_cert(server_key.get(), "127.0.0.1", 2, ca.get(), ca_key.get());

  TestCertificates files{dir / (name + "-ca.pem"), dir / (name + "-cert.pem"),
                         dir / (name + "-key.pem")};
  write_pem(files.ca_file, [&](std::FILE* f) { return PEM_write_X509(f, ca.get()); });
  write_pem(files.cert_file, [&](std::FILE* f) { return PEM_write_X509(f, server.get()); });
  write_pem(files.key_file, [&](std::FILE* f) {
    return PEM_write_PrivateKey(f, server_key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  return files;
}

}  // namespace veldra_test
