// The sharing certificate: which names and addresses it covers, when a stored
// one may be used again, and making a new self-signed pair with OpenSSL.
//
// The key is written in SEC 1 form under the "EC PRIVATE KEY" label. Both
// files are replaced through a temporary file and a rename, so a reader never
// sees half a file; a failure between the two writes leaves a pair that does
// not load, and the next attempt makes a new one.
#include <arpa/inet.h>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <memory>

#include "base/crypto.hpp"
#include "base/fs.hpp"
#include "base/platform.hpp"
#include "base/text.hpp"
#include "http/internal.hpp"
#include "share/share.hpp"

namespace qb {

namespace {

// Bytes of the serial number: uniform below 2^128.
constexpr size_t kSerialBytes = 16;

// Guards addressSource, which a test may replace while another thread asks for addresses.
std::mutex addressMu;
std::function<std::vector<std::string>()> addressSource;

std::vector<std::string> interfaceAddresses() {
  std::function<std::vector<std::string>()> src;
  {
    // The source is copied under the lock and called after its release, so a slow source blocks
    // nobody and one that calls SetAddressSourceForTest does not deadlock.
    std::lock_guard lk(addressMu);
    src = addressSource;
  }
  return src ? src() : InterfaceAddresses();
}

// The free function is a template argument, so the deleter carries no state and each OpenSSL type
// gets its own pointer type.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using PKeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using BIOPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using BNPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
void freeNames(GENERAL_NAMES* g) { GENERAL_NAMES_free(g); }
using NamesPtr = std::unique_ptr<GENERAL_NAMES, Deleter<GENERAL_NAMES, freeNames>>;
void freeExt(X509_EXTENSION* e) { X509_EXTENSION_free(e); }
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, freeExt>>;

// The reason of the most recent OpenSSL error, cleared afterwards.
Error sslErr(const std::string& what) {
  unsigned long code = ERR_get_error();
  // Drops whatever else is queued, so that a later failure does not report a reason left over from
  // this one.
  ERR_clear_error();
  if (code == 0) return Error{what};
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return Error{what + ": " + buf};
}

// The BIO keeps ownership of the bytes that data points to, so they are copied out here. An empty
// BIO gives an empty string.
std::string bioText(BIO* b) {
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

// The BIO reads the caller's bytes in place without copying them, so the text behind s must
// outlive the reader.
BIOPtr memReader(std::string_view s) { return BIOPtr(BIO_new_mem_buf(s.data(), static_cast<int>(s.size()))); }

std::string dotted(const unsigned char* b) {
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
         std::to_string(b[3]);
}

int64_t nowSeconds() {
  int64_t ns = Now().unixNanos;
  int64_t s = ns / 1'000'000'000;
  // Division rounds toward zero: for -1 ns it gives 0 with remainder -1, and the correction makes
  // that second -1.
  if (ns % 1'000'000'000 < 0) --s;  // floor for instants before 1970
  return s;
}

// The certificate's IPv4 addresses, dotted.
std::vector<std::string> certIPs(X509* x) {
  std::vector<std::string> out;
  // The call decodes a fresh copy, which names owns. It is null when the certificate has no such
  // extension, and the list then stays empty.
  NamesPtr names(static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(x, NID_subject_alt_name, nullptr, nullptr)));
  if (!names) return out;
  for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
    const GENERAL_NAME* g = sk_GENERAL_NAME_value(names.get(), i);
    if (g->type != GEN_IPADD) continue;
    const ASN1_OCTET_STRING* ip = g->d.iPAddress;
    // An IPv4 entry holds four bytes and an IPv6 entry sixteen. Only the former can match what
    // localIPs() returns.
    if (ASN1_STRING_length(ip) == 4) out.push_back(dotted(ASN1_STRING_get0_data(ip)));
  }
  return out;
}

// The value is parsed in OpenSSL's configuration syntax, so callers pass only fixed literals.
// X509_add_ext stores a copy, which is why ext is still freed here; -1 appends it at the end.
Status addConfExt(X509* x, X509V3_CTX* ctx, int nid, const char* value) {
  ExtPtr ext(X509V3_EXT_conf_nid(nullptr, ctx, nid, value));
  if (!ext || X509_add_ext(x, ext.get(), -1) != 1) return std::unexpected(sslErr("certificate extension"));
  return {};
}

Status addSubjectAltNames(X509* x, const CertNames& names) {
  NamesPtr gens(sk_GENERAL_NAME_new_null());
  if (!gens) return std::unexpected(sslErr("subject names"));
  // Names are put in as values, never through OpenSSL's configuration
  // syntax, so a host name cannot add names or options of its own.
  for (const auto& dns : names.dns) {
    ASN1_IA5STRING* s = ASN1_IA5STRING_new();
    GENERAL_NAME* g = GENERAL_NAME_new();
    // Until they are joined below, s and g have separate owners and both must be freed. The free
    // functions accept null, so one branch covers either allocation failing.
    if (!s || !g || ASN1_STRING_set(s, dns.data(), static_cast<int>(dns.size())) != 1) {
      ASN1_IA5STRING_free(s);
      GENERAL_NAME_free(g);
      return std::unexpected(sslErr("subject names"));
    }
    // Ownership moves in two steps: g takes over s, then the list takes over g. From there gens
    // frees everything, and freeing s or g here as well would be a double free.
    GENERAL_NAME_set0_value(g, GEN_DNS, s);
    sk_GENERAL_NAME_push(gens.get(), g);
  }
  for (const auto& ip : names.ips) {
    // Turns the text into raw address bytes, four for a dotted IPv4 address, which is the form
    // certIPs() looks for later. Text that is not an address gives null.
    ASN1_OCTET_STRING* o = a2i_IPADDRESS(ip.c_str());
    GENERAL_NAME* g = GENERAL_NAME_new();
    if (!o || !g) {
      ASN1_OCTET_STRING_free(o);
      GENERAL_NAME_free(g);
      return std::unexpected(sslErr("subject address " + ip));
    }
    GENERAL_NAME_set0_value(g, GEN_IPADD, o);
    sk_GENERAL_NAME_push(gens.get(), g);
  }
  // Encodes the list into the certificate, so gens keeps its own copy and frees it on return. The
  // 0 marks the extension as not critical.
  if (X509_add1_ext_i2d(x, NID_subject_alt_name, gens.get(), 0, X509V3_ADD_DEFAULT) != 1)
    return std::unexpected(sslErr("subject names"));
  return {};
}

// The first certificate and the key of a PEM pair, when they belong together.
Result<X509Ptr> loadPair(const std::string& certPEM, const std::string& keyPEM) {
  auto cb = memReader(certPEM);
  X509Ptr cert(cb ? PEM_read_bio_X509(cb.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!cert) return std::unexpected(sslErr("no certificate"));
  auto kb = memReader(keyPEM);
  PKeyPtr key(kb ? PEM_read_bio_PrivateKey(kb.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!key) return std::unexpected(sslErr("no private key"));
  if (X509_check_private_key(cert.get(), key.get()) != 1) {
    // A mismatch leaves entries in OpenSSL's error queue. The message here is our own, so they are
    // cleared before they can turn up in a later error.
    ERR_clear_error();
    return Err("private key does not match the certificate");
  }
  return cert;
}

}  // namespace

void SetAddressSourceForTest(std::function<std::vector<std::string>()> source) {
  std::lock_guard lk(addressMu);
  addressSource = std::move(source);
}

std::vector<std::string> localIPsFrom(const std::vector<std::string>& addresses) {
  std::vector<std::string> out;
  for (const auto& text : addresses) {
    unsigned char v4[4];
    unsigned char v6[16];
    if (inet_pton(AF_INET, text.c_str(), v4) == 1) {
      // already IPv4
    } else if (inet_pton(AF_INET6, text.c_str(), v6) == 1) {
      static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
      if (!std::equal(kMapped, kMapped + 12, v6)) continue;  // plain IPv6 is not offered
      std::copy(v6 + 12, v6 + 16, v4);
    } else {
      continue;
    }
    // The whole 127.x.x.x range is loopback, which other machines cannot reach. This also catches
    // mapped addresses, since both forms end up in v4.
    if (v4[0] == 127) continue;
    out.push_back(dotted(v4));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<std::string> localIPs() { return localIPsFrom(interfaceAddresses()); }

CertNames certSubjects() {
  CertNames n;
  n.dns.push_back("localhost");
  std::string host = HostName();
  // Without a host name both entries are skipped, since a bare ".local" would name nothing.
  if (!host.empty()) {
    n.dns.push_back(host);
    n.dns.push_back(host + ".local");
  }
  n.ips.push_back("127.0.0.1");
  for (auto& ip : localIPs()) n.ips.push_back(std::move(ip));
  return n;
}

bool isOwnHost(std::string_view host) {
  // The names are collected anew on each call, so an address gained while the program runs is
  // recognised at once. Addresses are compared as exact text, and a host that still carries its
  // port matches nothing.
  CertNames n = certSubjects();
  for (const auto& d : n.dns)
    if (EqualFoldASCII(d, host)) return true;
  for (const auto& ip : n.ips)
    if (ip == host) return true;
  return false;
}

bool stillValid(std::string_view der) {
  // d2i_X509 moves the pointer it is given past the bytes it has read, so it gets a local one.
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!x) {
    ERR_clear_error();
    return false;
  }
  std::tm tm{};
  if (ASN1_TIME_to_tm(X509_get0_notAfter(x.get()), &tm) != 1) return false;
  // The fields of tm are in UTC, hence timegm. mktime would shift the expiry by the local time
  // zone.
  int64_t notAfter = static_cast<int64_t>(timegm(&tm));
  Timestamp renewAt{notAfter * 1'000'000'000};
  // Reuse ends one day early: a certificate that expires on Friday at noon is refused after
  // Thursday noon, so a listener is not started with one about to run out.
  renewAt = renewAt.Add(-std::chrono::duration_cast<Duration>(kCertRenewBefore));
  if (Now() > renewAt) return false;
  auto have = certIPs(x.get());
  // Each current address must be covered, or a guest using a new one would get a name mismatch.
  // Addresses the machine no longer has do not force a new certificate.
  for (const auto& ip : localIPs())
    if (std::find(have.begin(), have.end(), ip) == have.end()) return false;
  return true;
}

// Builds and signs the certificate in memory, encodes both parts, and only then touches the disk.
// A failure before the first write leaves the stored files as they were.
Result<http::TlsFiles> generateCert(const std::string& certPath, const std::string& keyPath) {
  PKeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return std::unexpected(sslErr("generating the key"));

  X509Ptr x(X509_new());
  // Extensions are allowed only in version 3 certificates, and the ones added below carry the host
  // names and addresses.
  if (!x || X509_set_version(x.get(), X509_VERSION_3) != 1) return std::unexpected(sslErr("certificate"));

  std::array<unsigned char, kSerialBytes> serial{};
  if (auto st = RandomBytes(serial.data(), serial.size()); !st) return std::unexpected(st.error());
  // The bytes are read as an unsigned big-endian number, so the serial is never negative, even
  // when the top bit is set.
  BNPtr bn(BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr));
  if (!bn || !BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(x.get())))
    return std::unexpected(sslErr("serial number"));

  // This pointer belongs to x and must not be freed. Using the same name as subject and issuer is
  // what a self-signed certificate needs.
  X509_NAME* name = X509_get_subject_name(x.get());
  if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>(kCertCommonName.data()),
                                 static_cast<int>(kCertCommonName.size()), -1, 0) != 1 ||
      X509_set_issuer_name(x.get(), name) != 1)
    return std::unexpected(sslErr("certificate name"));

  time_t now = static_cast<time_t>(nowSeconds());
  time_t backdate = static_cast<time_t>(std::chrono::seconds(kCertBackdate).count());
  // The start lies an hour back, so a guest whose clock runs slightly slow still accepts the
  // certificate. The end counts from now and not from that start, so the whole span is 825 days
  // and one hour.
  if (!ASN1_TIME_set(X509_getm_notBefore(x.get()), now - backdate) ||
      !ASN1_TIME_adj(X509_getm_notAfter(x.get()), now, kCertValidDays, 0))
    return std::unexpected(sslErr("certificate validity"));
  if (X509_set_pubkey(x.get(), key.get()) != 1) return std::unexpected(sslErr("certificate key"));

  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is passed as both issuer and subject, since it signs itself.
  X509V3_set_ctx(&ctx, x.get(), x.get(), nullptr, nullptr, 0);
  if (auto st = addConfExt(x.get(), &ctx, NID_key_usage, "critical,digitalSignature,keyEncipherment"); !st)
    return std::unexpected(st.error());
  if (auto st = addConfExt(x.get(), &ctx, NID_ext_key_usage, "serverAuth"); !st)
    return std::unexpected(st.error());
  // The certificate may identify a server but may not issue others, so a guest who accepts it does
  // not accept a new authority.
  if (auto st = addConfExt(x.get(), &ctx, NID_basic_constraints, "critical,CA:FALSE"); !st)
    return std::unexpected(st.error());
  if (auto st = addSubjectAltNames(x.get(), certSubjects()); !st) return std::unexpected(st.error());

  // Signing comes last because the signature covers every field and extension set above; a later
  // change would make it invalid. The call returns the signature's length, so zero or less means
  // failure.
  if (X509_sign(x.get(), key.get(), EVP_sha256()) <= 0)
    return std::unexpected(sslErr("signing the certificate"));

  BIOPtr cb(BIO_new(BIO_s_mem()));
  BIOPtr kb(BIO_new(BIO_s_mem()));
  // No cipher and no passphrase are given, so the key is written unencrypted and loadPair() can
  // read it without a prompt.
  if (!cb || !kb || PEM_write_bio_X509(cb.get(), x.get()) != 1 ||
      PEM_write_bio_PrivateKey_traditional(kb.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return std::unexpected(sslErr("encoding the certificate"));
  std::string certPEM = bioText(cb.get());
  std::string keyPEM = bioText(kb.get());

  if (auto st = AtomicWrite(certPath, certPEM); !st) return std::unexpected(st.error());
  if (auto st = AtomicWrite(keyPath, keyPEM); !st) return std::unexpected(st.error());

  // What the listener will load must be a working pair.
  if (auto pair = loadPair(certPEM, keyPEM); !pair) return std::unexpected(pair.error());
  return http::TlsFiles{certPath, keyPath};
}

// Reuse needs both files readable, a key that matches and a certificate that passes stillValid().
// If one of these fails, both files are made anew, because an old key would not fit a new
// certificate.
Result<http::TlsFiles> ensureCert(const std::string& dir) {
  if (auto st = MakeDirs(dir); !st) return std::unexpected(st.error());
  std::string certPath = JoinPath(dir, std::string(kCertFile));
  std::string keyPath = JoinPath(dir, std::string(kKeyFile));
  auto certPEM = ReadFile(certPath);
  auto keyPEM = ReadFile(keyPath);
  if (certPEM && keyPEM) {
    if (auto cert = loadPair(*certPEM, *keyPEM)) {
      // Starting from null makes i2d_X509 allocate the buffer itself. It must live until
      // stillValid() has read it, so the answer is kept in reuse and the buffer is freed before
      // either way out.
      unsigned char* der = nullptr;
      int n = i2d_X509(cert->get(), &der);
      bool reuse =
          n > 0 && stillValid(std::string_view(reinterpret_cast<char*>(der), static_cast<size_t>(n)));
      OPENSSL_free(der);
      if (reuse) return http::TlsFiles{certPath, keyPath};
    }
  }
  return generateCert(certPath, keyPath);
}

}  // namespace qb
