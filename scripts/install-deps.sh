#!/usr/bin/env bash
# Installs, from Debian 12's own archive, everything that building, testing
# and the demo need: the native and cross compilers, CMake and Ninja,
# GoogleTest's sources, Boost's headers, libcurl and OpenSSL for the
# upstream client, Python and openssl for the tests' fake HTTPS services,
# Wine with an X server for the Windows tests, and Chromium for the demo.
# Does nothing when all of it is there already, so every other script can
# call it first.
# The demo game's build takes wabt and lame; the browser tests take Node.js
# and npm (the recipes' tests only npm, which installs the newer Node.js
# they pin); the studio tool zlib (both builds: its zip writer deflates with
# it), nlohmann-json3-dev (the release config) and nsis (the installer),
# and signing osslsigncode; the installer's test xdotool (the keys a player
# presses in the uninstaller); scripts/test.sh itself git and clang-format
# (the formatting check; Debian 12's is version 14, the one the code is
# formatted with). Package names given as arguments are installed as well.
# `--recipes` adds Emscripten (with the acorn its optimiser runs on) for
# the recipes' tests, which scripts/test.sh runs.
# `--bench` adds what bench/compare.sh and bench/startup.sh measure with;
# neither the build nor the tests need it.
set -euo pipefail

extra=()
for arg in "$@"; do
  if [[ $arg == --recipes ]]; then
    extra+=(emscripten node-acorn)
  elif [[ $arg == --bench ]]; then
    extra+=(nginx-light wrk strace hyperfine valgrind linux-perf)
  else
    extra+=("$arg")
  fi
done

packages=(
  git cmake ninja-build g++ clang clang-format libclang-rt-14-dev
  libgtest-dev googletest libboost-dev
  libcurl4-openssl-dev libssl-dev zlib1g-dev python3 openssl osslsigncode unzip
  nlohmann-json3-dev nsis
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev
  wine64 xvfb xauth xdotool
  chromium wabt lame
  "${extra[@]}"
)
# A Node.js from elsewhere (with its own npm) serves as well as Debian's,
# whose npm package would conflict with it.
command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm)

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ $status == "install ok installed" ]] || missing+=("$package")
done
((${#missing[@]} == 0)) && exit 0

sudo=()
if [[ $(id -u) != 0 ]]; then
  command -v sudo >/dev/null || {
    echo "install-deps: need root (or sudo) to install: ${missing[*]}" >&2
    exit 1
  }
  sudo=(sudo)
fi

echo "install-deps: installing ${missing[*]}"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
export DEBIAN_FRONTEND=noninteractive
if ! { "${sudo[@]}" apt-get update -q &&
       "${sudo[@]}" apt-get install -y -q "${missing[@]}"; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "install-deps: apt-get failed" >&2
  exit 1
fi
