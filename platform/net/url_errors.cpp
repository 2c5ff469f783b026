/*
 * Turns a numeric URL error code into readable text and packs both into an Error. makeURLError
 * asks urlErrorDescription for the text once, then uses it as the Error's message and as an info
 * entry, so the two agree. Neither function keeps state, so calls don't affect one another.
 */
#include "platform/net/url_errors.h"

namespace platform::net {

std::string urlErrorDescription(std::int64_t code, std::string_view host) {
  switch (code) {
    case kURLErrorCancelled: return "cancelled";
    case kURLErrorBadURL: return "bad URL";
    case kURLErrorTimedOut: return "The request timed out.";
    case kURLErrorUnsupportedURL: return "unsupported URL";
    case kURLErrorCannotFindHost: return "A server with the specified hostname could not be found.";
    case kURLErrorCannotConnectToHost: return "Could not connect to the server.";
    case kURLErrorNetworkConnectionLost: return "The network connection was lost.";
    case kURLErrorHTTPTooManyRedirects: return "too many HTTP redirects";
    case kURLErrorNotConnectedToInternet: return "The Internet connection appears to be offline.";
    case kURLErrorBadServerResponse: return "The operation couldn\u2019t be completed. (NSURLErrorDomain error -1011.)";
    case kURLErrorUserCancelledAuthentication:
      return "The operation couldn\u2019t be completed. (NSURLErrorDomain error -1012.)";
    case kURLErrorDataLengthExceedsMaximum: return "resource exceeds maximum size";
    case kURLErrorSecureConnectionFailed:
      return "An SSL error has occurred and a secure connection to the server cannot be made.";
    // The one case that uses `host`, and it has to build a string from pieces. With the default
    // empty host the sentence still forms, with nothing between its quotation marks.
    case kURLErrorServerCertificateUntrusted:
      return "The certificate for this server is invalid. You might be connecting to a server that is pretending "
             "to be \u201c" + std::string(host) + "\u201d which could put your confidential information at risk.";
    // kURLErrorUnknown and any code without a case end here; makeURLError still stores the number
    // it was given.
    default: return "An unknown error occurred.";
  }
}

Error makeURLError(std::int64_t code, std::string_view url, std::string_view host, std::string_view underlying) {
  Value info = Value::object();
  std::string description = urlErrorDescription(code, host);
  // Copied, not moved, because the text is needed again for the Error's own message below.
  info["NSLocalizedDescription"] = description;
  if (!url.empty()) info["NSErrorFailingURLStringKey"] = std::string(url);
  if (!underlying.empty()) info["underlying"] = std::string(underlying);
  return Error(kURLErrorDomain, code, std::move(description), std::move(info));
}

}  // namespace platform::net
