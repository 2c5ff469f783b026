// The client's six-digit result codes and their texts. Every answer carries "resultCode" and "desc"; the
// gateway's own codes pass through with the gateway's text, these are the ones the client decides itself.
#pragma once

#include <string>
#include <string_view>

namespace korvanet {

inline constexpr const char* kKQFSuccess = "103000";             // success (gateway, services, cache)
inline constexpr const char* kKQFDataParseFailed = "200021";     // no valid scrip; answer data unusable
inline constexpr const char* kKQFNoNetwork = "200022";           // no network
inline constexpr const char* kKQFTimeout = "200023";             // chain or transport time-out
inline constexpr const char* kKQFUnknownError = "200025";        // any other transport error
inline constexpr const char* kKQFCellularOff = "200027";         // cellular data off or unusable
inline constexpr const char* kKQFRequestFailed = "200028";       // HTTP status failure
inline constexpr const char* kKQFRedirectFailed = "200038";      // the cross-carrier road failed
inline constexpr const char* kKQFNoSIM = "200048";               // not produced by this client
inline constexpr const char* kKQFSocketFailed = "200050";        // socket errors
inline constexpr const char* kKQFSwitchAccount = "200060";       // not produced by this client
inline constexpr const char* kKQFPageIntercepted = "200061";     // a tap while the page's view is not loaded
inline constexpr const char* kKQFTooManyTaps = "200062";         // the sixth tap on one page
inline constexpr const char* kKQFBadAnswer = "200064";           // an answer without a usable code or data
inline constexpr const char* kKQFCertificateFailed = "200072";   // certificate and TLS failures
inline constexpr const char* kKQFOnlyKorvanet = "200080";        // not produced by this client
inline constexpr const char* kKQFServerBusy = "200082";          // a remote switch closes the service
inline constexpr const char* kKQFNoNotifyAddress = "200086";     // no notify request could be made
inline constexpr const char* kKQFPageShown = "200087";           // the login page is shown
inline constexpr const char* kKQFNoUsableAddress = "200096";     // the cellular socket found no usable address

// The text of `code` through the host's localisation (the Chinese text is the key and the fallback);
// "SDK不存在该返回码<code>" for a code outside the table. Any thread.
std::string KQFSDKErrorDescription(std::string_view code);

}  // namespace korvanet
