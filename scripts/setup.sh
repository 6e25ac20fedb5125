#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build and test halblocks (run as root).
set -euo pipefail
packages=(cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev libyaml-cpp-dev nlohmann-json3-dev
          libcli11-dev libfmt-dev libmuparser-dev valgrind clang libclang-rt-14-dev time binutils
          pkg-config gnuplot-nox graphviz libxml2-dev libhdf5-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y "${missing[@]}" || { apt-get update && apt-get install -y "${missing[@]}"; }
fi
