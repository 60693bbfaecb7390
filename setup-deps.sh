#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the application need
# (only those missing; only when run as root, otherwise it says what is missing).
set -euo pipefail
PACKAGES=(cmake ninja-build g++ pkg-config libssl-dev openssl libcurl4-openssl-dev qt6-base-dev
          libjpeg62-turbo-dev libgtest-dev libgmock-dev libbenchmark-dev xdg-utils python3
          tinyproxy xvfb xauth default-jdk-headless libbcpkix-java qt6-translations-l10n)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ]; then
    echo "Installing: ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  else
    echo "Missing Debian packages: ${missing[*]}" >&2
    echo "Install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
fi
