#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Idempotent and quiet when all is there.
set -euo pipefail
packages=(
  cmake ninja-build g++ pkg-config ccache binutils
  libcxxopts-dev libprotobuf-dev protobuf-compiler libeasyloggingpp-dev
  libunwind-dev libsodium-dev libgtest-dev libvterm-dev nlohmann-json3-dev libboost-dev
  clang libfuzzer-14-dev
  python3 python3-pytest python3-jsonschema
  # the Python module korctl, over the client library
  python3-dev pybind11-dev
  # what the library's benchmarks measure Python against (bench/library_*.py)
  python3-pexpect python3-libtmux
  bash dash zsh fish mksh ksh93u+m yash busybox tcsh elvish
  tmux procps util-linux openssh-client vim less time htop
  # the player that reads korctl's recordings in the record tests (asciicast v2)
  asciinema
  # the browser that korctl web's page is tested in (headless, driven by puppeteer-core)
  chromium
  scdoc man-db mandoc lintian bash-completion dpkg-dev file openssh-server
  # prompt frameworks and line-editing plugins that the run tests' user configurations load
  powerline liquidprompt zsh-autosuggestions zsh-syntax-highlighting zsh-theme-powerlevel9k fzf kitty-shell-integration
  # programs that ask their terminal (cursor position, device attributes) before they go on
  ipython3 vttest
  # a container booted with this machine's own systemd, where the session unit and the survival
  # recipe run under a user's service manager with lingering (tests/cli/test_systemd_unit.py)
  systemd-container dbus-user-session libpam-systemd polkitd
)
missing=()
# Node.js and npm run the MCP client tests (tests/mcp); a machine that has them from elsewhere
# keeps its own.
command -v node >/dev/null && command -v npm >/dev/null || missing+=(nodejs npm)
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "setup: installing ${missing[*]}" >&2
  $sudo apt-get update -qq
  # openssh-server is only the sshd program that the tests start themselves on a loopback
  # port: a new install gets Debian's switch that keeps the system's ssh service from ever
  # running, and no service starts while packages are installed.
  case " ${missing[*]} " in
    *" openssh-server "*) $sudo mkdir -p /etc/ssh && $sudo touch /etc/ssh/sshd_not_to_be_run ;;
  esac
  no_services=""
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    no_services=/usr/sbin/policy-rc.d
    printf '#!/bin/sh\nexit 101\n' | $sudo tee "$no_services" >/dev/null
    $sudo chmod 755 "$no_services"
  fi
  status=0
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null ||
    status=$?
  [ -z "$no_services" ] || $sudo rm -f "$no_services"
  [ $status -eq 0 ] || exit $status
fi

# npm packages, exactly as each package-lock.json pins them, installed again only when the lock
# file changes: the terminal of korctl web's page (web/), the MCP client tests' SDK (tests/mcp)
# and the browser tests' driver (tests/web; puppeteer-core drives Debian's chromium, it
# downloads no browser of its own).
root=$(cd "$(dirname "$0")/.." && pwd)
for dir in web tests/mcp tests/web; do
  if ! cmp -s "$root/$dir/package-lock.json" "$root/$dir/node_modules/.installed-lock.json"; then
    echo "setup: installing the npm packages of $dir" >&2
    (cd "$root/$dir" && npm ci --no-audit --no-fund --loglevel=error >/dev/null &&
      cp package-lock.json node_modules/.installed-lock.json)
  fi
done
