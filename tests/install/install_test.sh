#!/usr/bin/env bash
# Installing and packaging, checked from the outside:
#   install_test.sh BUILD_DIR SOURCE_DIR VERSION DEB_VERSION CASE
# CASE is one of: destdir, prefix, package, manual, completions, unit.
# Each case installs into a throw-away folder of its own and removes it.
set -uo pipefail
build=$1 src=$2 version=$3 debversion=$4 case=$5
work=$(mktemp -d /tmp/qb-install.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
check() { # check DESCRIPTION COMMAND...
  local what=$1
  shift
  "$@" || fail "$what"
}
skip() {
  echo "SKIP: $*"
  exit 0
}

# A free loopback port, asked of the kernel.
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# The subcommands the program names in its help texts.
subcommands_of() { # subcommands_of BINARY
  ("$1" -h; "$1" find -h) 2>/dev/null | sed -nE 's/^  quillbox ([a-z][a-z-]*).*/\1/p' | sort -u
}
# The flags of the usage text on standard input, one a line.
usage_flags() { grep -oE '^  -[a-z][a-z-]*' | tr -d ' ' | sort -u; }
# The flags every subcommand's -h lists, together.
client_flags_of() { # client_flags_of BINARY
  local sub
  for sub in $(subcommands_of "$1"); do "$1" "$sub" -h 2>/dev/null; done | usage_flags
}

# Runs the installed unit's command as systemd would (HOME set, no other
# flags but a free port), pings it, lets a terminal client find it, stops it
# with SIGTERM, and checks that it saved and exited 0.
serve_ping_stop() {
  local prefix=$1 home=$work/home port pid status cmd
  mkdir -p "$home"
  port=$(free_port)
  cmd=$(sed -n 's/^ExecStart=//p' "$prefix/lib/systemd/user/quillbox.service")
  # shellcheck disable=SC2086 # the unit's command line, split as systemd splits it
  env -u QUILLBOX_FILE -u PORT HOME=$home $cmd -port "$port" >"$work/server.out" 2>&1 &
  pid=$!
  local up=0
  for _ in $(seq 100); do
    if curl -fsS -o "$work/ping" "http://127.0.0.1:$port/api/ping" 2>/dev/null; then
      up=1
      break
    fi
    sleep 0.1
  done
  check "installed server answers /api/ping" test $up = 1
  # A client given another port finds this server through the vault's lock
  # instead of starting a second one.
  local other
  other=$(free_port)
  env -u QUILLBOX_FILE -u PORT HOME="$home" "$prefix/bin/quillbox" search -port "$other" -json anything >"$work/client.out" 2>&1
  check "the terminal client finds the service's server: $(cat "$work/client.out")" grep -q '"hits"' "$work/client.out"
  if curl -fsS -o /dev/null "http://127.0.0.1:$other/api/ping" 2>/dev/null; then
    fail "the client started a second server on port $other"
    curl -fsS -X POST -o /dev/null "http://127.0.0.1:$other/api/shutdown" 2>/dev/null
  fi
  kill -TERM "$pid"
  wait "$pid"
  status=$?
  check "server stops with status 0 on SIGTERM (got $status)" test "$status" = 0
  check "server printed saved" grep -q '^  saved$' "$work/server.out"
  check "server saved the default vault" test -s "$home/.quillbox/vault.json"
}

# The files every installation holds, relative to its prefix.
expected_files() {
  local zsh=$1
  printf '%s\n' \
    bin/quillbox \
    lib/systemd/user/quillbox.service \
    share/bash-completion/completions/quillbox \
    share/doc/quillbox/README.md \
    share/doc/quillbox/changelog.gz \
    share/doc/quillbox/copyright \
    share/doc/quillbox/LICENSES.txt \
    share/fish/vendor_completions.d/quillbox.fish \
    share/man/man1/quillbox.1.gz \
    "$zsh/_quillbox"
}

check_tree() { # check_tree ROOT PREFIX ZSHDIR
  local root=$1 prefix=$2 zsh=$3
  local want have
  want=$(expected_files "$zsh" | sort)
  have=$(cd "$root$prefix" && find . -type f | sed 's|^\./||' | sort)
  check "installed files are exactly the expected ones:
--- expected
$want
--- installed
$have" test "$want" = "$have"
  check "installed binary is stripped" test -z "$(readelf -S "$root$prefix/bin/quillbox" | grep '\.debug_info')"
  check "installed binary is executable" test -x "$root$prefix/bin/quillbox"
  check "unit names the installed binary" \
    grep -qx "ExecStart=$prefix/bin/quillbox -no-browser -exit-on-close=0" "$root$prefix/lib/systemd/user/quillbox.service"
  check "copyright holds the licence agreement" grep -q '^End User Licence Agreement$' "$root$prefix/share/doc/quillbox/copyright"
  check "LICENSES.txt holds the third-party licences" grep -q 'Boost Software License - Version 1.0' "$root$prefix/share/doc/quillbox/LICENSES.txt"
  check "documents have no unfilled clause markers" test -z "$(grep -l '{{L-' "$root$prefix/share/doc/quillbox/"*)"
}

# The binary's own answers, wherever it lies.
check_binary() {
  local bin=$1 out
  out=$("$bin" --version)
  check "--version prints 'quillbox $version' (got '$out')" test "$out" = "quillbox $version"
  out=$("$bin" -v)
  check "-v names the compiler" grep -q '^  compiler' <<<"$out"
  out=$("$bin" shell-init bash)
  check "shell-init bash binds the installed binary" grep -qF "'$bin' find" <<<"$out"
  check "shell-init bash output is valid bash" bash -n <<<"$out"
}

case $case in
destdir)
  # make install's way: DESTDIR staging under the default prefix.
  DESTDIR=$work/stage cmake --install "$build" --strip --prefix /usr/local >/dev/null || fail "cmake --install"
  check_tree "$work/stage" /usr/local share/zsh/site-functions
  cp "$build/install_manifest.txt" "$work/manifest"
  # Asked for, the debug information goes apart, named by the build id the
  # stripped binary keeps.
  DESTDIR=$work/stage cmake --install "$build" --component debug --prefix /usr/local >/dev/null || fail "debug install"
  { echo; cat "$build/install_manifest_debug.txt"; } >>"$work/manifest"
  id=$(readelf -n "$work/stage/usr/local/bin/quillbox" | sed -n 's/.*Build ID: //p')
  dbg=$work/stage/usr/local/lib/debug/.build-id/${id:0:2}/${id:2}.debug
  check "debug information lies under its build id ($id)" test -n "$id" -a -f "$dbg"
  check "the debug file holds the debug sections" test -n "$(readelf -S "$dbg" 2>/dev/null | grep '\.debug_info')"
  # From the staging folder the binary runs, but names its real place only
  # once installed, so the full run is the prefix case's.
  check_binary_out=$("$work/stage/usr/local/bin/quillbox" --version)
  check "staged binary runs" test "$check_binary_out" = "quillbox $version"
  DESTDIR=$work/stage cmake -DMANIFEST="$work/manifest" -P "$src/cmake/uninstall.cmake" >/dev/null || fail "uninstall"
  left=$(find "$work/stage" -type f)
  check "uninstall leaves no file behind: $left" test -z "$left"
  ;;
prefix)
  # An install under a real prefix: the binary runs from there.
  cmake --install "$build" --strip --prefix "$work/usr" >/dev/null || fail "cmake --install"
  check_tree "" "$work/usr" share/zsh/site-functions
  check_binary "$work/usr/bin/quillbox"
  serve_ping_stop "$work/usr"
  ;;
package)
  command -v dpkg-deb >/dev/null || skip "dpkg-deb is not installed"
  (cd "$build" && cpack -B "$work/out" >"$work/cpack.log" 2>&1) || {
    cat "$work/cpack.log"
    fail "cpack"
    exit 1
  }
  arch=$(dpkg --print-architecture)
  deb=$work/out/quillbox_${debversion}_$arch.deb
  check "package is named quillbox_VERSION_ARCH.deb" test -f "$deb"
  [ -f "$deb" ] || exit 1
  ls -l "$deb"
  dpkg-deb -I "$deb" >"$work/info"
  cat "$work/info"
  field() { dpkg-deb -f "$deb" "$1"; }
  check "Package field" test "$(field Package)" = quillbox
  check "Version field" test "$(field Version)" = "$debversion"
  check "Architecture field" test "$(field Architecture)" = "$arch"
  check "Maintainer field" test -n "$(field Maintainer)"
  check "Section field" test "$(field Section)" = utils
  check "Description field" grep -q 'shell commands' <<<"$(field Description)"
  depends=$(field Depends)
  for lib in libc6 'libstdc\+\+6' libssl3 'libicu[0-9]+' 'libboost-json[0-9.]+'; do
    check "Depends names $lib (computed: $depends)" grep -qE "(^|, )$lib( |,|$)" <<<"$depends"
  done
  check "Depends names no browser: $depends" test -z "$(grep -iE 'chrom|firefox|browser' <<<"$depends")"
  check "Installed-Size is given" test "$(field Installed-Size)" -gt 0
  dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$' | sed 's|^\./usr/||' | sort >"$work/contents"
  cat "$work/contents"
  check "package holds exactly the expected files" \
    test "$(cat "$work/contents")" = "$(expected_files share/zsh/vendor-completions | sort)"
  # Every file and folder belongs to root.
  check "package files are owned by root" test -z "$(dpkg-deb -c "$deb" | awk '{print $2}' | grep -v '^root/root$')"

  # Installed into a throw-away root and purged again: nothing may be left.
  root=$work/root
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
  : >"$root/var/lib/dpkg/status"
  if dpkg --root="$root" --force-depends --force-not-root -i "$deb" >"$work/dpkg.log" 2>&1; then
    check "dpkg lists the package as installed" \
      test "$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status}' quillbox)" = "install ok installed"
    check_tree "$root" /usr share/zsh/vendor-completions
    out=$("$root/usr/bin/quillbox" --version)
    check "binary from the package runs" test "$out" = "quillbox $version"
    dpkg --root="$root" --force-not-root --purge quillbox >>"$work/dpkg.log" 2>&1 || fail "dpkg --purge"
    left=$(cd "$root" && find . -path ./var/lib/dpkg -prune -o \( -type f -print \))
    check "purge leaves no file behind: $left" test -z "$left"
  else
    cat "$work/dpkg.log"
    fail "dpkg --root -i"
  fi

  # apt would find every dependency on this machine.
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    apt-get install -s -q "$deb" >"$work/apt.log" 2>&1 || {
      cat "$work/apt.log"
      fail "apt-get install -s of the package"
    }
  fi

  if command -v lintian >/dev/null; then
    echo "--- lintian"
    lintian -I --fail-on error --tag-display-limit 0 "$deb" 2>&1 | tee "$work/lintian"
    check "lintian finds no error" test "${PIPESTATUS[0]}" = 0
  else
    echo "lintian is not installed; its check is left out"
  fi
  ;;
manual)
  page=$build/packaging/quillbox.1
  command -v man >/dev/null || skip "man is not installed"
  warnings=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings=all -l "$page" 2>&1 >"$work/rendered")
  check "man renders the page without warnings: $warnings" test -z "$warnings"
  check "rendered page names every section" \
    sh -c "grep -q '^SUBCOMMANDS' '$work/rendered' && grep -q '^EXIT STATUS' '$work/rendered' && grep -q '^FILES' '$work/rendered' && grep -q '^ENVIRONMENT' '$work/rendered'"
  check "manual page carries the version" grep -qF "quillbox $version" "$work/rendered"
  # The flags the program lists and those the page documents agree, for the
  # server and for the subcommands.
  man_flags() { # the flags of one section of the page
    awk -v sec="$1" '/^\.SH/ { on = ($0 ~ sec) } on && /^\.TP/ { getline; print }' "$page" |
      sed 's/\\-/-/g' | grep -oE '(^| |")-[a-z][a-z-]*' | tr -d ' "' | sort -u
  }
  server_man=$(man_flags 'SERVER FLAGS' | grep -vxE -- '-h|-help')
  server_usage=$("$build/quillbox" -h | usage_flags)
  check "quillbox -h and the manual page list the same server flags:
--- quillbox -h
$server_usage
--- manual page
$server_man" test "$server_usage" = "$server_man"
  client_man=$(man_flags 'CLIENT FLAGS' | grep -vxE -- '-h|-help')
  client_usage=$(client_flags_of "$build/quillbox")
  check "the subcommands' -h and the manual page list the same client flags:
--- quillbox SUBCOMMAND -h
$client_usage
--- manual page
$client_man" test "$client_usage" = "$client_man"
  # Every subcommand the program names has its entry.
  for sub in $(subcommands_of "$build/quillbox"); do
    check "manual page describes subcommand $sub" grep -qE "^\.BR ${sub//-/\\\\-}( |\$)" "$page"
  done
  ;;
completions)
  comp=$src/packaging/completions
  # Every flag the program lists is offered by every shell's completion.
  flags=$( ("$build/quillbox" -h | usage_flags; client_flags_of "$build/quillbox") | sort -u)
  check "the program lists flags" test -n "$flags"
  for f in $flags; do
    check "bash completion offers $f" grep -qE -- "(^|[ \"(])$f( |\$|\")" "$comp/quillbox.bash"
    check "zsh completion offers $f" grep -qF -- "$f" "$comp/_quillbox"
    check "fish completion offers $f" grep -qE -- "-o ${f#-}( |\$)" "$comp/quillbox.fish"
  done

  # bash: load the script and ask it, as readline would.
  complete_bash() { # complete_bash WORD... (the last is the one being typed)
    bash --norc --noprofile -c '
      source "$1"; shift
      COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
      _quillbox 2>/dev/null
      printf "%s\n" "${COMPREPLY[@]}"' _ "$comp/quillbox.bash" "$@"
  }
  check "bash loads its completion without errors" bash --norc --noprofile -c "source '$comp/quillbox.bash' && complete -p quillbox >/dev/null"
  check "bash completes sh to shell-init" test "$(complete_bash quillbox sh)" = shell-init
  check "bash completes the shells of shell-init" test "$(complete_bash quillbox shell-init '' | tr '\n' ' ')" = "bash zsh fish "
  check "bash completes -no-b to -no-browser" test "$(complete_bash quillbox -no-b)" = -no-browser
  check "bash completes search flags" test "$(complete_bash quillbox search -li)" = -limit
  mkdir -p "$work/files" && : >"$work/files/my-vault.json"
  check "bash completes a file after -vault" test "$(complete_bash quillbox -vault "$work/files/my-")" = "$work/files/my-vault.json"
  # Readline hands -seed=FILE over as three words.
  check "bash completes a file after -seed=" test "$(complete_bash quillbox -seed = "$work/files/my-")" = "$work/files/my-vault.json"
  check "bash completes the modes after -env=" test "$(complete_bash quillbox --env = p)" = prod
  check "bash completes a subcommand after -vault=FILE" test "$(complete_bash quillbox -vault = x.json sea)" = search

  # fish: its own non-interactive completion query.
  if command -v fish >/dev/null; then
    fishc() { fish --no-config -c "source '$comp/quillbox.fish'; complete -C '$1'" 2>&1; }
    check "fish loads its completion without errors" test -z "$(fish --no-config -c "source '$comp/quillbox.fish'" 2>&1)"
    check "fish completes sh to shell-init" grep -q '^shell-init' <<<"$(fishc 'quillbox sh')"
    check "fish completes the shells of shell-init" test "$(fishc 'quillbox shell-init ' | cut -f1 | tr '\n' ' ')" = "bash fish zsh "
    check "fish completes -no-b to -no-browser" grep -q '^-no-browser' <<<"$(fishc 'quillbox -no-b')"
    check "fish completes a file after -vault" grep -qF "$work/files/my-vault.json" <<<"$(fishc "quillbox -vault $work/files/my-")"
  else
    echo "fish is not installed; its completion is left out"
  fi

  # zsh completes only in its line editor: run one in tmux, press Tab, read
  # the screen.
  if command -v zsh >/dev/null && command -v tmux >/dev/null; then
    mkdir -p "$work/zsh"
    cat >"$work/zsh/.zshrc" <<RC
fpath=('$comp' \$fpath)
autoload -Uz compinit && compinit -u -d '$work/zsh/compdump'
PROMPT='> '
RC
    sock=$work/tmux.sock
    tmux -S "$sock" new-session -d -x 120 -y 20 "ZDOTDIR='$work/zsh' zsh -i" 2>/dev/null ||
      fail "tmux could not start zsh"
    screen() { tmux -S "$sock" capture-pane -p; }
    wait_for() { # wait_for PATTERN: up to 15 s (a busy machine)
      for _ in $(seq 150); do
        screen | grep -qE "$1" && return 0
        sleep 0.1
      done
      return 1
    }
    check "zsh starts with the completion loaded" wait_for '^>'
    check "zsh has no errors loading the completion" test -z "$(screen | grep -iE 'error|not found')"
    tmux -S "$sock" send-keys 'quillbox sh' Tab
    check "zsh completes sh to shell-init" wait_for '^> quillbox shell-init ?$'
    tmux -S "$sock" send-keys Tab
    check "zsh lists the shells of shell-init" wait_for 'bash +fish +zsh|bash +zsh +fish'
    tmux -S "$sock" send-keys C-u 'quillbox -no-b' Tab
    check "zsh completes -no-b to -no-browser" wait_for '^> quillbox -no-browser ?$'
    [ "$failures" = 0 ] || screen
    tmux -S "$sock" kill-server 2>/dev/null
  else
    echo "zsh or tmux is not installed; zsh's completion is left out"
  fi
  ;;
unit)
  command -v systemd-analyze >/dev/null || skip "systemd-analyze is not installed (no systemd on this machine)"
  # Verified where it would really run: installed under a prefix whose
  # binary exists.
  cmake --install "$build" --strip --prefix "$work/usr" >/dev/null || fail "cmake --install"
  unit=$work/usr/lib/systemd/user/quillbox.service
  mkdir -p "$work/run" && chmod 0700 "$work/run"
  # The unit names its manual page, which verify looks up.
  out=$(MANPATH=$work/usr/share/man XDG_RUNTIME_DIR=$work/run systemd-analyze --user verify "$unit" 2>&1)
  status=$?
  if [ $status != 0 ] && grep -qiE 'Failed to (initialize|create|set up) manager|No such file or directory.*bus|Operation not permitted' <<<"$out"; then
    skip "systemd-analyze cannot start a user manager here: $out"
  fi
  echo "$out"
  check "systemd-analyze --user verify passes" test $status = 0
  check "systemd-analyze --user verify says nothing" test -z "$out"
  ;;
*)
  echo "unknown case $case"
  exit 2
  ;;
esac

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
