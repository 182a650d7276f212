#!/usr/bin/env bash
# The Debian package's size and korctl's start-up time beside tmux's: package_size.sh [BUILD]
# (default build). Makes the package with cpack in a temporary directory, prints its
# Installed-Size next to the installed tmux's, then times `korctl --version` against
# `tmux -V` with hyperfine (alternating, 300 runs each), and the dynamic loader's own start-up
# work (LD_DEBUG=statistics), which load on the machine does not blur.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd "$build" && cpack -G DEB -B "$out" >/dev/null)
# cpack makes the program's package and the library's (libkorctl1, libkorctl-dev,
# python3-korctl); the program's is the one set beside tmux, the others are listed.
deb=$(ls "$out"/korctl_*.deb)
dpkg-deb -x "$deb" "$out/root"
ours=$(dpkg-deb -f "$deb" Installed-Size)
tmux=$(dpkg-query -W -f='${Installed-Size}' tmux 2>/dev/null || echo '?')
printf 'Installed-Size (KB): korctl %s, tmux %s' "$ours" "$tmux"
case "$tmux" in ''|*[!0-9]*) echo ;; *) awk -v a="$ours" -v b="$tmux" 'BEGIN { printf ", ratio %.2f (target at most 2)\n", a / b }' ;; esac
for other in "$out"/*.deb; do
  [ "$other" = "$deb" ] || printf '  %s: Installed-Size %s KB\n' "$(dpkg-deb -f "$other" Package)" "$(dpkg-deb -f "$other" Installed-Size)"
done
ls -l "$out/root/usr/bin"
korctl="$out/root/usr/bin/korctl"
for program in "$korctl --version" "tmux -V"; do
  LD_DEBUG=statistics $program 2>&1 >/dev/null | sed -n "s|^ *[0-9]*:[[:space:]]*total startup time in dynamic loader: |$program: loader cycles |p"
done
command -v hyperfine >/dev/null && hyperfine -N -w 20 -r 300 "$korctl --version" "tmux -V"
