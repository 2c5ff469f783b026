// Certificate trust: chains evaluated directly and through a real TLS handshake over memory BIOs, under the
// CA-file policy and pinned anchors, with certificates this test makes itself.
#include "platform/security/trust.h"

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "platform/foundation/settings.h"

namespace platform::security {
namespace {

// One certificate with its private key and both encodings. The shared pointers carry OpenSSL's own
// free functions, so copying a Cert shares the handles instead of duplicating them. The DER form
// feeds chains and pinned anchors, the PEM form feeds CA files, and the key signs child
// certificates and lets the handshake server prove its identity.
struct Cert {
  std::shared_ptr<X509> x509;
  std::shared_ptr<EVP_PKEY> key;
  Bytes der;
  std::string pem;
};

// Parses `value` in OpenSSL's extension syntax, where a leading "critical," marks the extension
// critical. It returns void because ASSERT_TRUE needs that: a failed assertion leaves only this
// helper, and makeCert carries on with the test already marked as failed.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context tells the parser which certificates to derive values from: "hash" uses the
  // subject's public key, and "keyid:always" copies the issuer's subject key identifier. Both must
  // therefore be in place before the extension that needs them.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  ASSERT_TRUE(ext) << value;
  // X509_add_ext stores a copy, at the end for position -1, so the local extension still has to be
  // freed.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for `cn` with the given subjectAltName (empty: none), signed by `issuer` (null: self-signed),
// valid from `from` to `to` seconds relative to now.
Cert makeCert(const char* cn, const Cert* issuer, bool ca, const char* san, long from = -3600, long to = 86400) {
  Cert c;
  c.key.reset(EVP_EC_gen("P-256"), EVP_PKEY_free);
  X509* x = X509_new();
  // The shared pointer owns the certificate from here on; `x` is only a shorthand that stays valid
  // while `c` does.
  c.x509.reset(x, X509_free);
  // The counter runs across all calls, so certificates from the same issuer never share a serial
  // number.
  static long serial = 1;
  // Version numbers count from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
  // Offsets are in seconds from now: the defaults -3600 and 86400 give a certificate valid since
  // an hour ago and for one more day.
  X509_gmtime_adj(X509_getm_notBefore(x), from);
  X509_gmtime_adj(X509_getm_notAfter(x), to);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  // A self-signed certificate is its own issuer, so its issuer name is copied from the subject
  // name set just above.
  X509* issuerCert = issuer ? issuer->x509.get() : x;
  X509_set_issuer_name(x, X509_get_subject_name(issuerCert));
  X509_set_pubkey(x, c.key.get());
  addExtension(x, issuerCert, NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
  addExtension(x, issuerCert, NID_key_usage,
               ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature,keyEncipherment");
  addExtension(x, issuerCert, NID_subject_key_identifier, "hash");
  // Naming the issuer's key lets chain building match parent and child by key as well as by name.
  // A self-signed certificate goes without it.
  if (issuer) addExtension(x, issuerCert, NID_authority_key_identifier, "keyid:always");
  if (!ca) addExtension(x, issuerCert, NID_ext_key_usage, "serverAuth");
  if (san && *san) addExtension(x, issuerCert, NID_subject_alt_name, san);
  // Signing comes last because the signature covers the names, dates, key and extensions; a change
  // after this point would make it invalid. Without an issuer the certificate's own key signs.
  X509_sign(x, issuer ? issuer->key.get() : c.key.get(), EVP_sha256());
  // Given a null pointer, i2d_X509 allocates the buffer itself, so the bytes are copied out and
  // the buffer is released with OPENSSL_free.
  unsigned char* der = nullptr;
  int size = i2d_X509(x, &der);
  c.der.assign(der, der + size);
  OPENSSL_free(der);
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, x);
  char* data = nullptr;
  // `data` points into memory that the BIO owns, so the text must be copied before BIO_free.
  long length = BIO_get_mem_data(bio, &data);
  c.pem.assign(data, static_cast<std::size_t>(length));
  BIO_free(bio);
  return c;
}

// root -> intermediate -> leaves; a stranger CA that nobody trusts.
struct Pki {
  // Members are initialized in declaration order and each issuer is passed by address, so an
  // issuer must stay declared above everything it signs.
  Cert root = makeCert("Test Root", nullptr, true, "");
  Cert inter = makeCert("Test Intermediate", &root, true, "");
  Cert leaf = makeCert("localhost", &inter, false, "DNS:localhost,IP:127.0.0.1,IP:::1");
  Cert other = makeCert("other.example", &inter, false, "DNS:other.example");
  // Valid from two hours ago until one hour ago. Name and issuer match those of `leaf`, so the
  // dates are the only reason to refuse it.
  Cert expired = makeCert("localhost", &inter, false, "DNS:localhost", -7200, -3600);
  Cert selfSigned = makeCert("localhost", nullptr, false, "DNS:localhost,IP:127.0.0.1");
  Cert stranger = makeCert("Stranger Root", nullptr, true, "");
  // Carries the name localhost, so a refusal comes from its unknown root and not from a name
  // mismatch.
  Cert strangerLeaf = makeCert("localhost", &stranger, false, "DNS:localhost");
};

// Built on the first call and then shared by all tests in the process, so the keys are generated
// once. Tests get a const reference and must leave the certificates as they are.
const Pki& pki() {
  static const Pki p;
  return p;
}

// Gives each test its own directory with a CA file holding only the test root, and points the
// "ca_file" setting at it. The setting outlives the fixture object, so TearDown resets it; a test
// may repoint it freely without restoring it.
class TrustTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, which is why this is a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/trust-test-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    dir_ = pattern;
    caFile_ = dir_ + "/ca.pem";
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the setting names it.
    std::ofstream(caFile_) << pki().root.pem;
    settings::set("ca_file", caFile_);
  }
  void TearDown() override {
    settings::set("ca_file", nullptr);
    std::filesystem::remove_all(dir_);
  }
  std::string dir_, caFile_;
};

// The verify result of a failure (0 for a pass).
long resultOf(const std::optional<Error>& error) {
  // Anything but a trust failure is reported here, so a parameter error cannot pass for a refused
  // chain. If the info lacks a verify result, -1 is returned, which matches no expected value in
  // the tests.
  if (!error) return 0;
  EXPECT_EQ(error->domain, kOSStatusErrorDomain);
  EXPECT_EQ(error->code, kTrustNotTrusted) << error->description;
  return integerOf(get(error->info, "verify_result")).value_or(-1);
}

// Runs a table of chains, leaf first, against a host and a policy, and compares the OpenSSL verify
// code. Neighbouring rows mostly differ in one input, so a failing row points at one rule. For
// example, the stranger's leaf sent with its root ends in a self-signed certificate nobody trusts,
// while the same leaf sent alone ends in a missing issuer.
TEST_F(TrustTest, EvaluatesChainsUnderEachPolicy) {
  const Pki& p = pki();
  const TrustPolicy caFile = TrustPolicy::system();
  // Only the intermediate is an anchor here. The rows below expect the chain to be accepted
  // although it stops short of a self-signed root, and also when the peer sends the leaf alone,
  // since the anchor supplies the missing issuer.
  const TrustPolicy pinnedInter = TrustPolicy::pinned({p.inter.der});
  const TrustPolicy pinnedRoot = TrustPolicy::pinned({p.root.der});
  const TrustPolicy pinnedStranger = TrustPolicy::pinned({p.stranger.der});
  const TrustPolicy pinnedSelf = TrustPolicy::pinned({p.selfSigned.der});
  struct Case {
    const char* what;
    std::vector<Bytes> chain;
    const char* host;
    // The rows only point at the policies, so the policy objects above must outlive the table.
    const TrustPolicy* policy;
    long result;
  } cases[] = {
      {"right name", {p.leaf.der, p.inter.der}, "localhost", &caFile, 0},
      {"IPv4 address", {p.leaf.der, p.inter.der}, "127.0.0.1", &caFile, 0},
      {"IPv6 address in brackets", {p.leaf.der, p.inter.der}, "[::1]", &caFile, 0},
      {"name case", {p.leaf.der, p.inter.der}, "LocalHost", &caFile, 0},
      {"wrong name", {p.leaf.der, p.inter.der}, "other.example", &caFile, X509_V_ERR_HOSTNAME_MISMATCH},
      {"wrong address", {p.leaf.der, p.inter.der}, "127.0.0.2", &caFile, X509_V_ERR_IP_ADDRESS_MISMATCH},
      {"other leaf", {p.other.der, p.inter.der}, "localhost", &caFile, X509_V_ERR_HOSTNAME_MISMATCH},
      {"other leaf, its name", {p.other.der, p.inter.der}, "other.example", &caFile, 0},
      {"expired", {p.expired.der, p.inter.der}, "localhost", &caFile, X509_V_ERR_CERT_HAS_EXPIRED},
      {"self-signed", {p.selfSigned.der}, "localhost", &caFile, X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT},
      {"unknown CA", {p.strangerLeaf.der, p.stranger.der}, "localhost", &caFile,
       X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN},
      {"unknown CA, root not sent", {p.strangerLeaf.der}, "localhost", &caFile,
       X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
      {"intermediate missing", {p.leaf.der}, "localhost", &caFile, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
      {"pinned intermediate, root absent", {p.leaf.der, p.inter.der}, "localhost", &pinnedInter, 0},
      {"pinned intermediate, leaf alone", {p.leaf.der}, "127.0.0.1", &pinnedInter, 0},
      {"pinned intermediate, wrong name", {p.leaf.der, p.inter.der}, "other.example", &pinnedInter,
       X509_V_ERR_HOSTNAME_MISMATCH},
      {"pinned intermediate, expired", {p.expired.der}, "localhost", &pinnedInter, X509_V_ERR_CERT_HAS_EXPIRED},
      {"pinned root", {p.leaf.der, p.inter.der}, "localhost", &pinnedRoot, 0},
      {"pinned stranger only", {p.leaf.der, p.inter.der}, "localhost", &pinnedStranger,
       X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
      {"pinned self-signed leaf", {p.selfSigned.der}, "localhost", &pinnedSelf, 0},
      {"pinned self-signed leaf, wrong name", {p.selfSigned.der}, "other.example", &pinnedSelf,
       X509_V_ERR_HOSTNAME_MISMATCH},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resultOf(evaluateTrust(c.chain, c.host, *c.policy)), c.result) << c.what;
  }
  // The X509 form gives the same answers.
  std::vector<X509*> chain = {p.leaf.x509.get(), p.inter.x509.get()};
  // evaluateTrust returns an empty optional for a trusted chain, so EXPECT_FALSE means accepted
  // and EXPECT_TRUE means refused, here and in the tests below.
  EXPECT_FALSE(evaluateTrust(chain, "localhost", caFile));
  EXPECT_EQ(resultOf(evaluateTrust(chain, "other.example", pinnedInter)), X509_V_ERR_HOSTNAME_MISMATCH);
}

// Connections under one trust configuration share one store, read once; a changed configuration (another
// CA file, the file rewritten, pinned anchors) gets its own.
TEST_F(TrustTest, OneStorePerTrustConfigurationRebuiltWhenItChanges) {
  const Pki& p = pki();
  using CtxPtr = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;
  // Configures a new context and returns the store it uses. The pointer is borrowed from the
  // context, which `holder` keeps alive. That matters for the comparisons: were a context freed
  // early, its store's address could be reused and two different stores could look equal.
  auto storeOf = [](const TrustPolicy& policy, CtxPtr& holder) {
    holder = CtxPtr(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    EXPECT_FALSE(configureClientContext(holder.get(), "localhost", policy));
    return SSL_CTX_get_cert_store(holder.get());
  };
  CtxPtr a(nullptr, SSL_CTX_free), b(nullptr, SSL_CTX_free), c(nullptr, SSL_CTX_free), d(nullptr, SSL_CTX_free),
      e(nullptr, SSL_CTX_free);
  const TrustPolicy pinned = TrustPolicy::pinned({p.inter.der});
  X509_STORE* first = storeOf(TrustPolicy::system(), a);
  EXPECT_EQ(storeOf(TrustPolicy::system(), b), first) << "the same CA file: the same store";
  X509_STORE* pinnedStore = storeOf(pinned, c);
  EXPECT_NE(pinnedStore, first);
  // This policy is a separate object built from the same bytes, so the match shows that the
  // anchors' content decides, not the identity of the policy object.
  EXPECT_EQ(storeOf(TrustPolicy::pinned({p.inter.der}), d), pinnedStore) << "the same anchors: the same store";

  // One chain per root. After each switch of anchors both are evaluated, so the test sees the new
  // root being accepted and the old one being dropped.
  const std::vector<Bytes> ours = {p.leaf.der, p.inter.der}, theirs = {p.strangerLeaf.der, p.stranger.der};
  const std::string strangerFile = dir_ + "/stranger.pem";
  std::ofstream(strangerFile) << p.stranger.pem;
  settings::set("ca_file", strangerFile);
  EXPECT_NE(storeOf(TrustPolicy::system(), e), first) << "another CA file: another store";
  EXPECT_TRUE(evaluateTrust(ours, "localhost", TrustPolicy::system()));
  EXPECT_FALSE(evaluateTrust(theirs, "localhost", TrustPolicy::system()));

  // The first file rewritten in place with the stranger's root: read again.
  settings::set("ca_file", caFile_);
  // Shows that the original file still trusts our chain just before it is rewritten, so the
  // refusal that follows can only come from the new content.
  EXPECT_FALSE(evaluateTrust(ours, "localhost", TrustPolicy::system()));
  // Truncating removes the old root. The extra newline lies outside the PEM block, so the file
  // still holds exactly one certificate.
  std::ofstream(caFile_, std::ios::trunc) << p.stranger.pem << "\n";
  EXPECT_TRUE(evaluateTrust(ours, "localhost", TrustPolicy::system()));
  EXPECT_FALSE(evaluateTrust(theirs, "localhost", TrustPolicy::system()));
  // The contexts configured before keep working with the store they hold.
  EXPECT_EQ(SSL_CTX_get_cert_store(a.get()), first);
}

// Connections verify against one shared store at the same time, also its very first use: the anchors' cached
// fields were filled before the store was shared, so no verification writes into a certificate that another
// one reads (ThreadSanitizer, in the test command's run, reports it otherwise).
TEST_F(TrustTest, ChainsEvaluatedAtOnceAgainstAFreshStore) {
  const Pki& p = pki();
  const std::vector<Bytes> chain = {p.leaf.der, p.inter.der};
  constexpr int kRounds = 12, kThreads = 6;
  for (int round = 0; round < kRounds; ++round) {
    const std::string file = dir_ + "/ca-" + std::to_string(round) + ".pem";  // a new file: a new store
    std::ofstream(file) << p.root.pem;
    settings::set("ca_file", file);
    // `ready` works as a starting gate: each thread counts itself in and spins until all six have
    // arrived, so that they reach the new store close together. Both counters are new in each
    // round.
    std::atomic<int> ready{0}, trusted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        ++ready;
        while (ready < kThreads) std::this_thread::yield();
        // Threads only count successes; the expectation is checked once on the main thread, after
        // the join.
        if (!evaluateTrust(chain, "localhost", TrustPolicy::system())) ++trusted;
      });
    }
    // The threads hold references to this round's locals, so they must finish before the loop body
    // ends.
    for (auto& t : threads) t.join();
    EXPECT_EQ(trusted, kThreads) << "round " << round;
  }
}

TEST_F(TrustTest, SystemRootsDoNotKnowOurTestCa) {
  settings::set("ca_file", nullptr);  // back to the default ("" = system roots)
  // The chain sent stops at the intermediate, whose issuer is the test root. The system roots do
  // not contain it, so the lookup fails there, and the result is a missing issuer and not an
  // untrusted self-signed certificate.
  EXPECT_EQ(resultOf(evaluateTrust({pki().leaf.der, pki().inter.der}, "localhost", TrustPolicy::system())),
            X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
}

// Input that cannot be evaluated at all must give kTrustParam, distinct from the kTrustNotTrusted
// code that resultOf expects for a refused chain.
TEST_F(TrustTest, BadArgumentsAreParamErrors) {
  const Pki& p = pki();
  // In turn: an empty chain, bytes that are no certificate, an empty host, a host with an embedded
  // NUL, and an anchor that does not parse. The host's length is given explicitly as 14 (9 for
  // "localhost", 1 for the NUL, 4 for "evil"); built from the literal alone, the view would end at
  // the NUL and hold plain "localhost", a name the leaf really has.
  std::optional<Error> errors[] = {
      evaluateTrust(std::vector<Bytes>{}, "localhost", TrustPolicy::system()),
      evaluateTrust(std::vector<Bytes>{Bytes{1, 2, 3}}, "localhost", TrustPolicy::system()),
      evaluateTrust({p.leaf.der}, "", TrustPolicy::pinned({p.inter.der})),
      evaluateTrust({p.leaf.der}, std::string_view("localhost\0evil", 14), TrustPolicy::pinned({p.inter.der})),
      evaluateTrust({p.leaf.der}, "localhost", TrustPolicy::pinned({Bytes{0x30, 0x01}})),
  };
  for (const auto& e : errors) {
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code, kTrustParam) << e->description;
  }
  // Chain and host are good this time, so the unreadable CA file alone causes the error: it does
  // not fall back to other roots.
  settings::set("ca_file", dir_ + "/missing.pem");
  auto e = evaluateTrust({p.leaf.der, p.inter.der}, "localhost", TrustPolicy::system());
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code, kTrustParam);
}

TEST_F(TrustTest, ReadsCertificatesFromPemAndDer) {
  const Pki& p = pki();
  // Text outside the PEM blocks is skipped, and the certificates come back as DER in file order.
  auto both = certificatesFromPem(p.leaf.pem + "junk between\n" + p.inter.pem);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0], p.leaf.der);
  EXPECT_EQ(both[1], p.inter.der);
  // certificatesFrom takes either encoding and yields the same DER for both. Input without a
  // usable certificate gives an empty vector, so callers have to check for that.
  EXPECT_EQ(certificatesFrom(p.root.der), std::vector<Bytes>{p.root.der});
  EXPECT_EQ(certificatesFrom(Bytes(p.root.pem.begin(), p.root.pem.end())), std::vector<Bytes>{p.root.der});
  EXPECT_TRUE(certificatesFromPem("no certificate").empty());
  EXPECT_TRUE(certificatesFrom(Bytes{0x30, 0x82, 0x01}).empty());
}

// A TLS handshake between a client configured by us and a server holding `chain`, all in memory.
struct Handshake {
  // Seen from the client: its handshake finished and neither side reported a fatal error. The -1
  // in the next field survives only if no client context could be made.
  bool ok = false;
  long verifyResult = -1;
  std::string serverName;  // the SNI the server saw
};

// How the client is configured: its own context, its connection (configureClient), or a connection made from
// the context shared by every connection under the policy (configureConnection).
enum class ClientSetup { context, connection, shared };

// Runs one complete handshake on the calling thread and reports the client's view of it. `chain`
// starts with the server's own certificate, whose key the server uses; the rest are sent along as
// intermediates. `setup` decides which of the configure functions is exercised and at which point.
Handshake handshake(const std::vector<const Cert*>& chain, std::string_view peerName, const TrustPolicy& policy,
                    ClientSetup setup) {
  const bool perConnection = setup == ClientSetup::connection;
  Handshake result;
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> serverCtx(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  // The unique_ptr gives back one reference in either case, including the one returned by
  // sharedClientContext.
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> clientCtx(
      setup == ClientSetup::shared ? sharedClientContext(policy, nullptr) : SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  if (!clientCtx) {
    // ASSERT macros cannot be used in a function that returns a value, so the failure is recorded
    // and the default result returned.
    ADD_FAILURE() << "no client context";
    return result;
  }
  SSL_CTX_use_certificate(serverCtx.get(), chain[0]->x509.get());
  SSL_CTX_use_PrivateKey(serverCtx.get(), chain[0]->key.get());
  for (std::size_t i = 1; i < chain.size(); ++i) {
    // SSL_CTX_add_extra_chain_cert takes over the caller's reference instead of adding one.
    // Without this extra reference, freeing the server context would release a certificate that
    // pki() still holds.
    X509_up_ref(chain[i]->x509.get());
    SSL_CTX_add_extra_chain_cert(serverCtx.get(), chain[i]->x509.get());
  }
  // Must happen before SSL_new, because a connection takes its settings from the context when it
  // is created. The other two setups configure the finished connection instead.
  if (setup == ClientSetup::context) {
    EXPECT_FALSE(configureClientContext(clientCtx.get(), peerName, policy));
  }
  std::unique_ptr<SSL, decltype(&SSL_free)> client(SSL_new(clientCtx.get()), SSL_free);
  std::unique_ptr<SSL, decltype(&SSL_free)> server(SSL_new(serverCtx.get()), SSL_free);
  if (perConnection) {
    EXPECT_FALSE(configureClient(client.get(), peerName, policy));
  }
  if (setup == ClientSetup::shared) {
    EXPECT_FALSE(configureConnection(client.get(), peerName, policy));
  }
  BIO *clientBio = nullptr, *serverBio = nullptr;
  // Bytes written to one BIO can be read from the other, which stands in for a socket; size 0
  // selects the default buffer.
  BIO_new_bio_pair(&clientBio, 0, &serverBio, 0);
  // Each connection takes ownership of its BIO, used for both reading and writing, so neither is
  // freed here.
  SSL_set_bio(client.get(), clientBio, clientBio);
  SSL_set_bio(server.get(), serverBio, serverBio);
  SSL_set_connect_state(client.get());
  SSL_set_accept_state(server.get());
  bool clientDone = false, serverDone = false, failed = false;
  // Each side in turn goes as far as it can. Wanting to read or write just means waiting for the
  // other side; any other error ends the exchange. The limit of 50 rounds keeps two sides that
  // wait for each other from looping forever.
  for (int round = 0; round < 50 && !(clientDone && serverDone) && !failed; ++round) {
    for (auto [ssl, done] : {std::pair{client.get(), &clientDone}, std::pair{server.get(), &serverDone}}) {
      if (*done) continue;
      int r = SSL_do_handshake(ssl);
      if (r == 1) {
        *done = true;
      } else {
        int err = SSL_get_error(ssl, r);
        if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) failed = true;
      }
    }
  }
  // A refused handshake leaves entries in this thread's OpenSSL error queue. SSL_get_error also
  // looks at that queue, so they must not leak into the next handshake.
  ERR_clear_error();
  result.ok = clientDone && !failed;
  result.verifyResult = SSL_get_verify_result(client.get());
  // OpenSSL returns null if the client sent no server name; the string then stays empty, which the
  // tests for IP addresses rely on.
  if (const char* sni = SSL_get_servername(server.get(), TLSEXT_NAMETYPE_host_name)) result.serverName = sni;
  return result;
}

// Sends each case through all three ways of configuring a client, expecting the same verdict from
// each, then checks the server name sent and the reuse of one context under a second policy.
TEST_F(TrustTest, ConfiguredClientsVerifyDuringTheHandshake) {
  const Pki& p = pki();
  const TrustPolicy pinnedInter = TrustPolicy::pinned({p.inter.der});
  struct Case {
    const char* what;
    std::vector<const Cert*> chain;
    const char* peer;
    TrustPolicy policy;
    long result;
  } cases[] = {
      {"ca file, right name", {&p.leaf, &p.inter}, "localhost", TrustPolicy::system(), X509_V_OK},
      {"ca file, address", {&p.leaf, &p.inter}, "127.0.0.1", TrustPolicy::system(), X509_V_OK},
      {"ca file, wrong name", {&p.leaf, &p.inter}, "other.example", TrustPolicy::system(),
       X509_V_ERR_HOSTNAME_MISMATCH},
      {"ca file, expired", {&p.expired, &p.inter}, "localhost", TrustPolicy::system(), X509_V_ERR_CERT_HAS_EXPIRED},
      {"ca file, self-signed", {&p.selfSigned}, "localhost", TrustPolicy::system(),
       X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT},
      {"pinned, partial chain", {&p.leaf, &p.inter}, "localhost", pinnedInter, X509_V_OK},
      {"pinned, wrong name", {&p.leaf, &p.inter}, "other.example", pinnedInter, X509_V_ERR_HOSTNAME_MISMATCH},
      {"pinned other anchor", {&p.leaf, &p.inter}, "localhost", TrustPolicy::pinned({p.stranger.der}),
       X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
  };
  // The shared contexts serve every case in turn: one connection's name or anchors never carry over to the next.
  for (ClientSetup setup : {ClientSetup::context, ClientSetup::connection, ClientSetup::shared}) {
    const char* how = setup == ClientSetup::context ? " (SSL_CTX)" : setup == ClientSetup::connection ? " (SSL)" : " (shared)";
    for (const auto& c : cases) {
      Handshake h = handshake(c.chain, c.peer, c.policy, setup);
      // Both checks are needed: a client could record the right verify error and still complete
      // the handshake, and only `ok` shows that the connection was actually refused.
      EXPECT_EQ(h.ok, c.result == X509_V_OK) << c.what << how;
      EXPECT_EQ(h.verifyResult, c.result) << c.what << how;
    }
  }
  EXPECT_EQ(handshake({&p.leaf, &p.inter}, "localhost", TrustPolicy::system(), ClientSetup::connection).serverName,
            "localhost");
  EXPECT_EQ(handshake({&p.leaf, &p.inter}, "localhost", TrustPolicy::system(), ClientSetup::shared).serverName, "localhost");
  // One context configured pinned, then again for the CA file: the partial-chain allowance is gone.
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  EXPECT_FALSE(configureClientContext(ctx.get(), "localhost", pinnedInter));
  // This flag lets a chain end at a pinned intermediate. It is stored in the context, so
  // configuring the same context for the CA file has to clear it explicitly.
  EXPECT_TRUE(X509_VERIFY_PARAM_get_flags(SSL_CTX_get0_param(ctx.get())) & X509_V_FLAG_PARTIAL_CHAIN);
  EXPECT_FALSE(configureClientContext(ctx.get(), "localhost", TrustPolicy::system()));
  EXPECT_FALSE(X509_VERIFY_PARAM_get_flags(SSL_CTX_get0_param(ctx.get())) & X509_V_FLAG_PARTIAL_CHAIN);
  // The server name extension carries DNS names only, so for an IP address nothing is sent,
  // although the address is still checked against the certificate.
  EXPECT_EQ(handshake({&p.leaf, &p.inter}, "127.0.0.1", TrustPolicy::system(), ClientSetup::connection).serverName, "");
  EXPECT_EQ(handshake({&p.leaf, &p.inter}, "127.0.0.1", TrustPolicy::system(), ClientSetup::shared).serverName, "");
}

// The shared context of a CA file follows the file: rewritten in place, the next connection verifies against its
// new anchors, while one made before keeps its own.
TEST_F(TrustTest, SharedContextFollowsTheCaFile) {
  const Pki& p = pki();
  // Held until the end of the test, so the pointer comparison below is against a live context and
  // not an address that may have been reused.
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> before(sharedClientContext(TrustPolicy::system(), nullptr),
                                                           SSL_CTX_free);
  ASSERT_TRUE(before);
  EXPECT_TRUE(handshake({&p.leaf, &p.inter}, "localhost", TrustPolicy::system(), ClientSetup::shared).ok);
  std::ofstream(caFile_, std::ios::trunc) << p.stranger.pem << "\n";
  // Same chain and name as the successful handshake above; only the file's content changed. The
  // intermediate's issuer is no longer among the anchors.
  Handshake h = handshake({&p.leaf, &p.inter}, "localhost", TrustPolicy::system(), ClientSetup::shared);
  EXPECT_FALSE(h.ok);
  EXPECT_EQ(h.verifyResult, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> after(sharedClientContext(TrustPolicy::system(), nullptr),
                                                          SSL_CTX_free);
  EXPECT_NE(after.get(), before.get());
  settings::set("ca_file", dir_ + "/missing.pem");
  Error error;
  // With no readable CA file the function returns null and fills in the error, instead of handing
  // out a context made from an earlier file.
  EXPECT_EQ(sharedClientContext(TrustPolicy::system(), &error), nullptr);
  EXPECT_EQ(error.code, kTrustParam);
}

}  // namespace
}  // namespace platform::security
