// The program's entry: start-up, banner, waiting and shutdown.
#pragma once
#include <string>
#include <vector>

namespace qb {

// Runs the program with the arguments after the program name; returns the
// exit status.
int RunApp(const std::vector<std::string>& args);

}  // namespace qb
