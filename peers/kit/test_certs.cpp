#include "peers/kit/test_certs.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "platform/foundation/files.h"
#include "platform/foundation/settings.h"

namespace peers {
namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

constexpr long kDay = 24L * 60 * 60;

KeyPtr newKey() { return KeyPtr(EVP_EC_gen("P-256"), &EVP_PKEY_free); }

// Parses `value` in OpenSSL's configuration syntax and appends the result to `cert`. The context
// carries both certificates because "hash" is worked out from the subject's public key, and
// "keyid:always" copies the issuer's key identifier, so both must be set beforehand.
void addExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error("test certs: bad extension");
  X509_add_ext(cert, ext, -1);
  // X509_add_ext stores its own copy, so this one still has to be freed.
  X509_EXTENSION_free(ext);
}

struct Spec {
  const char* commonName;
  const char* subjectAltName;  // null for CAs
  bool isCA;
  // Negative offsets lie in the past: the expired leaf runs from -30 * kDay to -kDay.
  long notBeforeOffset;  // seconds from now
  long notAfterOffset;
};

// Issues a certificate for `key`; self-signed when issuer is null.
CertPtr issue(const Spec& spec, EVP_PKEY* key, X509* issuerCert, EVP_PKEY* issuerKey) {
  CertPtr cert(X509_new(), &X509_free);
  // The field counts from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit keeps the serial within 127 bits, so its DER integer needs no extra
  // leading zero byte: 0xff becomes 0x7f.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), spec.notBeforeOffset);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), spec.notAfterOffset);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Tessel Test"), -1,
                             -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(spec.commonName),
                             -1, -1, 0);
  // A certificate without an issuer names itself, which works only because its subject was filled
  // in above.
  X509* issuer = issuerCert ? issuerCert : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer));
  addExt(cert.get(), issuer, NID_subject_key_identifier, "hash");
  if (issuerCert) addExt(cert.get(), issuer, NID_authority_key_identifier, "keyid:always");
  if (spec.isCA) {
    addExt(cert.get(), issuer, NID_basic_constraints, "critical,CA:TRUE");
    addExt(cert.get(), issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExt(cert.get(), issuer, NID_basic_constraints, "critical,CA:FALSE");
    addExt(cert.get(), issuer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    addExt(cert.get(), issuer, NID_ext_key_usage, "serverAuth");
    // A null subjectAltName is for CAs; a Spec with isCA false must supply one.
    addExt(cert.get(), issuer, NID_subject_alt_name, spec.subjectAltName);
  }
  // Signing comes last because the signature covers every field and extension above; a change
  // after it would break verification.
  if (!X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()))
    throw std::runtime_error("test certs: signing failed");
  return cert;
}

std::string pemOf(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // `data` points into the BIO's own buffer, so the text is copied before the BIO is freed.
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

std::string pemOf(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  // The null cipher writes the key unencrypted, so loading it needs no passphrase.
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  ::chmod(path.c_str(), 0600);
}

// The stem names both files: "leaf" gives leaf.pem and leaf.key, holding the same text as the two
// PEM members.
CertKey store(const std::string& dir, const char* stem, X509* cert, EVP_PKEY* key) {
  CertKey ck;
  ck.certPem = pemOf(cert);
  ck.keyPem = pemOf(key);
  ck.certFile = dir + "/" + stem + ".pem";
  ck.keyFile = dir + "/" + stem + ".key";
  writeFile(ck.certFile, ck.certPem);
  writeFile(ck.keyFile, ck.keyPem);
  return ck;
}

TestCerts generate() {
  TestCerts c;
  c.directory = platform::files::makeTemporaryDirectory("test-certs");

  const char* localNames = "DNS:localhost,IP:127.0.0.1,IP:::1";
  // The leaf every peer serves also names the server side of the network-namespace lab (its loopback
  // address and the two links' ends), so a peer started there passes the client's name check over TLS.
  const char* leafNames = "DNS:localhost,IP:127.0.0.1,IP:::1,IP:198.18.0.1,IP:198.18.1.1,IP:198.18.2.1";
  KeyPtr caKey = newKey(), midKey = newKey(), leafKey = newKey(), otherKey = newKey(), oldKey = newKey(),
         selfKey = newKey();
  CertPtr ca = issue({"Tessel Test CA", nullptr, true, -kDay, 3650 * kDay}, caKey.get(), nullptr, nullptr);
  CertPtr mid = issue({"Tessel Test Intermediate", nullptr, true, -kDay, 3650 * kDay}, midKey.get(), ca.get(),
                      caKey.get());
  CertPtr leaf =
      issue({"localhost", leafNames, false, -kDay, 825 * kDay}, leafKey.get(), mid.get(), midKey.get());
  CertPtr other = issue({"other.invalid", "DNS:other.invalid", false, -kDay, 825 * kDay}, otherKey.get(),
                        mid.get(), midKey.get());
  CertPtr old = issue({"localhost", localNames, false, -30 * kDay, -kDay}, oldKey.get(), mid.get(), midKey.get());
  CertPtr self = issue({"localhost", localNames, false, -kDay, 825 * kDay}, selfKey.get(), nullptr, nullptr);

  c.ca = store(c.directory, "ca", ca.get(), caKey.get());
  c.intermediate = store(c.directory, "intermediate", mid.get(), midKey.get());
  c.leaf = store(c.directory, "leaf", leaf.get(), leafKey.get());
  c.otherName = store(c.directory, "other-name", other.get(), otherKey.get());
  c.expired = store(c.directory, "expired", old.get(), oldKey.get());
  c.selfSigned = store(c.directory, "self-signed", self.get(), selfKey.get());
  c.caFile = c.ca.certFile;
  return c;
}

}  // namespace

// The leaf goes first, as TLS expects, followed by the intermediate, which a client holding just
// the root needs to link the two.
TlsIdentity TestCerts::leafIdentity() const { return {leaf.certPem + intermediate.certPem, leaf.keyPem}; }
TlsIdentity TestCerts::otherNameIdentity() const {
  return {otherName.certPem + intermediate.certPem, otherName.keyPem};
}
TlsIdentity TestCerts::expiredIdentity() const { return {expired.certPem + intermediate.certPem, expired.keyPem}; }
TlsIdentity TestCerts::selfSignedIdentity() const { return {selfSigned.certPem, selfSigned.keyPem}; }

const TestCerts& testCerts() {
  // If generate() throws, the static stays uninitialised and the next call tries again.
  static const TestCerts certs = generate();
  return certs;
}

void trustTestCA() { platform::settings::set("ca_file", platform::Value(testCerts().caFile)); }

}  // namespace peers
