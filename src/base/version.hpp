// The program's version, set once in the build, and a description of the
// build itself (compiler, libraries) for bug reports.
#pragma once
#include <string>
#include <string_view>

namespace qb {

// "0.1.0-dev": the version the build was configured with.
std::string_view AppVersion();

// Lines "  name  value" naming the build type, the compiler and the libraries
// this binary was built with and, where they can tell, the versions it runs
// with now.
std::string BuildInfo();

}  // namespace qb
