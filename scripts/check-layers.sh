#!/usr/bin/env bash
# Fails when a module includes a module that is not below it. The order is
# written once, here; modules on one line are peers and do not include each
# other.
set -euo pipefail
cd "$(dirname "$0")/.."
layers=(
  "base"
  "placeholder search"
  "store"
  "portable legal http"
  "share readers"
  "server cli"
  "app"
)
declare -A rank
for i in "${!layers[@]}"; do
  for m in ${layers[$i]}; do rank[$m]=$i; done
done
status=0
for dir in src/*/; do
  mod=$(basename "$dir")
  if [ -z "${rank[$mod]+x}" ]; then
    echo "module $mod is not in the layer order of scripts/check-layers.sh"
    status=1
    continue
  fi
  while IFS=: read -r file line inc; do
    dep=${inc%%/*}
    [ "$dep" = "$mod" ] && continue
    [ -z "${rank[$dep]+x}" ] && continue
    if [ "${rank[$dep]}" -ge "${rank[$mod]}" ]; then
      echo "$file:$line: $mod includes $dep, which is not below it"
      status=1
    fi
  done < <(grep -rnoE '^#include "[a-z_]+/' "$dir" | sed -E 's/#include "//')
done
exit $status
