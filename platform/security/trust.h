// Certificate trust for every TLS connection the framework makes: which anchors a peer's chain must lead to
// (the system roots, the "ca_file" setting, or pinned certificates that replace them) and the host-name or
// IP-address check, which is on under every policy. Used to configure client SSL contexts (the asynchronous
// TLS socket, the URL session's CURLOPT_SSL_CTX_FUNCTION) and to evaluate a chain directly.
// All functions are thread-safe; policies are plain values.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/types.h>

#include "platform/foundation/error.h"
#include "platform/foundation/value.h"

namespace platform::security {

// Trust failures are Errors in platform::kOSStatusErrorDomain with code kTrustNotTrusted, the OpenSSL verify
// result in info["verify_result"] and its text in the description; bad arguments give kTrustParam.
inline constexpr std::int64_t kTrustNotTrusted = -67843;  // errSecNotTrusted
inline constexpr std::int64_t kTrustParam = -50;          // errSecParam: no chain, unreadable certificate

struct TrustPolicy {
  // DER certificates that are the ONLY anchors (partial chains allowed: a chain that reaches any of them is
  // enough). Empty: the system roots, or the PEM file named by the setting "ca_file" when it is set.
  std::vector<Bytes> anchors;

  static TrustPolicy system() { return {}; }
  static TrustPolicy pinned(std::vector<Bytes> derAnchors) { return TrustPolicy{std::move(derAnchors)}; }
  bool isPinned() const { return !anchors.empty(); }
};

// Certificates from text or bytes: one or more PEM blocks, or a single DER certificate. Empty when nothing
// parses. Used to turn pinned certificate files or settings into TrustPolicy::anchors.
std::vector<Bytes> certificatesFromPem(std::string_view pem);
std::vector<Bytes> certificatesFrom(const Bytes& pemOrDer);

// Configures a client context: peer verification on, the anchors of `policy` as its certificate store
// (replacing any store it had), and the name check for `peerName` (an IP address is checked as an address,
// anything else as a DNS name) on the context's verify parameters, so every SSL made from it inherits them.
// Nothing on success; an Error when the anchors can't be loaded. Call before the handshake.
std::optional<Error> configureClientContext(SSL_CTX* ctx, std::string_view peerName, const TrustPolicy& policy);
// The same for one connection: the context's store is replaced by the policy's, the SSL's own verify
// parameters get the name check, and SNI is set for a DNS name.
std::optional<Error> configureClient(SSL* ssl, std::string_view peerName, const TrustPolicy& policy);

// A client context for the connections under the trust configuration of `policy` (see trustConfigurationKey):
// TLS 1.2 at least, peer verification on, the policy's anchors as its certificate store. One context per
// configuration is made and kept; it is never changed afterwards, so connections may be made from it on any
// thread at once. The caller owns one reference (SSL_CTX_free). Each SSL made from it still needs
// configureConnection(). Nothing (and `error`) when the anchors can't be loaded.
SSL_CTX* sharedClientContext(const TrustPolicy& policy, Error* error);
// The per-connection half of configureClient, for an SSL made from sharedClientContext(policy): the name check
// (and, for pinned anchors, partial chains) on the SSL's own verify parameters, peer verification, and SNI for
// a DNS name. The context is not touched.
std::optional<Error> configureConnection(SSL* ssl, std::string_view peerName, const TrustPolicy& policy);

// What tells the trust configuration of `policy` from another at this moment: its pinned anchors, or the CA
// file setting with the file's identity and time of change, or the system's roots. A connection verified under
// one key may serve later requests only while the key stays the same.
std::string trustConfigurationKey(const TrustPolicy& policy);

// Evaluates a peer chain (leaf first, then intermediates as the peer sent them) for `host` under `policy`, at
// the current time. Nothing when trusted; otherwise the Error says why.
std::optional<Error> evaluateTrust(const std::vector<X509*>& chain, std::string_view host, const TrustPolicy& policy);
std::optional<Error> evaluateTrust(const std::vector<Bytes>& derChain, std::string_view host,
                                   const TrustPolicy& policy);

}  // namespace platform::security
