#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/platform.hpp"
#include "share/share.hpp"
#include "support/common.hpp"

namespace qb {
namespace {

namespace fs = std::filesystem;

using testing::Slurp;

int modeOf(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 0777);
}

// A temporary directory, a fixed clock and a fixed list of interface
// addresses for the life of a test.
class CertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetClockForTest([this] { return now_; });
    SetAddressSourceForTest([this] { return addrs_; });
  }
  void TearDown() override {
    SetClockForTest(nullptr);
    SetAddressSourceForTest(nullptr);
  }
  fs::path certPath() const { return dir_ / "share-cert.pem"; }
  fs::path keyPath() const { return dir_ / "share-key.pem"; }

  Timestamp now_{1'700'000'000'000'000'000};  // 2023-11-14T22:13:20Z
  std::vector<std::string> addrs_ = {"127.0.0.1", "::1", "192.168.1.20", "10.0.0.5", "fe80::1"};
  testing::TempDir root_{"qb-cert"};
  // Not there yet, nor is its parent: the certificate step makes both.
  fs::path dir_ = root_.Path() / "vault" / "vaultdir";
};

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

X509Ptr readCert(const std::string& pem) {
  BIO* b = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509Ptr x(PEM_read_bio_X509(b, nullptr, nullptr, nullptr));
  BIO_free(b);
  return x;
}

int64_t asUnix(const ASN1_TIME* t) {
  std::tm tm{};
  ASN1_TIME_to_tm(t, &tm);
  return static_cast<int64_t>(timegm(&tm));
}

std::string derOf(X509* x) {
  unsigned char* der = nullptr;
  int n = i2d_X509(x, &der);
  std::string s(reinterpret_cast<char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  return s;
}

TEST(LocalIPs, KeepsNonLoopbackIPv4IncludingMappedFormsSortedAsText) {
  std::vector<std::string> in = {"127.0.0.1",   "192.168.1.20",      "::1",           "10.0.0.5",
                                 "fe80::1",     "::ffff:172.16.0.3", "9.1.1.1",       "::ffff:127.0.0.1",
                                 "2001:db8::1", "127.3.3.3",         "not an address"};
  EXPECT_EQ(localIPsFrom(in),
            (std::vector<std::string>{"10.0.0.5", "172.16.0.3", "192.168.1.20", "9.1.1.1"}));
  EXPECT_TRUE(localIPsFrom({"::1", "fe80::1", "2001:db8::5", "127.0.0.1"}).empty());
  EXPECT_TRUE(localIPsFrom({}).empty());
}

TEST_F(CertTest, SubjectsNameLoopbackHostNameAndCurrentAddresses) {
  CertNames n = certSubjects();
  std::string host = HostName();
  std::vector<std::string> dns = {"localhost"};
  if (!host.empty()) {
    dns.push_back(host);
    dns.push_back(host + ".local");
  }
  EXPECT_EQ(n.dns, dns);
  EXPECT_EQ(n.ips, (std::vector<std::string>{"127.0.0.1", "10.0.0.5", "192.168.1.20"}));

  EXPECT_TRUE(isOwnHost("10.0.0.5"));
  EXPECT_TRUE(isOwnHost("LOCALHOST"));
  if (!host.empty()) {
    EXPECT_TRUE(isOwnHost(host + ".local"));
  }
  EXPECT_FALSE(isOwnHost("10.0.0.6"));
  EXPECT_FALSE(isOwnHost("evil.example"));
}

TEST_F(CertTest, GeneratedCertificateHasTheFieldsAndFilesItShould) {
  auto files = ensureCert(dir_.string());
  ASSERT_TRUE(files.has_value()) << files.error().message;
  EXPECT_EQ(files->certFile, certPath().string());
  EXPECT_EQ(files->keyFile, keyPath().string());
  EXPECT_EQ(modeOf(dir_), 0700);
  EXPECT_EQ(modeOf(certPath()), 0600);
  EXPECT_EQ(modeOf(keyPath()), 0600);

  std::string certPEM = Slurp(certPath());
  std::string keyPEM = Slurp(keyPath());
  // One certificate block; the key in SEC 1 form under its own label.
  EXPECT_EQ(certPEM.rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);
  EXPECT_EQ(certPEM.find("-----BEGIN", 1), std::string::npos);
  EXPECT_EQ(keyPEM.rfind("-----BEGIN EC PRIVATE KEY-----\n", 0), 0u);
  {
    BIO* b = BIO_new_mem_buf(keyPEM.data(), static_cast<int>(keyPEM.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr);
    BIO_free(b);
    ASSERT_NE(key, nullptr);
    char group[64] = {};
    size_t len = 0;
    EXPECT_TRUE(EVP_PKEY_get_utf8_string_param(key, "group", group, sizeof group, &len));
    EXPECT_STREQ(group, "prime256v1");
    X509Ptr c = readCert(certPEM);
    ASSERT_TRUE(c);
    EXPECT_EQ(X509_check_private_key(c.get(), key), 1);
    EXPECT_EQ(X509_verify(c.get(), key), 1);  // self-signed with this key
    EVP_PKEY_free(key);
  }

  X509Ptr x = readCert(certPEM);
  ASSERT_TRUE(x);
  EXPECT_EQ(X509_get_version(x.get()), X509_VERSION_3);
  EXPECT_EQ(X509_get_signature_nid(x.get()), NID_ecdsa_with_SHA256);

  // Subject: the one common name; issuer the same.
  X509_NAME* subj = X509_get_subject_name(x.get());
  ASSERT_EQ(X509_NAME_entry_count(subj), 1);
  char cn[64] = {};
  X509_NAME_get_text_by_NID(subj, NID_commonName, cn, sizeof cn);
  EXPECT_STREQ(cn, "quillbox");
  EXPECT_EQ(X509_NAME_cmp(subj, X509_get_issuer_name(x.get())), 0);

  // Serial: a non-negative number below 2^128.
  BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(x.get()), nullptr);
  EXPECT_FALSE(BN_is_negative(serial));
  EXPECT_LE(BN_num_bits(serial), 128);
  BN_free(serial);

  int64_t now = now_.unixNanos / 1'000'000'000;
  EXPECT_EQ(asUnix(X509_get0_notBefore(x.get())), now - 3600);
  EXPECT_EQ(asUnix(X509_get0_notAfter(x.get())), now + 825LL * 86400);

  // Usages: signature and key encipherment, server authentication, no CA.
  EXPECT_EQ(X509_get_key_usage(x.get()), static_cast<uint32_t>(KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT));
  EXPECT_EQ(X509_get_extended_key_usage(x.get()), static_cast<uint32_t>(XKU_SSL_SERVER));
  EXPECT_EQ(X509_check_ca(x.get()), 0);
  auto* bc =
      static_cast<BASIC_CONSTRAINTS*>(X509_get_ext_d2i(x.get(), NID_basic_constraints, nullptr, nullptr));
  ASSERT_NE(bc, nullptr);
  EXPECT_FALSE(bc->ca);
  BASIC_CONSTRAINTS_free(bc);

  // Names in order: DNS names, then addresses.
  auto* names =
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(x.get(), NID_subject_alt_name, nullptr, nullptr));
  ASSERT_NE(names, nullptr);
  std::vector<std::string> dns, ips;
  for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* g = sk_GENERAL_NAME_value(names, i);
    if (g->type == GEN_DNS) {
      dns.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(g->d.dNSName)),
                       ASN1_STRING_length(g->d.dNSName));
    } else if (g->type == GEN_IPADD) {
      ASSERT_EQ(ASN1_STRING_length(g->d.iPAddress), 4);
      const unsigned char* b = ASN1_STRING_get0_data(g->d.iPAddress);
      ips.push_back(std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
                    std::to_string(b[3]));
    } else {
      ADD_FAILURE() << "unexpected name type " << g->type;
    }
  }
  GENERAL_NAMES_free(names);
  EXPECT_EQ(dns, certSubjects().dns);
  EXPECT_EQ(ips, (std::vector<std::string>{"127.0.0.1", "10.0.0.5", "192.168.1.20"}));
}

TEST_F(CertTest, ValidPairIsReusedUntouched) {
  ASSERT_TRUE(ensureCert(dir_.string()).has_value());
  std::string cert = Slurp(certPath()), key = Slurp(keyPath());
  auto mtime = fs::last_write_time(certPath());
  now_ = now_.Add(std::chrono::hours(24 * 30));
  ASSERT_TRUE(ensureCert(dir_.string()).has_value());
  EXPECT_EQ(Slurp(certPath()), cert);
  EXPECT_EQ(Slurp(keyPath()), key);
  EXPECT_EQ(fs::last_write_time(certPath()), mtime);
}

TEST_F(CertTest, PairIsReplacedWhenAnAddressIsMissing) {
  ASSERT_TRUE(ensureCert(dir_.string()).has_value());
  std::string cert = Slurp(certPath());
  addrs_.push_back("172.20.0.9");  // joined a new network
  ASSERT_TRUE(ensureCert(dir_.string()).has_value());
  std::string renewed = Slurp(certPath());
  EXPECT_NE(renewed, cert);
  X509Ptr x = readCert(renewed);
  EXPECT_TRUE(stillValid(derOf(x.get())));
  // Losing an address does not matter: extra addresses are not checked.
  addrs_ = {"10.0.0.5"};
  ASSERT_TRUE(ensureCert(dir_.string()).has_value());
  EXPECT_EQ(Slurp(certPath()), renewed);
}

TEST_F(CertTest, PairIsReplacedWithinADayOfExpiry) {
  ASSERT_TRUE(ensureCert(dir_.string()).has_value());
  X509Ptr x = readCert(Slurp(certPath()));
  std::string der = derOf(x.get());
  Timestamp notAfter{asUnix(X509_get0_notAfter(x.get())) * 1'000'000'000};
  Timestamp renewAt = notAfter.Add(-std::chrono::hours(24));

  now_ = renewAt;
  EXPECT_TRUE(stillValid(der));
  now_ = renewAt.Add(std::chrono::seconds(1));
  EXPECT_FALSE(stillValid(der));

  std::string cert = Slurp(certPath());
  now_ = notAfter.Add(-std::chrono::hours(23));
  ASSERT_TRUE(ensureCert(dir_.string()).has_value());
  X509Ptr renewed = readCert(Slurp(certPath()));
  EXPECT_NE(Slurp(certPath()), cert);
  EXPECT_EQ(asUnix(X509_get0_notAfter(renewed.get())), now_.unixNanos / 1'000'000'000 + 825LL * 86400);
}

TEST_F(CertTest, BrokenOrMismatchedFilesAreReplaced) {
  ASSERT_TRUE(ensureCert(dir_.string()).has_value());
  std::string firstKey = Slurp(keyPath());
  ASSERT_TRUE(ensureCert((root_.Path() / "other").string()).has_value());
  // A key that belongs to another certificate.
  fs::copy_file(root_.Path() / "other" / "share-key.pem", keyPath(), fs::copy_options::overwrite_existing);
  ASSERT_TRUE(ensureCert(dir_.string()).has_value());
  std::string key = Slurp(keyPath());
  EXPECT_NE(key, firstKey);
  EXPECT_NE(key, Slurp(root_.Path() / "other" / "share-key.pem"));

  for (const char* junk : {"", "-----BEGIN CERTIFICATE-----\nnonsense\n-----END CERTIFICATE-----\n"}) {
    std::ofstream(certPath(), std::ios::trunc) << junk;
    auto files = ensureCert(dir_.string());
    ASSERT_TRUE(files.has_value()) << files.error().message;
    EXPECT_TRUE(readCert(Slurp(certPath())));
  }
  fs::remove(keyPath());
  ASSERT_TRUE(ensureCert(dir_.string()).has_value());
  EXPECT_TRUE(fs::exists(keyPath()));
}

TEST_F(CertTest, UnparsableCertificateIsNotValid) {
  EXPECT_FALSE(stillValid(""));
  EXPECT_FALSE(stillValid("\x30\x03\x02\x01\x01"));
}

TEST_F(CertTest, UnwritableDirectoryIsAnError) {
  fs::create_directories(root_.Path());
  std::ofstream(root_.Path() / "plainfile") << "x";
  auto files = ensureCert((root_.Path() / "plainfile" / "sub").string());
  EXPECT_FALSE(files.has_value());
}

TEST_F(CertTest, ConcurrentFirstSwitchOnsLeaveOneMatchingPair) {
  for (int round = 0; round < 3; ++round) {
    fs::remove_all(dir_);
    Auth a;
    Sharer s(a);
    http::Loop loop(1);
    s.prepare(0, dir_.string(), nullptr, loop);
    std::vector<std::thread> ts;
    std::atomic<int> ok{0};
    for (int i = 0; i < 4; ++i)
      ts.emplace_back([&] {
        if (s.ensureTLS()) ++ok;
      });
    for (auto& t : ts) t.join();
    EXPECT_EQ(ok.load(), 4);
    X509Ptr x = readCert(Slurp(certPath()));
    ASSERT_TRUE(x);
    std::string keyPEM = Slurp(keyPath());
    BIO* b = BIO_new_mem_buf(keyPEM.data(), static_cast<int>(keyPEM.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr);
    BIO_free(b);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(X509_check_private_key(x.get(), key), 1);
    EVP_PKEY_free(key);
    // Prepared once: the directory holds the pair and no leftovers.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
  }
}

}  // namespace
}  // namespace qb
