#include "base/platform.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace qb {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for the life of the object.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvVar() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(HomeDir, PrefersHomeThenThePasswordDatabase) {
  {
    EnvVar home("HOME", "/somewhere/else");
    EXPECT_EQ(HomeDir(), "/somewhere/else");
  }
  EnvVar home("HOME", nullptr);
  auto fromDb = HomeDir();
  ASSERT_TRUE(fromDb.has_value());  // the test user has a password entry
  EXPECT_FALSE(fromDb->empty());
  EnvVar empty("HOME", "");
  EXPECT_EQ(HomeDir(), fromDb);
}

TEST(Network, HostNameAndAddresses) {
  EXPECT_FALSE(HostName().empty());
  auto addrs = InterfaceAddresses();
  EXPECT_NE(std::find(addrs.begin(), addrs.end(), "127.0.0.1"), addrs.end());
  for (const auto& a : addrs) {
    EXPECT_EQ(a.find('%'), std::string::npos) << a;
    EXPECT_EQ(std::count(addrs.begin(), addrs.end(), a), 1) << a;
  }
}

TEST(Browser, UrlIsOneArgument) {
  const std::string url = "http://127.0.0.1:7717/?a=1&b=$(x) y";
  auto cmd = BrowserCommand(url);
  ASSERT_GE(cmd.size(), 2u);
  EXPECT_EQ(cmd.back(), url);
#if !defined(_WIN32) && !defined(__APPLE__)
  EXPECT_EQ(cmd, (std::vector<std::string>{"xdg-open", url}));
#endif
}

#if !defined(_WIN32) && !defined(__APPLE__)
TEST(Browser, StartsTheOpenerWithoutAShellAndDoesNotWait) {
  std::string tmpl = (fs::temp_directory_path() / "qbbrowser-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const fs::path dir = tmpl;
  const fs::path out = dir / "args";
  const fs::path done = dir / "done";
  const fs::path pwned = dir / "pwned";

  // A stand-in opener that records its arguments one per line, writes some
  // noise to its output streams, and lingers so a waiting caller would show.
  {
    std::ofstream script(dir / "xdg-open");
    script << "#!/bin/sh\n"
           << "printf '%s\\n' \"$#\" \"$@\" > '" << out.string() << ".part'\n"
           << "mv '" << out.string() << ".part' '" << out.string() << "'\n"
           << "echo noise; echo noise >&2\n"
           << "sleep 5; touch '" << done.string() << "'\n";
  }
  fs::permissions(dir / "xdg-open", fs::perms::owner_all);

  const std::string url =
      "http://127.0.0.1:7717/?q=a b;touch " + pwned.string() + "&x=$(touch " + pwned.string() + ")";
  std::string path = dir.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
  {
    EnvVar env("PATH", path.c_str());
    OpenBrowser(url);
    // Returning before the opener has finished is the point of not waiting.
    EXPECT_FALSE(fs::exists(done));
  }

  for (int i = 0; i < 500 && !fs::exists(out); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(out)) << "the opener never ran";
  std::ifstream in(out);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), "1\n" + url + "\n");
  EXPECT_FALSE(fs::exists(pwned));

  // The opener is still sleeping; its final touch lands nowhere once the
  // directory is gone, which is harmless.
  std::error_code ec;
  fs::remove_all(dir, ec);
}

#endif

}  // namespace
}  // namespace qb
