// The URL session's errors: the platform's codes in "NSURLErrorDomain" with their localized descriptions,
// in one place. Every failure of a data task is one of these.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/foundation/error.h"

namespace platform::net {

inline constexpr std::int64_t kURLErrorUnknown = -1;
inline constexpr std::int64_t kURLErrorCancelled = -999;                 // cancelled by the caller or a hook
inline constexpr std::int64_t kURLErrorBadURL = -1000;                   // the address does not parse
inline constexpr std::int64_t kURLErrorTimedOut = -1001;                 // request or resource time-out
inline constexpr std::int64_t kURLErrorUnsupportedURL = -1002;           // a scheme other than http/https
inline constexpr std::int64_t kURLErrorCannotFindHost = -1003;           // the name did not resolve
inline constexpr std::int64_t kURLErrorCannotConnectToHost = -1004;      // connect refused or failed
inline constexpr std::int64_t kURLErrorNetworkConnectionLost = -1005;    // the peer closed or reset mid-way
inline constexpr std::int64_t kURLErrorHTTPTooManyRedirects = -1007;     // more hops than the session allows
inline constexpr std::int64_t kURLErrorNotConnectedToInternet = -1009;   // no route, or the bound interface is unusable
inline constexpr std::int64_t kURLErrorBadServerResponse = -1011;        // not HTTP, or broken framing
inline constexpr std::int64_t kURLErrorUserCancelledAuthentication = -1012;
inline constexpr std::int64_t kURLErrorDataLengthExceedsMaximum = -1103;  // body above the session's cap
inline constexpr std::int64_t kURLErrorSecureConnectionFailed = -1200;   // TLS failed for another reason
inline constexpr std::int64_t kURLErrorServerCertificateUntrusted = -1202;  // chain or name not trusted

// The platform's localized description of `code` (the description of -1202 names the host).
std::string urlErrorDescription(std::int64_t code, std::string_view host = {});

// An Error in "NSURLErrorDomain" with the description and the info keys "NSLocalizedDescription",
// "NSErrorFailingURLStringKey" (when `url` is given) and, when given, "underlying" (e.g. the libcurl text).
Error makeURLError(std::int64_t code, std::string_view url = {}, std::string_view host = {},
                   std::string_view underlying = {});

}  // namespace platform::net
