#include "platform/security/trust.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "platform/crypto/crypto.h"
#include "platform/foundation/settings.h"
#include "platform/foundation/text.h"

namespace platform::security {
namespace {

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;
using StorePtr = std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)>;

X509Ptr parseDer(const Bytes& der) {
  const unsigned char* p = der.data();
  X509* cert = der.empty() ? nullptr : d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (cert && p != der.data() + der.size()) {  // trailing garbage: not one certificate
    X509_free(cert);
    cert = nullptr;
  }
  if (!cert) ERR_clear_error();
  return X509Ptr(cert, X509_free);
}

Error paramError(std::string description) {
  ERR_clear_error();
  return Error(kOSStatusErrorDomain, kTrustParam, std::move(description));
}

Error notTrusted(long result, std::string_view host) {
  Value info = Value::object();
  info["verify_result"] = result;
  info["host"] = std::string(host);
  ERR_clear_error();
  return Error(kOSStatusErrorDomain, kTrustNotTrusted,
               "The certificate for \"" + std::string(host) + "\" is not trusted: " +
                   X509_verify_cert_error_string(result),
               std::move(info));
}

bool isIpAddress(std::string_view name) {
  std::string text(name);
  ASN1_OCTET_STRING* ip = a2i_IPADDRESS(text.c_str());
  if (!ip) {
    ERR_clear_error();
    return false;
  }
  ASN1_OCTET_STRING_free(ip);
  return true;
}

// Host names arrive with IPv6 brackets sometimes ("[::1]"); the check wants the bare address.
std::string bareName(std::string_view name) { return std::string(platform::text::withoutBrackets(name)); }

// Puts the name check (and, for pinned anchors, partial chains) on `param`.
std::optional<Error> applyParam(X509_VERIFY_PARAM* param, std::string_view peerName, const TrustPolicy& policy) {
  std::string name = bareName(peerName);
  if (name.empty()) return paramError("no peer name to check the certificate against");
  if (name.find('\0') != std::string::npos) return paramError("peer name holds a NUL character");
  int ok = 0;
  if (isIpAddress(name)) {
    X509_VERIFY_PARAM_set1_host(param, nullptr, 0);
    ok = X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str());
  } else {
    X509_VERIFY_PARAM_set1_ip(param, nullptr, 0);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    ok = X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size());
  }
  if (ok != 1) return paramError("peer name can't be checked: " + name);
  // A context reused under another policy must not keep partial chains from a pinned one.
  if (policy.isPinned()) {
    X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
  } else {
    X509_VERIFY_PARAM_clear_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
  }
  return std::nullopt;
}

// OpenSSL fills a certificate's cached fields (its extensions, key identifiers and hash) on first use, and
// a verification that finds them filled reads them without the certificate's lock. The store is shared by
// connections verifying at the same time, so its anchors are filled before anyone else sees the store.
StorePtr withCachedFields(StorePtr store) {
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store.get());
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
    if (X509* cert = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i))) X509_check_purpose(cert, -1, 0);
  }
  return store;
}

// A certificate store holding exactly the policy's anchors, built from scratch.
StorePtr buildStore(const TrustPolicy& policy, const std::string& caFile, Error* error) {
  StorePtr store(X509_STORE_new(), X509_STORE_free);
  if (!store) {
    *error = paramError("no memory for a certificate store");
    return StorePtr(nullptr, X509_STORE_free);
  }
  if (policy.isPinned()) {
    for (const Bytes& der : policy.anchors) {
      X509Ptr cert = parseDer(der);
      if (!cert || X509_STORE_add_cert(store.get(), cert.get()) != 1) {
        *error = paramError("an anchor certificate can't be read");
        return StorePtr(nullptr, X509_STORE_free);
      }
    }
    X509_STORE_set_flags(store.get(), X509_V_FLAG_PARTIAL_CHAIN);
    return withCachedFields(std::move(store));
  }
  int ok = caFile.empty() ? X509_STORE_set_default_paths(store.get())
                          : X509_STORE_load_file(store.get(), caFile.c_str());
  if (ok != 1) {
    *error = paramError(caFile.empty() ? "the system's root certificates can't be loaded"
                                       : "the CA file \"" + caFile + "\" can't be loaded");
    return StorePtr(nullptr, X509_STORE_free);
  }
  ERR_clear_error();  // the default paths may push harmless errors for missing directories
  return withCachedFields(std::move(store));
}

// What tells one trust configuration from another: the pinned anchors themselves, or the CA file setting
// with the file's identity and time of change (a file rewritten in place is read again), or the system's.
std::string configurationKey(const TrustPolicy& policy, const std::string& caFile) {
  if (policy.isPinned()) {
    Bytes all;
    for (const Bytes& der : policy.anchors) {
      const auto size = static_cast<std::uint32_t>(der.size());
      for (int shift = 0; shift < 32; shift += 8) all.push_back(static_cast<std::uint8_t>(size >> shift));
      all.insert(all.end(), der.begin(), der.end());
    }
    return "pinned:" + crypto::hexEncode(crypto::sha256(all));
  }
  if (caFile.empty()) return "system";
  struct stat st {};
  if (::stat(caFile.c_str(), &st) != 0) return "file:" + caFile;
  return "file:" + caFile + ":" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
         std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec);
}

// The objects of one kind used lately, by key, at most kMaxEntries of them, the most recently used kept: shared
// read-only by whoever takes them (OpenSSL counts their references, so one dropped from here lives on with its
// holders). Never destroyed: connections may close during exit.
template <class Key, class T, int (*UpRef)(T*), void (*Free)(T*)>
class RecentObjects {
 public:
  static constexpr std::size_t kMaxEntries = 16;

  // A reference to the object under `key` (the caller owns it): the kept one, else the reference `make` hands
  // over, made under the lock so that it is made once. A failure (null) is not kept: it is tried again later.
  template <class Make>
  T* get(const Key& key, Make&& make) {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->first == key) {
        T* object = it->second;
        UpRef(object);
        std::rotate(it, it + 1, entries_.end());  // most recently used last
        return object;
      }
    }
    T* object = make();
    if (!object) return nullptr;
    if (entries_.size() >= kMaxEntries) {
      Free(entries_.front().second);
      entries_.erase(entries_.begin());
    }
    UpRef(object);
    entries_.emplace_back(key, object);
    return object;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<Key, T*>> entries_;
};

// The stores built so far, one per trust configuration, shared by every connection and evaluation under it.
// A CA file that can't be read now is read again when it appears.
StorePtr makeStore(const TrustPolicy& policy, Error* error) {
  static auto& stores = *new RecentObjects<std::string, X509_STORE, X509_STORE_up_ref, X509_STORE_free>;
  const std::string caFile = policy.isPinned() ? std::string() : settings::string("ca_file");
  X509_STORE* store = stores.get(configurationKey(policy, caFile),
                                 [&] { return buildStore(policy, caFile, error).release(); });
  return StorePtr(store, X509_STORE_free);
}

// The certificates of chains evaluated lately, parsed, by their exact DER bytes: a peer sends the same chain on
// every connection, and decoding a certificate (its public key above all) costs more than checking it. An
// entry's cached fields are filled before anyone else sees it (see withCachedFields). Null for bytes that are
// not a certificate.
X509Ptr parsedCertificate(const Bytes& der) {
  static auto& certificates = *new RecentObjects<Bytes, X509, X509_up_ref, X509_free>;
  X509* cert = certificates.get(der, [&]() -> X509* {
    X509Ptr parsed = parseDer(der);
    if (parsed) X509_check_purpose(parsed.get(), -1, 0);
    return parsed.release();
  });
  return X509Ptr(cert, X509_free);
}

// The client contexts made so far, one per trust configuration, as the stores. Making a context is costly
// (OpenSSL fetches its algorithms and builds its cipher lists), more than the handshake's own bookkeeping:
// every connection under the same configuration shares one, which nobody changes once it is made. A reference
// the caller owns, or null and `error`.
SSL_CTX* sharedContext(const TrustPolicy& policy, Error* error) {
  static auto& contexts = *new RecentObjects<std::string, SSL_CTX, SSL_CTX_up_ref, SSL_CTX_free>;
  const std::string caFile = policy.isPinned() ? std::string() : settings::string("ca_file");
  return contexts.get(configurationKey(policy, caFile), [&]() -> SSL_CTX* {
    StorePtr store = makeStore(policy, error);
    if (!store) return nullptr;
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) {
      *error = paramError("no TLS context");
      return nullptr;
    }
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set1_cert_store(ctx, store.get());  // the context takes its own reference
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    return ctx;
  });
}

}  // namespace

std::vector<Bytes> certificatesFromPem(std::string_view pem) {
  std::vector<Bytes> out;
  if (pem.empty()) return out;
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  if (!bio) return out;
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    unsigned char* der = nullptr;
    int size = i2d_X509(cert, &der);
    if (size > 0) out.emplace_back(der, der + size);
    OPENSSL_free(der);
    X509_free(cert);
  }
  ERR_clear_error();  // the end of the input reads as an error
  return out;
}

std::vector<Bytes> certificatesFrom(const Bytes& pemOrDer) {
  if (parseDer(pemOrDer)) return {pemOrDer};
  return certificatesFromPem(std::string_view(reinterpret_cast<const char*>(pemOrDer.data()), pemOrDer.size()));
}

std::string trustConfigurationKey(const TrustPolicy& policy) {
  return configurationKey(policy, policy.isPinned() ? std::string() : settings::string("ca_file"));
}

std::optional<Error> configureClientContext(SSL_CTX* ctx, std::string_view peerName, const TrustPolicy& policy) {
  if (!ctx) return paramError("no TLS context");
  Error error;
  StorePtr store = makeStore(policy, &error);
  if (!store) return error;
  if (auto failed = applyParam(SSL_CTX_get0_param(ctx), peerName, policy)) return failed;
  SSL_CTX_set1_cert_store(ctx, store.get());  // shared: the context takes a reference
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  return std::nullopt;
}

std::optional<Error> configureClient(SSL* ssl, std::string_view peerName, const TrustPolicy& policy) {
  if (!ssl) return paramError("no TLS connection");
  SSL_CTX* ctx = SSL_get_SSL_CTX(ssl);
  Error error;
  StorePtr store = makeStore(policy, &error);
  if (!store) return error;
  if (auto failed = configureConnection(ssl, peerName, policy)) return failed;
  // The store lives on the context (OpenSSL 3.0 has no per-connection store that chains are built from).
  SSL_CTX_set1_cert_store(ctx, store.get());
  return std::nullopt;
}

SSL_CTX* sharedClientContext(const TrustPolicy& policy, Error* error) {
  Error ignored;
  return sharedContext(policy, error ? error : &ignored);
}

std::optional<Error> configureConnection(SSL* ssl, std::string_view peerName, const TrustPolicy& policy) {
  if (!ssl) return paramError("no TLS connection");
  if (auto failed = applyParam(SSL_get0_param(ssl), peerName, policy)) return failed;
  SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
  std::string name = bareName(peerName);
  if (!isIpAddress(name) && SSL_set_tlsext_host_name(ssl, name.c_str()) != 1) {
    return paramError("server name can't be sent: " + name);
  }
  return std::nullopt;
}

std::optional<Error> evaluateTrust(const std::vector<X509*>& chain, std::string_view host, const TrustPolicy& policy) {
  if (chain.empty() || !chain.front()) return paramError("no certificate to evaluate");
  Error error;
  StorePtr store = makeStore(policy, &error);
  if (!store) return error;
  std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509)*)> untrusted(sk_X509_new_null(),
                                                                       [](STACK_OF(X509)* s) { sk_X509_free(s); });
  if (!untrusted) return paramError("no memory for the chain");
  for (std::size_t i = 1; i < chain.size(); ++i) {
    if (chain[i]) sk_X509_push(untrusted.get(), chain[i]);
  }
  std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(), X509_STORE_CTX_free);
  if (!ctx || X509_STORE_CTX_init(ctx.get(), store.get(), chain.front(), untrusted.get()) != 1) {
    return paramError("the chain can't be evaluated");
  }
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
  X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
  if (auto failed = applyParam(param, host, policy)) return failed;
  if (X509_verify_cert(ctx.get()) == 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  long result = X509_STORE_CTX_get_error(ctx.get());
  if (result == X509_V_OK) result = X509_V_ERR_UNSPECIFIED;
  return notTrusted(result, host);
}

std::optional<Error> evaluateTrust(const std::vector<Bytes>& derChain, std::string_view host,
                                   const TrustPolicy& policy) {
  std::vector<X509Ptr> owned;
  std::vector<X509*> chain;
  for (const Bytes& der : derChain) {
    X509Ptr cert = parsedCertificate(der);
    if (!cert) return paramError("a certificate of the chain can't be read");
    chain.push_back(cert.get());
    owned.push_back(std::move(cert));
  }
  return evaluateTrust(chain, host, policy);
}

}  // namespace platform::security
