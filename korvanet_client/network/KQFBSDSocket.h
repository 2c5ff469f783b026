// A blocking TCP socket to the gateway, resolved and bound to the cellular interface by hand: the carrier of
// plain HTTP before system 13.0 and of the TLS socket. With useCellular it uses only the address families the
// cellular interface has and binds to it (falling back to an unbound socket only when wifiwwanNetwork is NO).
// Connect, read and write block the calling thread until done or the deadline; SIGPIPE is never raised.
#pragma once

#include <netdb.h>
#include <sys/socket.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "korvanet_client/network/KQFSocket.h"

namespace korvanet {

class KQFBSDSocket : public KQFBufferSocket {
 public:
  static constexpr int kReadRetries = 10;  // reads of 0 bytes before the socket reports closed

  static std::shared_ptr<KQFBSDSocket> socketWithHost(std::string host, std::string port);
  KQFBSDSocket(std::string host, std::string port) : KQFBufferSocket(std::move(host), std::move(port)) {}
  ~KQFBSDSocket() override;

  // The address families (AF_INET, AF_INET6) the cellular interface has among the interfaces that are up;
  // nothing when the interface list cannot be read.
  static std::optional<std::set<int>> cellularIPTypeSet();

  void connect() override;
  void writeData(platform::Bytes data) override;
  void readData() override;
  void disconnect() override;
  void abort() override;
  const char* className() const override { return "KQFBSDSocket"; }

  // After connect: "ipv4" / "ipv6", and the descriptor (-1 when none).
  const std::string& familyName() const { return familyName_; }
  int descriptor() const { return fd_.load(); }
  int retries() const { return retries_; }

 private:
  void doConnect();
  void doWrite(platform::Bytes data);
  void doRead();
  // The step's error: the system's number as code, "<step>-><system text>"; the socket is closed.
  platform::Error systemError(const char* step, int number) const;
  void closeDescriptor();
  // getaddrinfo within the deadline (and until an abort): its code, EAI_AGAIN when the wait ended first.
  int resolve(const struct addrinfo& hints, struct addrinfo** results) const;
  bool abortRequested() const;
  // Waits until the descriptor is ready for `events` or the deadline: 0, or the errno (ETIMEDOUT).
  int waitFor(short events) const;

  mutable std::mutex mutex_;       // guards closing against abort from another thread
  std::atomic<int> fd_{-1};
  bool aborted_ = false;
  int family_ = 0;
  std::string familyName_;
  int retries_ = kReadRetries;
};

}  // namespace korvanet
