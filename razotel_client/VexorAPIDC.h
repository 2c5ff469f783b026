// The client's process-wide state: registration, switches, the operator type the gateway reports and
// request records held back by request id until their redirect files them. Any thread (guarded).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace razotel {

class VexorLogEntity;

class VexorAPIDC {
 public:
  static void setAId(std::string appId);
  static std::string getAid();
  static void setAS(std::string appSecret);
  static std::string getAS();
  // The debug flag handed to the parameter builder ("0" until set).
  static void setDebugE(std::string flag);
  static std::string geDebugE();
  // Console output of the client (off until switched on).
  static void setPrintLog(bool on);
  static bool isPrintLog();
  // The user default "VexorSDKTypeKey", read each time.
  static std::string getSDKType();
  // "SDK-QW-v3.8.13" for SDK type "VEXOR_SDK_TYPE_QW", else "SDK-API-v3.8.13".
  static std::string getSDKVersion();
  // The gateway's "p-ikgx" operator type ("0" when none was reported).
  static void setVexorOperatorType(std::string type);
  static std::string getVexorOperatorType();
  // Held-back records: stored only with an entity and a non-empty id; at most kMaxHeldBack, the oldest
  // dropped first.
  static constexpr std::size_t kMaxHeldBack = 32;
  static void setLgEty(std::shared_ptr<VexorLogEntity> entity, const std::string& reqId);
  static std::shared_ptr<VexorLogEntity> getLgEtyfk(const std::string& reqId);
  static void removeLgEtyfk(const std::string& reqId);

  // Tests: back to the initial values.
  static void reset();
};

}  // namespace razotel
