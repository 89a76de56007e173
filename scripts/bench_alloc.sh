#!/usr/bin/env bash
# Times load, save and search at 100k commands under the C library's
# allocator and under each Debian-packaged replacement that is installed
# (swapped in with LD_PRELOAD, so nothing is rebuilt or linked).
# Usage: scripts/bench_alloc.sh BUILD_DIR
set -euo pipefail
bin="${1:-build}/qb_bench"
filter='BM_(Load|Save)/100000|BM_SearchAsTyped/100000'
libdir=/usr/lib/x86_64-linux-gnu
run() {
  echo "== allocator: $1"
  shift
  env "$@" "$bin" --benchmark_filter="$filter" 2>/dev/null | grep -E '^BM_'
}
run "glibc malloc (default)" X=
run "glibc malloc, hugetlb=1" GLIBC_TUNABLES=glibc.malloc.hugetlb=1
for lib in libmimalloc.so.2 libjemalloc.so.2; do
  if [ -e "$libdir/$lib" ]; then
    run "$lib" LD_PRELOAD="$libdir/$lib"
  else
    echo "== allocator: $lib not installed, skipped"
  fi
done
