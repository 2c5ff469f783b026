// TLS over a blocking KQFBSDSocket to the gateway (HTTPS before system 13.0): the TLS context of platform/net
// stops when the server's chain has arrived and the delegate's verdict decides whether the handshake goes on
// (the name check stays on whatever it says). Encrypted bytes move between the context and the inner socket on
// the calling thread; bytes that arrive with the end of the handshake are kept for the first read.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "korvanet_client/network/KQFBSDSocket.h"
#include "platform/net/tls_context.h"

namespace korvanet {

class KQFSSLSocket : public KQFBufferSocket {
 public:
  static std::shared_ptr<KQFSSLSocket> socketWithHost(std::string host, std::string port);
  KQFSSLSocket(std::string host, std::string port);
  ~KQFSSLSocket() override;

  void connect() override;
  void writeData(platform::Bytes data) override;
  void readData() override;
  void disconnect() override;
  void abort() override;
  const char* className() const override { return "KQFSSLSocket"; }

  bool finishedHandshake() const { return finishedHandshake_; }
  const std::shared_ptr<KQFBSDSocket>& innerSocket() const { return inner_; }

 private:
  void doConnect();
  void doWrite(platform::Bytes data);
  void doRead();
  void sslHandshakeThroughIPType(const std::string& ipType);
  // Asks the delegate and waits for its verdict (within the deadline); nothing when the wait ended otherwise.
  std::optional<bool> askTrust(const KQFServerTrust& trust);
  void onInnerConnected(const std::string& ipType);
  void onInnerWriteComplete();
  void onInnerRead(const platform::Bytes& data);
  platform::Error tlsError(const char* step, std::int64_t status) const;

  std::shared_ptr<KQFBSDSocket> inner_;
  std::shared_ptr<KQSocketDelegate> innerDelegate_;
  std::unique_ptr<platform::net::TlsClientContext> context_;
  std::string ipType_;
  bool finishedHandshake_ = false;
  bool connectReported_ = false;  // the handshake's last bytes were sent and connected was reported
  bool writePending_ = false;     // an application write waits for the inner socket

  std::mutex trustMutex_;
  std::condition_variable trustChanged_;
  std::optional<bool> trustAnswer_;
  bool aborted_ = false;
};

}  // namespace korvanet
