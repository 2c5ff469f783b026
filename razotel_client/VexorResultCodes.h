// The client's own result codes and error domains, in one place. The gateway's codes pass through unchanged;
// these are the ones the client decides itself (the "msg" texts are what the host reads).
#pragma once

#include <cstdint>

namespace razotel {

inline constexpr const char* kVexorNetworkErrorDomain = "VexorNetworkErrorDomain";  // checks, URL session, gateway
inline constexpr const char* kVexorAPIRequestError = "VexorAPIRequestError";  // socket, and every total time-out

inline constexpr std::int64_t kVexorSuccess = 0;
inline constexpr std::int64_t kVexorRedirect = 30002;         // "data" holds the redirect addresses; never reaches a caller
inline constexpr std::int64_t kVexorHeldBack = -10020;        // a failure whose record is held back
inline constexpr std::int64_t kVexorTimeStampRejected = -30001;  // the gateway rejects the client's time stamp
inline constexpr std::int64_t kVexorTimeStampExpired = -10009;   // the same, other wording
inline constexpr std::int64_t kVexorNoResult = -98760;        // the answer has no numeric "result"
inline constexpr std::int64_t kVexorTimeout = 80000;          // "请求超时": total time-out, or a time-out text
inline constexpr std::int64_t kVexorUnreadable = 80001;       // answer unreadable, or any other transport error
inline constexpr std::int64_t kVexorBadStatus = 80002;        // HTTP status other than 200 and 302
inline constexpr std::int64_t kVexorNoCellular = 80004;       // "移动网络未开启": the cellular interface has no address
inline constexpr std::int64_t kVexorNoRoute = 80008;          // no route to host
inline constexpr std::int64_t kVexorNotResolved = 80009;      // host name not resolved
inline constexpr std::int64_t kVexorClosedByPeer = 80010;     // connection closed by the peer
inline constexpr std::int64_t kVexorNoPermission = 80012;     // "无蜂窝数据权限": the app may not use cellular data
inline constexpr std::int64_t kVexorNotRegistered = 80103;    // "SDK未初始化": no appId registered
inline constexpr std::int64_t kVexorNoAddress = 80500;        // "传入参数为空": the script bridge got no address
inline constexpr std::int64_t kVexorHostTimeout = 80301;      // only as "rt" of a host-reported time-out record

inline constexpr const char* kMsgTimeout = "请求超时";
inline constexpr const char* kMsgUnreadable = "网络返回解析错误";
inline constexpr const char* kMsgSocketUnreadable = "网络错误-TCP";
inline constexpr const char* kMsgRedirectUnusable = "网络返回解析错误-redirect";
inline constexpr const char* kMsgBadStatus = "响应码错误";
inline constexpr const char* kMsgNoCellular = "移动网络未开启";
inline constexpr const char* kMsgNoPermission = "无蜂窝数据权限";
inline constexpr const char* kMsgNotRegistered = "SDK未初始化";
inline constexpr const char* kMsgNoAddress = "传入参数为空";

}  // namespace razotel
