#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and benchmarking strm need; installs
# nothing when all are present.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  libboost-dev libsndfile1-dev libhowardhinnant-date-dev nlohmann-json3-dev libxxhash-dev
  libavformat-dev libavcodec-dev libavutil-dev ffmpeg
  libgtest-dev libgmock-dev libbenchmark-dev libedf-dev
  librsvg2-bin libxml2-utils
  clang libclang-rt-14-dev clang-format-14 python3 valgrind time
  libcpp-httplib-dev chromium nodejs fonts-dejavu-core
  pybind11-dev python3-pybind11 python3-dev python3-numpy python3-pandas python3-mne python3-pytest
  python3-distributed python3-scipy
)
# npm comes with some builds of nodejs; Debian's own nodejs needs its npm package.
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
