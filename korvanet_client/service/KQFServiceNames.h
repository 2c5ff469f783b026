// The registered names of the client's service classes and of its network class.
#pragma once

namespace korvanet {

inline constexpr const char* kKQFServiceConfigName = "KQFServiceConfig";
inline constexpr const char* kKQFServiceGetPhoneName = "KQFServiceGetPhone";
inline constexpr const char* kKQFServiceNotifyGetPhoneName = "KQFServiceNotifyGetPhone";
inline constexpr const char* kKQFServiceGetTokenName = "KQFServiceGetToken";
inline constexpr const char* kKQFServiceLogReportName = "KQFServiceLogReport";
inline constexpr const char* kKQFNetworkingName = "KQFNetworking";

}  // namespace korvanet
