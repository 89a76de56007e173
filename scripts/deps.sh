#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Idempotent:
# apt-get runs only when something is missing.
set -euo pipefail
pkgs=(
  build-essential cmake pkg-config
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev
  libssl-dev libicu-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # snippet files in TOML are read with it (header-only)
  libtomlplusplus-dev
  openssl curl iproute2 ca-certificates
  ccache
  # the allocator the program links (huge-page backed heap for large vaults)
  libjemalloc-dev
  # browser tests of the page (Node.js and npm below)
  chromium
  # terminal client tests: real shells under a pseudo-terminal
  zsh fish tmux
  # setpriv: a client run as another account in the owner-only tests
  util-linux
  # search-quality baselines in the benchmark
  libsqlite3-dev fzf
  # installing and packaging: the .deb's checks, the manual page's rendering
  dpkg-dev lintian man-db
)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# A machine may carry Node.js from another source that bundles npm and
# conflicts with Debian's npm package, so these two are checked as commands.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
if [ "${#missing[@]}" -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
