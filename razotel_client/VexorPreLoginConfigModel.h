// The time-outs of one pre-login, in seconds: the URL session's resource and request time-outs (the request
// time-out is also the socket's connect time-out) and the outside timer on the whole request, from which the
// budget of a gateway redirect is taken. A model of zeros lets each transport use its own fallbacks.
#pragma once

namespace razotel {

class VexorPreLoginConfigModel {
 public:
  // All zeros (the transports then use 6 s resource, 3 s request/connect and 8 s total).
  VexorPreLoginConfigModel() = default;
  // 6 s resource, 6 s connect, 8 s total.
  static VexorPreLoginConfigModel initWithDefaultConfig();

  double timeoutIntervalForResource() const { return timeoutIntervalForResource_; }
  double connectTimeoutInterval() const { return connectTimeoutInterval_; }
  double totalTimeoutInterval() const { return totalTimeoutInterval_; }
  void setTimeoutIntervalForResource(double s) { timeoutIntervalForResource_ = s; }
  void setConnectTimeoutInterval(double s) { connectTimeoutInterval_ = s; }
  void setTotalTimeoutInterval(double s) { totalTimeoutInterval_ = s; }

 private:
  double timeoutIntervalForResource_ = 0;
  double connectTimeoutInterval_ = 0;
  double totalTimeoutInterval_ = 0;
};

}  // namespace razotel
