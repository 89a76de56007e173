#include "base/version.hpp"

#include <gnu/libc-version.h>
#include <openssl/crypto.h>
#include <openssl/opensslv.h>
#include <unicode/uclean.h>
#include <unicode/uversion.h>

#include <boost/version.hpp>
#include <cstdio>

// Both come from the build (CMakeLists.txt); the fallbacks only serve tools
// that compile this file on its own.
#ifndef QB_VERSION
#define QB_VERSION "unknown"
#endif
#ifndef QB_BUILD_TYPE
#define QB_BUILD_TYPE "unknown"
#endif

// Present only when the executable links jemalloc; asked at run time, so the
// answer is about the allocator this process really runs on.
extern "C" int mallctl(const char* name, void* oldp, size_t* oldlenp, void* newp, size_t newlen)
    __attribute__((weak));

namespace qb {

namespace {

std::string row(std::string_view name, const std::string& value) {
  std::string line = "  " + std::string(name);
  line.resize(std::max<size_t>(line.size() + 1, 12), ' ');
  return line + value + "\n";
}

// "built with X, running X" collapsed to one value when they agree.
std::string builtAndRunning(const std::string& built, const std::string& running) {
  if (running.empty() || running == built) return built;
  return built + " (running " + running + ")";
}

std::string allocator() {
  if (mallctl == nullptr) return "the C library's malloc";
  const char* v = nullptr;
  size_t len = sizeof v;
  if (mallctl("version", &v, &len, nullptr, 0) != 0 || v == nullptr) return "jemalloc";
  return "jemalloc " + std::string(v);
}

}  // namespace

std::string_view AppVersion() { return QB_VERSION; }

std::string BuildInfo() {
  UVersionInfo icu;
  u_getVersion(icu);
  char icuRunning[U_MAX_VERSION_STRING_LENGTH] = {};
  u_versionToString(icu, icuRunning);
  std::string s;
  s += row("build", QB_BUILD_TYPE);
#if defined(__clang__)
  s += row("compiler", "Clang " __clang_version__);
#elif defined(__GNUC__)
  s += row("compiler", "GCC " __VERSION__);
#endif
#if defined(_GLIBCXX_RELEASE)
  s += row("libstdc++", std::to_string(_GLIBCXX_RELEASE) + " (" + std::to_string(__GLIBCXX__) + ")");
#endif
  s += row("glibc", builtAndRunning(std::to_string(__GLIBC__) + "." + std::to_string(__GLIBC_MINOR__),
                                    gnu_get_libc_version()));
  s +=
      row("boost", std::to_string(BOOST_VERSION / 100000) + "." + std::to_string(BOOST_VERSION / 100 % 1000) +
                       "." + std::to_string(BOOST_VERSION % 100));
  s += row("openssl", builtAndRunning(OPENSSL_VERSION_STR, OpenSSL_version(OPENSSL_VERSION_STRING)));
  s += row("icu", builtAndRunning(U_ICU_VERSION, icuRunning));
  s += row("allocator", allocator());
  return s;
}

}  // namespace qb
