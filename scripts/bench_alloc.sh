#!/usr/bin/env bash
# Times load, save and search at 100k commands under the allocator the
# program links (jemalloc with its heap on huge pages), with the huge pages
# switched off, and under Debian's mimalloc when it is installed (swapped in
# with LD_PRELOAD, so nothing is rebuilt).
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
run "as built (jemalloc, huge pages)" X=
run "jemalloc without huge pages" MALLOC_CONF=thp:never,metadata_thp:disabled
if [ -e "$libdir/libmimalloc.so.2" ]; then
  run "libmimalloc.so.2" LD_PRELOAD="$libdir/libmimalloc.so.2"
else
  echo "== allocator: libmimalloc.so.2 not installed, skipped"
fi
