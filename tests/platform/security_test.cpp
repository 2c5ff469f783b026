// RSA keys (import forms, block-wise PKCS#1 v1.5, the raw operation) and the keychain store (persistence,
// corrupt files, the sandbox setting, atomic replace under concurrency).
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <tuple>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "platform/crypto/crypto.h"
#include "platform/foundation/files.h"
#include "platform/foundation/settings.h"
#include "platform/dispatch/dispatch.h"
#include "platform/security/keychain.h"
#include "platform/security/rsa.h"

namespace platform::security {
namespace {

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// One 1024-bit key for the whole file: generation is the slow part under the sanitizers.
const RsaPrivateKey& testKey() {
  static const RsaPrivateKey key = RsaPrivateKey::generate(1024).value();
  return key;
}

// Rewraps Base64 text at `width` columns with `separator`.
std::string wrap(const std::string& b64, std::size_t width, const std::string& separator) {
  std::string out;
  for (std::size_t i = 0; i < b64.size(); i += width) out += b64.substr(i, width) + separator;
  return out;
}

TEST(Rsa, EncryptsInBlocksOfKeySizeMinus11) {
  const RsaPublicKey pub = testKey().publicKey();
  ASSERT_EQ(pub.sizeInBytes(), 128u);
  ASSERT_EQ(testKey().sizeInBytes(), 128u);
  struct Case { std::size_t length; std::size_t blocks; } cases[] = {{0, 0}, {1, 1}, {117, 1}, {118, 2}, {300, 3}};
  for (const auto& c : cases) {
    Bytes plain = crypto::randomBytes(c.length);
    auto cipher = pub.encrypt(plain);
    ASSERT_TRUE(cipher) << c.length;
    EXPECT_EQ(cipher->size(), c.blocks * 128) << c.length;
    EXPECT_EQ(testKey().decrypt(*cipher), plain) << c.length;
  }
  // Padding is random: the same text encrypts differently each time.
  EXPECT_NE(pub.encrypt(std::string_view("same")), pub.encrypt(std::string_view("same")));
}

// The copies of a key share its encryption context: threads encrypting with them at once each get their own
// text back, block for block.
TEST(Rsa, CopiesOfAKeyEncryptOnManyThreadsAtOnce) {
  const RsaPublicKey pub = testKey().publicKey();
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t, copy = pub] {
      for (int i = 0; i < 10; ++i) {
        const std::string plain(117 * (1 + (t + i) % 3) - i, static_cast<char>('a' + t));
        auto cipher = copy.encrypt(std::string_view(plain));
        const Bytes expected(plain.begin(), plain.end());
        if (!cipher || cipher->size() != 128 * ((plain.size() + 116) / 117) || testKey().decrypt(*cipher) != expected) {
          ++wrong;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(Rsa, ImportsPublicKeyInEveryForm) {
  const RsaPublicKey original = testKey().publicKey();
  const std::string b64 = original.spkiBase64();
  const std::string pkcs1 = crypto::base64Encode(original.pkcs1Der());
  const std::vector<std::string> texts = {
      original.spkiPem(),
      b64,
      wrap(b64, 64, "\n"),
      wrap(b64, 76, "\r\n"),
      "  \t" + wrap(b64, 10, " \t\n"),
      "-----BEGIN PUBLIC KEY-----" + b64 + "-----END PUBLIC KEY-----",
      "-----BEGIN PUBLIC KEY-----\r\n" + wrap(b64, 64, "\r\n") + "-----END PUBLIC KEY-----\r\n",
      "-----BEGIN RSA PUBLIC KEY-----\n" + wrap(pkcs1, 64, "\n") + "-----END RSA PUBLIC KEY-----\n",
      pkcs1,
  };
  for (const auto& text : texts) {
    auto key = RsaPublicKey::fromPem(text);
    ASSERT_TRUE(key) << text;
    EXPECT_EQ(key->spkiDer(), original.spkiDer()) << text;
    EXPECT_EQ(testKey().decrypt(key->encrypt(std::string_view("hello")).value()), bytes("hello"));
  }
  EXPECT_TRUE(RsaPublicKey::fromDer(original.spkiDer()));
  EXPECT_TRUE(RsaPublicKey::fromDer(original.pkcs1Der()));
}

TEST(Rsa, RefusesWhatIsNoRsaPublicKey) {
  const Bytes spki = testKey().publicKey().spkiDer();
  Bytes truncated(spki.begin(), spki.end() - 1);
  Bytes trailing = spki;
  trailing.push_back(0);
  EVP_PKEY* ec = EVP_EC_gen("P-256");
  unsigned char* ecDer = nullptr;
  int ecSize = i2d_PUBKEY(ec, &ecDer);
  Bytes ecSpki(ecDer, ecDer + ecSize);
  OPENSSL_free(ecDer);
  EVP_PKEY_free(ec);

  for (const Bytes& der : {Bytes{}, Bytes{0x30, 0x00}, truncated, trailing, ecSpki, crypto::randomBytes(140)}) {
    EXPECT_FALSE(RsaPublicKey::fromDer(der));
  }
  for (const char* text : {"", "not base64 !", "-----BEGIN PUBLIC KEY-----", "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQ"}) {
    EXPECT_FALSE(RsaPublicKey::fromPem(text)) << text;
  }
  EXPECT_FALSE(RsaPublicKey::fromPem(crypto::base64Encode(ecSpki)));
  EXPECT_FALSE(RsaPublicKey::fromCertificate(spki));  // a key is not a certificate
  EXPECT_FALSE(RsaPublicKey::fromCertificate(crypto::randomBytes(300)));
}

TEST(Rsa, TakesTheKeyOutOfACertificate) {
  X509* cert = X509_new();
  ASSERT_TRUE(cert);
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), -60);  // expired: the key is still taken, trust is not evaluated
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("gateway"), -1, -1, 0);
  X509_set_issuer_name(cert, X509_get_subject_name(cert));
  X509_set_pubkey(cert, testKey().native());
  ASSERT_GT(X509_sign(cert, testKey().native(), EVP_sha256()), 0);
  unsigned char* der = nullptr;
  int size = i2d_X509(cert, &der);
  Bytes certDer(der, der + size);
  OPENSSL_free(der);
  X509_free(cert);

  auto key = RsaPublicKey::fromCertificate(certDer);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->spkiDer(), testKey().publicKey().spkiDer());
  // The hex DER form a setting carries.
  EXPECT_TRUE(RsaPublicKey::fromCertificate(crypto::hexDecode(crypto::hexEncode(certDer)).value()));
}

TEST(Rsa, RawPublicOperationDropsLeadingZeros) {
  const RsaPublicKey pub = testKey().publicKey();
  Bytes x(128, 0x5a);
  x[0] = 0x01;
  Bytes withZeros(128, 0x33);
  withZeros[0] = withZeros[1] = 0x00;
  struct Case { Bytes message; std::size_t zeros; } cases[] = {{x, 0}, {withZeros, 2}, {Bytes(128, 0), 128}};
  for (const auto& c : cases) {
    // message^d is the full-length input of the public operation, which gives the message back.
    auto signedBlock = testKey().rawPrivate(c.message);
    ASSERT_TRUE(signedBlock);
    ASSERT_EQ(signedBlock->size(), 128u);
    auto out = pub.rawPublic(*signedBlock);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, Bytes(c.message.begin() + static_cast<std::ptrdiff_t>(c.zeros), c.message.end()));
  }
  Error error;
  EXPECT_FALSE(pub.rawPublic(Bytes(127, 1), &error));
  EXPECT_EQ(error.code, kStatusParam);
  EXPECT_EQ(error.domain, kOSStatusErrorDomain);
  EXPECT_FALSE(pub.rawPublic(Bytes(128, 0xff), &error));  // not below the modulus
  EXPECT_EQ(error.code, kStatusCryptoFailed);
}

TEST(Rsa, PrivateKeyFormsAndDecryptionFaults) {
  const RsaPrivateKey& key = testKey();
  // PKCS#1 "RSA PRIVATE KEY" PEM, written by OpenSSL's traditional writer.
  BIO* bio = BIO_new(BIO_s_mem());
  ASSERT_EQ(PEM_write_bio_PrivateKey_traditional(bio, key.native(), nullptr, nullptr, 0, nullptr, nullptr), 1);
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  std::string pkcs1Pem(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  ASSERT_NE(pkcs1Pem.find("BEGIN RSA PRIVATE KEY"), std::string::npos);

  const Bytes cipher = key.publicKey().encrypt(std::string_view("secret")).value();
  for (const auto& imported : {RsaPrivateKey::fromPem(key.pkcs8Pem()), RsaPrivateKey::fromDer(key.pkcs8Der()),
                               RsaPrivateKey::fromPem(pkcs1Pem),
                               RsaPrivateKey::fromPem(wrap(crypto::base64Encode(key.pkcs8Der()), 50, "\r\n"))}) {
    ASSERT_TRUE(imported);
    EXPECT_EQ(imported->decrypt(cipher), bytes("secret"));
  }
  EXPECT_FALSE(RsaPrivateKey::fromDer(key.publicKey().spkiDer()));  // a public key is no private key
  EXPECT_FALSE(RsaPrivateKey::fromPem("garbage"));

  Error error;
  EXPECT_FALSE(key.decrypt(Bytes(cipher.begin(), cipher.end() - 1), &error));
  EXPECT_EQ(error.code, kStatusParam);
  // A block whose padding is broken (type 2 without the zero separator) is refused, not returned.
  Bytes broken(128, 0x77);
  broken[0] = 0x00;
  broken[1] = 0x02;
  // c = broken^e, so the private operation on c gives back `broken`, whose padding must be refused.
  Bytes c = key.publicKey().rawPublic(broken).value();
  c.insert(c.begin(), 128 - c.size(), 0);  // the raw result drops leading zeros; a block is full length
  EXPECT_FALSE(key.decrypt(c, &error));
  EXPECT_EQ(error.code, kStatusCryptoFailed);
}

TEST(Rsa, GeneratesDistinctKeysAndRefusesSillySizes) {
  auto a = RsaPrivateKey::generate(1024);
  ASSERT_TRUE(a);
  EXPECT_NE(a->publicKey().spkiDer(), testKey().publicKey().spkiDer());
  EXPECT_FALSE(RsaPrivateKey::generate(0));
  EXPECT_FALSE(RsaPrivateKey::generate(-1));
  EXPECT_EQ(a->publicKey().spkiPem().rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u);
  EXPECT_EQ(a->pkcs8Pem().rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
}

// ---- keychain ----

class KeychainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/keychain-test-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    root_ = pattern;
    dir_ = root_ + "/Keychains";
  }
  void TearDown() override {
    settings::set("sandbox_directory", nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  std::string root_, dir_;
};

TEST_F(KeychainTest, PasswordsPersistAcrossReload) {
  Keychain store("identity", dir_);
  EXPECT_EQ(store.path(), dir_ + "/identity.keychain");
  EXPECT_FALSE(store.password("svc", "acct"));
  EXPECT_EQ(store.updatePassword("svc", "acct", bytes("x")), kKeychainItemNotFound);
  EXPECT_EQ(store.deletePassword("svc", "acct"), kKeychainItemNotFound);
  EXPECT_EQ(store.addPassword("svc", "acct", bytes("one")), kKeychainSuccess);
  EXPECT_EQ(store.addPassword("svc", "acct", bytes("two")), kKeychainDuplicateItem);
  EXPECT_EQ(store.password("svc", "acct"), bytes("one"));
  EXPECT_EQ(store.updatePassword("svc", "acct", bytes("two")), kKeychainSuccess);
  EXPECT_EQ(store.setPassword("svc", "other", Bytes{0, 1, 0xff}), kKeychainSuccess);
  EXPECT_EQ(store.setPassword("svc\n\"\\", "\xff\xfe", bytes("odd names")), kKeychainSuccess);
  EXPECT_EQ(store.addPassword("", "acct", bytes("x")), kKeychainParam);

  store.reload();
  Keychain second("identity", dir_);  // a later launch
  for (Keychain* k : {&store, &second}) {
    EXPECT_EQ(k->password("svc", "acct"), bytes("two"));
    EXPECT_EQ(k->password("svc", "other"), (Bytes{0, 1, 0xff}));
    EXPECT_EQ(k->password("svc\n\"\\", "\xff\xfe"), bytes("odd names"));
  }
  EXPECT_EQ(second.deletePassword("svc", "acct"), kKeychainSuccess);
  store.reload();
  EXPECT_FALSE(store.password("svc", "acct"));

  struct stat st {};
  ASSERT_EQ(::stat(store.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_)) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);  // no temporary files left behind
}

TEST_F(KeychainTest, KeyItemsByTag) {
  const Bytes tag = bytes("RSAUtil_PubKey");
  Keychain store("keys", dir_);
  EXPECT_FALSE(store.key(tag));
  EXPECT_EQ(store.addKey(tag, bytes("k1")), kKeychainSuccess);
  EXPECT_EQ(store.addKey(tag, bytes("k2")), kKeychainDuplicateItem);
  EXPECT_EQ(store.key(tag), bytes("k1"));
  EXPECT_EQ(store.replaceKey(tag, bytes("k3")), bytes("k3"));
  EXPECT_EQ(store.addKey({}, bytes("k")), kKeychainParam);
  store.reload();
  EXPECT_EQ(store.key(tag), bytes("k3"));
  EXPECT_EQ(store.deleteKey(tag), kKeychainSuccess);
  EXPECT_EQ(store.deleteKey(tag), kKeychainItemNotFound);
  store.reload();
  EXPECT_FALSE(store.key(tag));

  EXPECT_EQ(store.addKey(tag, bytes("k4"), KeyClass::privateKey), kKeychainSuccess);
  EXPECT_EQ(store.setPassword("s", "a", bytes("p")), kKeychainSuccess);
  store.clear();
  EXPECT_FALSE(store.key(tag));
  EXPECT_FALSE(store.password("s", "a"));
  // Nothing cleared comes back with the next write.
  EXPECT_EQ(store.setPassword("s", "b", bytes("q")), kKeychainSuccess);
  store.reload();
  EXPECT_FALSE(store.key(tag));
  EXPECT_FALSE(store.password("s", "a"));
}

// A write that leaves the store's contents as the file holds them does not touch the file (every write
// replaces it by a new one, so its inode and change time tell).
TEST_F(KeychainTest, UnchangedContentsAreNotWrittenAgain) {
  const Bytes tag = bytes("RSAUtil_PubKey");
  Keychain store("same", dir_);
  ASSERT_EQ(store.replaceKey(tag, bytes("key")), bytes("key"));
  ASSERT_EQ(store.setPassword("svc", "acct", bytes("identity")), kKeychainSuccess);
  auto inode = [&] {
    struct stat st {};
    EXPECT_EQ(::stat(store.path().c_str(), &st), 0);
    return std::make_tuple(st.st_ino, st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
  };
  const auto before = inode();
  EXPECT_EQ(store.replaceKey(tag, bytes("key")), bytes("key"));
  store.transaction([](Keychain& k) {
    k.deletePassword("svc", "acct");
    k.addPassword("svc", "acct", bytes("identity"));
  });
  EXPECT_EQ(store.setPassword("svc", "acct", bytes("identity")), kKeychainSuccess);
  EXPECT_EQ(inode(), before) << "the same contents were written again";

  // A change is written, once per transaction, and a later launch reads it.
  store.transaction([&](Keychain& k) {
    k.deletePassword("svc", "acct");
    k.addPassword("svc", "acct", bytes("other"));
    EXPECT_EQ(k.replaceKey(tag, bytes("key2")), bytes("key2"));
  });
  EXPECT_NE(inode(), before);
  Keychain later("same", dir_);
  EXPECT_EQ(later.password("svc", "acct"), bytes("other"));
  EXPECT_EQ(later.key(tag), bytes("key2"));
}

// A change made without waiting for the disk is in the store at once and in the file only later (when its
// write is due, or with the next change written at once); one undone before then is never written; the store's
// going writes what is pending.
TEST_F(KeychainTest, ALaterChangeIsReadAtOnceAndWrittenAfterOrNever) {
  Keychain store("later", dir_);
  store.setLaterDelay(std::chrono::hours(1));  // due only when the test says
  auto onDisk = [&](const char* account) { return Keychain("later", dir_).password("cache", account); };
  ASSERT_EQ(store.setPassword("svc", "acct", bytes("kept")), kKeychainSuccess);
  struct stat before {};
  ASSERT_EQ(::stat(store.path().c_str(), &before), 0);

  // Set and removed again before the write: nothing reaches the file.
  EXPECT_EQ(store.setPasswordLater("cache", "a", bytes("answer")), kKeychainSuccess);
  EXPECT_EQ(store.password("cache", "a"), bytes("answer"));
  EXPECT_FALSE(onDisk("a"));
  EXPECT_EQ(store.setPasswordLater("cache", "a", std::nullopt), kKeychainSuccess);
  EXPECT_FALSE(store.password("cache", "a"));
  EXPECT_EQ(store.writePending(), kKeychainSuccess);
  struct stat after {};
  ASSERT_EQ(::stat(store.path().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "a change undone in memory was written";

  // Kept: in the file once written, by writePending or by the next change written at once.
  EXPECT_EQ(store.setPasswordLater("cache", "b", bytes("second")), kKeychainSuccess);
  EXPECT_FALSE(onDisk("b"));
  EXPECT_EQ(store.writePending(), kKeychainSuccess);
  EXPECT_EQ(onDisk("b"), bytes("second"));
  EXPECT_EQ(store.setPasswordLater("cache", "c", bytes("third")), kKeychainSuccess);
  EXPECT_EQ(store.setPassword("svc", "other", bytes("now")), kKeychainSuccess);
  EXPECT_EQ(onDisk("c"), bytes("third"));

  // Another process's write meanwhile keeps both its items and the pending change.
  EXPECT_EQ(store.setPasswordLater("cache", "b", std::nullopt), kKeychainSuccess);
  EXPECT_EQ(Keychain("later", dir_).setPassword("svc", "theirs", bytes("x")), kKeychainSuccess);
  EXPECT_EQ(store.setPassword("svc", "mine", bytes("y")), kKeychainSuccess);
  Keychain reread("later", dir_);
  EXPECT_FALSE(reread.password("cache", "b"));
  EXPECT_EQ(reread.password("svc", "theirs"), bytes("x"));
  EXPECT_EQ(reread.password("svc", "mine"), bytes("y"));

  // A change due soon is written without anyone asking; a store that goes writes what it still holds.
  store.setLaterDelay(std::chrono::milliseconds(10));
  EXPECT_EQ(store.setPasswordLater("cache", "d", bytes("due")), kKeychainSuccess);
  EXPECT_TRUE(platform::dispatch::runUntil([&] { return onDisk("d").has_value(); }, std::chrono::seconds(5)));
  {
    Keychain leaving("later", dir_);
    leaving.setLaterDelay(std::chrono::hours(1));
    EXPECT_EQ(leaving.setPasswordLater("cache", "e", bytes("at the end")), kKeychainSuccess);
  }
  EXPECT_EQ(onDisk("e"), bytes("at the end"));

  // A change whose write fails is not kept.
  const std::string blocked = root_ + "/not-a-folder";
  ASSERT_TRUE(platform::files::writeFileAtomically(blocked, std::string_view("x")));
  Keychain unwritable("later", blocked + "/Keychains");
  unwritable.setLaterDelay(std::chrono::hours(1));
  EXPECT_TRUE(store.writable());
  EXPECT_FALSE(unwritable.writable());  // told before any change is held
  {
    // A store following the sandbox answers for the sandbox of now.
    settings::set("sandbox_directory", root_);
    Keychain following("later");
    EXPECT_TRUE(following.writable());
    settings::set("sandbox_directory", blocked);
    EXPECT_FALSE(following.writable());
    settings::set("sandbox_directory", root_);
    EXPECT_TRUE(following.writable());
  }
  EXPECT_EQ(unwritable.setPasswordLater("cache", "f", bytes("lost")), kKeychainSuccess);
  EXPECT_EQ(unwritable.password("cache", "f"), bytes("lost"));
  EXPECT_EQ(unwritable.writePending(), kKeychainIOError);
  EXPECT_FALSE(unwritable.password("cache", "f"));
}

TEST_F(KeychainTest, CorruptFileReadsAsEmptyAndIsReplaced) {
  std::filesystem::create_directories(dir_);
  const std::string path = dir_ + "/broken.keychain";
  const std::vector<std::string> contents = {
      "not json", "", "[1,2,3]", "{\"passwords\": 5}", std::string("\0\xff\x01", 3),
      R"({"passwords":[{"service":"!!","account":"","data":""}],"keys":[{"tag":"","data":"AA=="}]})",
  };
  for (std::size_t i = 0; i < contents.size(); ++i) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << contents[i];
    Keychain store("broken", dir_);
    EXPECT_FALSE(store.password("!!", "")) << "content " << i;
    EXPECT_EQ(store.setPassword("svc", "acct", bytes("v")), kKeychainSuccess) << "content " << i;
    store.reload();
    EXPECT_EQ(store.password("svc", "acct"), bytes("v")) << "content " << i;
  }
  // Nested deeper than the JSON reader takes: read as empty, not walked (that crashed every process).
  std::ofstream(path, std::ios::trunc) << "{\"passwords\":" << std::string(5000, '[') << std::string(5000, ']') << "}";
  {
    Keychain store("broken", dir_);
    EXPECT_FALSE(store.password("!!", ""));
    EXPECT_EQ(store.setPassword("svc", "acct", bytes("v")), kKeychainSuccess);
  }
  // A file larger than any keychain of ours is not read.
  {
    std::ofstream big(path, std::ios::binary | std::ios::trunc);
    big << R"({"passwords":[{"service":"c3Zj","account":"YQ==","data":"dg=="}],"pad":")";
    big << std::string(kMaxKeychainFileBytes, ' ') << "\"}";
  }
  {
    Keychain store("broken", dir_);
    EXPECT_FALSE(store.password("svc", "a"));
  }
  // Valid entries survive next to broken ones.
  std::ofstream(path, std::ios::trunc) << R"({"passwords":[{"service":"c3Zj","account":"YQ==","data":"dg=="},)"
                                       << R"({"service":7}],"keys":[{"tag":"dA==","class":"nope","data":""}]})";
  Keychain store("broken", dir_);
  EXPECT_EQ(store.password("svc", "a"), bytes("v"));
  EXPECT_FALSE(store.key(bytes("t")));
}

TEST_F(KeychainTest, AFifoAtTheStoresPathNeitherBlocksNorCounts) {
  std::filesystem::create_directories(dir_);
  const std::string path = dir_ + "/fifo.keychain";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  auto opened = std::async(std::launch::async, [&] {
    Keychain store("fifo", dir_);
    return store.password("svc", "acct").has_value();
  });
  if (opened.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "opening the store blocked on the FIFO";
    ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK));  // let the blocked reader go
  }
  EXPECT_FALSE(opened.get());
  Keychain store("fifo", dir_);
  EXPECT_EQ(store.setPassword("svc", "acct", bytes("v")), kKeychainSuccess);  // replaced by a real file
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
  store.reload();
  EXPECT_EQ(store.password("svc", "acct"), bytes("v"));
}

TEST_F(KeychainTest, FollowsTheSandboxSetting) {
  settings::set("sandbox_directory", root_ + "/one");
  Keychain store("default");
  EXPECT_EQ(store.path(), root_ + "/one/Library/Keychains/default.keychain");
  EXPECT_EQ(store.setPassword("s", "a", bytes("in one")), kKeychainSuccess);
  EXPECT_EQ(store.addKey(bytes("tag"), bytes("key in one")), kKeychainSuccess);
  EXPECT_TRUE(std::filesystem::exists(root_ + "/one/Library/Keychains/default.keychain"));

  settings::set("sandbox_directory", root_ + "/two");  // a fresh install
  EXPECT_FALSE(store.key(bytes("tag"))) << "a key lookup is the first call on the new sandbox";
  EXPECT_FALSE(store.password("s", "a"));
  EXPECT_EQ(store.path(), root_ + "/two/Library/Keychains/default.keychain");

  settings::set("sandbox_directory", root_ + "/one");
  EXPECT_EQ(store.password("s", "a"), bytes("in one"));

  store.useDirectory(dir_);  // pinned to a directory: the setting no longer matters
  EXPECT_FALSE(store.password("s", "a"));
  settings::set("sandbox_directory", root_ + "/two");
  EXPECT_EQ(store.path(), dir_ + "/default.keychain");
}

TEST_F(KeychainTest, WriteFailureIsReportedAndChangesNothing) {
  std::filesystem::create_directories(root_);
  std::ofstream(root_ + "/file") << "x";  // the store's directory can't be made beneath a file
  Keychain store("blocked", root_ + "/file/Keychains");
  EXPECT_EQ(store.addPassword("s", "a", bytes("v")), kKeychainIOError);
  EXPECT_FALSE(store.password("s", "a"));
  EXPECT_EQ(store.addKey(bytes("t"), bytes("k")), kKeychainIOError);
  EXPECT_FALSE(store.key(bytes("t")));
  EXPECT_FALSE(store.replaceKey(bytes("t"), bytes("k")));
  // Inside a transaction the write comes at its end: what it could not write is not kept either.
  store.transaction([](Keychain& k) { k.addPassword("s", "a", bytes("v")); });
  EXPECT_FALSE(store.password("s", "a"));
}

TEST_F(KeychainTest, ReplaceIsAtomicAcrossThreads) {
  Keychain store("shared", dir_);
  const Bytes tag = bytes("658XGZG_tag");
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const Bytes mine = bytes("key of thread " + std::to_string(t));
      for (int i = 0; i < 15; ++i) {
        if (store.replaceKey(tag, mine) != mine) ++wrong;
        // The callers' own sequence, made atomic with transaction().
        store.transaction([&](Keychain& k) {
          k.deleteKey(tag);
          std::int32_t status = k.addKey(tag, mine);
          if ((status != kKeychainSuccess && status != kKeychainDuplicateItem) || k.key(tag) != mine) ++wrong;
        });
        store.setPassword("svc", "thread" + std::to_string(t), mine);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  store.reload();
  for (int t = 0; t < 4; ++t) {
    EXPECT_EQ(store.password("svc", "thread" + std::to_string(t)), bytes("key of thread " + std::to_string(t)));
  }
}

}  // namespace
}  // namespace platform::security
