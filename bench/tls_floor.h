// The bench's floor: a bare OpenSSL client in the bench's own process that sends given request bytes over one
// fresh TLS connection each (TCP connect, handshake verifying the chain against the CA file and the peer's
// address, the bytes, the whole answer by its framing, close). It shares no code with the framework: what it
// costs is what the network exchange itself costs on this machine.
#pragma once

#include <optional>
#include <string>

namespace bench {

class TlsFloor {
 public:
  // Trusts only the certificates of `caFile`.
  explicit TlsFloor(const std::string& caFile);
  ~TlsFloor();
  TlsFloor(const TlsFloor&) = delete;
  TlsFloor& operator=(const TlsFloor&) = delete;

  bool ok() const { return ctx_ != nullptr; }
  // One exchange with `address`:`port` (an IP address, checked against the certificate): the HTTP status of
  // the whole answer, or nothing when any step failed (`why` says which).
  std::optional<int> exchange(const std::string& address, int port, const std::string& request,
                              std::string* why = nullptr) const;

 private:
  void* ctx_ = nullptr;  // SSL_CTX
};

}  // namespace bench
