/*
 * Builds throwaway TLS credentials for tests: a self-signed EC P-256 CA and a server certificate
 * that CA signs, or the same bundle read back from PEM text. make_tls_material must build the CA
 * first, because the server certificate's authority key identifier is copied from the CA's subject
 * key identifier and the CA key signs both certificates. Each OpenSSL step goes through require,
 * which throws std::runtime_error, and the unique_ptr owners free whatever was already built. Only
 * the CA leaves as PEM text; the server certificate and key are handed over as owned OpenSSL
 * objects.
 */
#include "tls_material.hpp"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <stdexcept>

namespace zelvo::testing {
namespace {

using Certificate = std::unique_ptr<X509, X509Deleter>;
using Key = std::unique_ptr<EVP_PKEY, PKeyDeleter>;

// Every failure carries the same prefix, so a test log shows which OpenSSL step broke.
void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test TLS material: ") + what);
}

Key new_key() {
  Key key(EVP_EC_gen("P-256"));
  require(key != nullptr, "EC key generation");
  return key;
}

// The context decides what the value string can refer to: "hash" needs the subject's public key
// and "keyid:always" needs the issuer certificate's key identifier. X509_add_ext stores its own
// copy, so the extension is freed before the result is checked, which means a failed add does not
// leak it.
void add_extension(X509* cert, X509V3_CTX* context, int nid, const char* value) {
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, context, nid, value);
  require(extension != nullptr, "extension");
  const bool added = X509_add_ext(cert, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  require(added, "adding an extension");
}

// Self-signed when issuer is null.
Certificate new_certificate(EVP_PKEY* subject_key, const char* common_name, X509* issuer,
                            EVP_PKEY* issuer_key) {
  // The unique_ptr frees the half-built certificate if any later require throws.
  Certificate cert(X509_new());
  require(cert != nullptr, "X509_new");
  require(X509_set_version(cert.get(), X509_VERSION_3) == 1, "version");
  std::uint64_t serial = 0;
  // Shifting the random 64 bits right by one leaves 63 bits, so the serial stays positive and fits
  // in eight DER bytes without a leading zero byte.
  require(RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial) == 1, "serial");
  require(ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert.get()), serial >> 1) == 1, "serial");
  // An hour in the past, so a verifier whose clock lags by less than that still accepts the
  // certificate.
  require(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr, "not before");
  // 2 × 24 × 3600 = 172800 seconds, so the certificate lasts two days from now.
  require(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2L * 24 * 3600) != nullptr, "not after");
  // Must come before the extensions, because "hash" in the subject key identifier is computed from
  // this public key.
  require(X509_set_pubkey(cert.get(), subject_key) == 1, "public key");
  X509_NAME* name = X509_get_subject_name(cert.get());
  require(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                                     0) == 1,
          "subject");
  // A self-signed certificate names itself as issuer; a signed one copies the CA's subject so
  // chain building can match the two.
  require(X509_set_issuer_name(cert.get(),
                               issuer != nullptr ? X509_get_subject_name(issuer) : name) == 1,
          "issuer");

  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // For a self-signed certificate the certificate is its own issuer in the context.
  X509V3_set_ctx(&context, issuer != nullptr ? issuer : cert.get(), cert.get(), nullptr, nullptr,
                 0);
  add_extension(cert.get(), &context, NID_subject_key_identifier, "hash");
  // The CA gets the constraints that let it sign other certificates; the leaf gets server-only
  // usages and cannot act as a CA.
  if (issuer == nullptr) {
    add_extension(cert.get(), &context, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), &context, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(cert.get(), &context, NID_authority_key_identifier, "keyid:always");
    add_extension(cert.get(), &context, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), &context, NID_key_usage, "critical,digitalSignature");
    add_extension(cert.get(), &context, NID_ext_key_usage, "serverAuth");
    // Both names are listed so a client verifies the host whether it connects by name or by
    // loopback address.
    add_extension(cert.get(), &context, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
  }
  // X509_sign returns the signature length, so any positive value means success. A self-signed
  // certificate passes its own key as issuer_key.
  require(X509_sign(cert.get(), issuer_key, EVP_sha256()) > 0, "signing");
  return cert;
}

std::string to_pem(X509* cert) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  // A null bio short-circuits the check, so the write is never attempted on it.
  require(bio != nullptr && PEM_write_bio_X509(bio.get(), cert) == 1, "PEM");
  char* data = nullptr;
  // data points into the BIO's own buffer, so it is copied into the string before the BIO is
  // freed.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

// The CA key and certificate are destroyed on return, so nothing further can be signed with this
// CA.
TlsMaterial make_tls_material() {
  const Key ca_key = new_key();
  const Certificate ca = new_certificate(ca_key.get(), "Zelvo Test CA", nullptr, ca_key.get());
  Key server_key = new_key();
  Certificate server = new_certificate(server_key.get(), "localhost", ca.get(), ca_key.get());
  return TlsMaterial{to_pem(ca.get()), std::move(server), std::move(server_key)};
}

// ca_pem is stored as given and is never parsed here; only the server certificate and key are
// read.
TlsMaterial read_tls_material(std::string ca_pem, std::string_view certificate_pem,
                              std::string_view key_pem) {
  // BIO_new_mem_buf makes a read-only view, so the string_views must stay valid until both reads
  // finish.
  auto bio = [](std::string_view pem) {
    return std::unique_ptr<BIO, decltype(&BIO_free)>(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  };
  auto certificate_bio = bio(certificate_pem);
  auto key_bio = bio(key_pem);
  if (!certificate_bio || !key_bio) throw std::runtime_error("tls material: BIO_new_mem_buf");
  std::unique_ptr<X509, X509Deleter> certificate(
      PEM_read_bio_X509(certificate_bio.get(), nullptr, nullptr, nullptr));
  std::unique_ptr<EVP_PKEY, PKeyDeleter> key(
      PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
  // Each PEM read takes the first matching block in its text; a missing or damaged block leaves a
  // null pointer and ends up here.
  if (!certificate || !key) throw std::runtime_error("tls material: unreadable PEM");
  return TlsMaterial{std::move(ca_pem), std::move(certificate), std::move(key)};
}

}  // namespace zelvo::testing
