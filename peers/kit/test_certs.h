// Certificates for the loopback peers and the tests, generated with OpenSSL at run time (EC P-256), once per
// process: a test CA, an intermediate, and leaves signed by it. Nothing here is ever a real credential; the
// files live in a private temporary directory that is removed when the process exits.
#pragma once

#include <string>

namespace peers {

// One certificate with its private key, as PEM text and as files.
struct CertKey {
  std::string certPem;
  std::string keyPem;
  std::string certFile;
  std::string keyFile;
};

// What a TLS server presents: its certificate chain (leaf first) and the leaf's key.
struct TlsIdentity {
  std::string chainPem;
  std::string keyPem;
};

struct TestCerts {
  std::string directory;  // the temporary directory holding every file below
  CertKey ca;             // self-signed root "Tessel Test CA"
  CertKey intermediate;   // "Tessel Test Intermediate", signed by the CA
  CertKey leaf;           // localhost, 127.0.0.1, ::1 and the netns lab's server side (198.18.0.1,
                          // 198.18.1.1, 198.18.2.1); signed by the intermediate
  CertKey otherName;      // other.invalid only; signed by the intermediate
  CertKey expired;        // localhost, 127.0.0.1, ::1; signed by the intermediate; expired a day ago
  CertKey selfSigned;     // localhost, 127.0.0.1, ::1; signed by itself
  std::string caFile;     // = ca.certFile: the one anchor that trusts every leaf but the self-signed one

  // Identities for a server: leaf, other-name and expired serve the intermediate after the leaf.
  TlsIdentity leafIdentity() const;
  TlsIdentity otherNameIdentity() const;
  TlsIdentity expiredIdentity() const;
  TlsIdentity selfSignedIdentity() const;
};

// The certificates of this process; generated on first use (thread-safe), the same object after that.
const TestCerts& testCerts();

// Points the framework's trust at the test CA: platform::settings "ca_file" = testCerts().caFile.
void trustTestCA();

}  // namespace peers
