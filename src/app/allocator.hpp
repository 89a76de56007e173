// The allocator settings of the program, included by exactly one file of
// each executable (its main). Large vaults touch hundreds of megabytes at
// load; backing jemalloc's heap with transparent huge pages roughly halves the
// page-fault cost of that. The settings live in the binary so that nothing
// has to be set in the environment.
#pragma once

#ifdef QB_JEMALLOC
extern "C" {
// Read by jemalloc at its first allocation.
extern const char* malloc_conf;
const char* malloc_conf = "thp:always,metadata_thp:always";
}
#endif
