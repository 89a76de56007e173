// The benchmark runner, preceded by one line naming the data it runs on.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "app/allocator.hpp"
#include "corpus.hpp"

// Prints which data the run will use, then lets Google Benchmark parse the arguments and run the
// registered benchmarks. An argument the library does not know ends the program with 1 before
// anything is measured.
int main(int argc, char** argv) {
  if (qb::bench::HaveSharedCorpus())
    std::printf(
        "data: real-world corpus %s for summary, import and search; generated vaults for load, save "
        "and export\n",
        qb::bench::SharedCorpusPath().c_str());
  else
    std::printf("data: generated vaults only (no corpus at %s)\n", qb::bench::SharedCorpusPath().c_str());
  std::fflush(stdout);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
