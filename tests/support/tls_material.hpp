#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <string_view>

namespace zelvo::testing {

struct X509Deleter {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct PKeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

// A CA made for one test service, and the server certificate it signed for "localhost" and
// 127.0.0.1. EC P-256 keys, SHA-256 signatures, valid from an hour ago for two days.
struct TlsMaterial {
  std::string ca_pem;
  std::unique_ptr<X509, X509Deleter> server_certificate;
  std::unique_ptr<EVP_PKEY, PKeyDeleter> server_key;
};

// Throws std::runtime_error when OpenSSL fails.
TlsMaterial make_tls_material();

// Material made ahead of time, from PEM texts. Throws std::runtime_error when one does not read.
TlsMaterial read_tls_material(std::string ca_pem, std::string_view certificate_pem,
                              std::string_view key_pem);

}  // namespace zelvo::testing
