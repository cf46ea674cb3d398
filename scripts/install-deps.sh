#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Idempotent: apt-get skips what is already there.
# JUCE (the plug-in) depends on any libcurl -dev package: naming libcurl4-openssl-dev in the same
# install line makes apt take the OpenSSL flavour the helper needs instead of the GnuTLS one.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps.sh must run as root (it calls apt-get)" >&2
  exit 1
fi
apt-get update -qq
apt-get install -y -qq --no-install-recommends \
  build-essential g++-12 cmake ninja-build pkg-config git \
  libgtest-dev libgmock-dev libbenchmark-dev \
  zlib1g-dev libexpat1-dev libssl-dev libutf8proc-dev nlohmann-json3-dev \
  libcurl4-openssl-dev libboost-dev libstb-dev \
  juce-modules-source libx11-dev xvfb xauth xdotool openbox fonts-inter \
  ccache clang libclang-rt-14-dev lld \
  dbus gnome-keyring libsecret-tools \
  ca-certificates time curl locales \
  chromium ffmpeg >/dev/null
# The number tests read under a German locale (a decimal comma) to show the parse ignores it.
if ! locale -a | grep -qix 'de_DE\.utf-\?8'; then
  sed -i 's/^# *\(de_DE\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  locale-gen >/dev/null
fi
# The plug-in's page is bundled with Node.js and npm and tested in Chromium (above; ffmpeg makes
# the page's background loop). A newer Node already on the machine, with its own npm, is kept.
if ! command -v npm >/dev/null 2>&1; then
  apt-get install -y -qq --no-install-recommends nodejs npm >/dev/null
fi
