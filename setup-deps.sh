#!/usr/bin/env bash
# Installs the Debian packages a command needs, only those missing, and only
# when run as root (otherwise it names what is missing and fails):
#   setup-deps.sh run    building and running the programs (./run.sh)
#   setup-deps.sh test   that, and what the tests need (./test.sh)
# README.md names both lists.
set -euo pipefail
# The compiler and build tools, the libraries the programs link, the
# desktop's file openers (xdg-open, xdg-email) and Qt's own texts in
# Portuguese (the file dialogs' buttons).
RUN_PACKAGES=(cmake ninja-build g++ pkg-config libssl-dev libcurl4-openssl-dev qt6-base-dev
              libjpeg62-turbo-dev xdg-utils qt6-translations-l10n)
# GoogleTest; Google Benchmark (the benchmarks are built with the tests, so
# that they keep compiling); the openssl command that makes the fixtures and
# checks our files; Python for the local HTTP server and the tree checks; a
# proxy server for the proxy tests; a JDK and Bouncy Castle for the second
# implementation the messages are checked against.
TEST_PACKAGES=(libgtest-dev libgmock-dev libbenchmark-dev openssl python3 tinyproxy
               default-jdk-headless libbcpkix-java)
case ${1:-} in
  run) packages=("${RUN_PACKAGES[@]}"); command=./run.sh ;;
  test) packages=("${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}"); command=./test.sh ;;
  *) echo "usage: setup-deps.sh run|test" >&2; exit 2 ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ]; then
    echo "Installing: ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  else
    echo "$command needs these Debian packages, which are missing: ${missing[*]}" >&2
    echo "Install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
fi
