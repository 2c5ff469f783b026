// One request's record for the local log: start, duration, result, error text and parameters. A request
// and the held-back map may share it, so it is handed around as a shared pointer; fields are guarded.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace razotel {

class VexorLogEntity {
 public:
  static constexpr std::int64_t kInitialResult = -98765;

  // A record stamped now: beginRequestTime in ms since 1970, date "yyyy-MM-dd HH:mm:ss.SSS".
  static std::shared_ptr<VexorLogEntity> make();

  double beginRequestTime() const;
  void setBeginRequestTime(double ms);
  double totalTime() const;
  void setTotalTime(double ms);
  // totalTime := now - beginRequestTime, whole milliseconds rounded down.
  void markEnd();
  std::string ep() const;
  void setEp(std::string v);
  std::int64_t rt() const;
  void setRt(std::int64_t v);
  std::string date() const;
  void setDate(std::string v);
  std::string errorParams() const;
  void setErrorParams(std::string v);
  std::string msg() const;
  void setMsg(std::string v);
  std::string api() const;
  void setApi(std::string v);

 private:
  mutable std::mutex mutex_;
  double beginRequestTime_ = 0;
  double totalTime_ = 0;
  std::string ep_;
  std::int64_t rt_ = kInitialResult;
  std::string date_;
  std::string errorParams_;
  std::string msg_;
  std::string api_ = "presdk";
};

}  // namespace razotel
