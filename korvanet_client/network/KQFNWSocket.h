// A connection to the gateway that requires the cellular interface (system 13.0 and later), with or without
// TLS, on the serial queue "network.connection.queue" that all of them share: every event is delivered there.
// While the cellular interface is absent the connection waits; the deadline ends the wait with a time-out
// error. The trust question goes to the delegate (the name is checked by its evaluation); a refusal ends
// with -1012.
#pragma once

#include <memory>
#include <mutex>

#include "korvanet_client/network/KQFSocket.h"
#include "platform/dispatch/dispatch.h"
#include "platform/net/async_socket.h"

namespace korvanet {

class KQFNWSocket : public KQFSocket {
 public:
  static constexpr std::size_t kReceiveLimit = 4096;  // bytes per read at most
  static constexpr const char* kQueueName = "network.connection.queue";

  static std::shared_ptr<KQFNWSocket> socketWithHost(std::string host, std::string port);
  KQFNWSocket(std::string host, std::string port);
  ~KQFNWSocket() override;

  bool hasUseTLS() const override { return true; }
  void setUseTLS(bool useTLS) override { useTLS_ = useTLS; }
  bool useTLS() const { return useTLS_; }

  // Any thread; the work and the events run on the socket's queue.
  void connect() override;
  void writeData(platform::Bytes data) override;
  void readData() override;
  void disconnect() override;  // any thread; no event follows it
  void abort() override { disconnect(); }
  const char* className() const override { return "KQFNWSocket"; }

  platform::dispatch::Queue& queue() const { return *queue_; }

 private:
  void start();
  void onConnected();
  void onDisconnected(const std::optional<platform::Error>& error);
  double secondsLeft() const;  // until the deadline; platform::net::kNoTimeout without one
  std::string pathIPType() const;

  std::shared_ptr<platform::dispatch::Queue> queue_;
  bool useTLS_ = false;
  // The queue only:
  std::shared_ptr<platform::net::AsyncSocketDelegate> connectionDelegate_;
  platform::Bytes received_;  // read beyond the receive limit, served by the next reads
  bool trustRefused_ = false;
  bool ended_ = false;        // an ending event (error, closed) was reported
  unsigned boundIndex_ = 0;
  // Any thread:
  mutable std::mutex mutex_;
  std::shared_ptr<platform::net::AsyncSocket> connection_;
  bool cancelled_ = false;
};

}  // namespace korvanet
