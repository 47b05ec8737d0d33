#!/usr/bin/env bash
# Installs what building and testing need on Debian 12, skipping packages already present.
# Usage: tools/install-deps.sh [build|run|test]
set -euo pipefail
mode=${1:-build}
packages=(build-essential cmake pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          qt6-base-dev qt6-tools-dev libqt6uitools6 qt6-svg-dev libqt6opengl6-dev libxkbcommon-dev libblkid-dev libudev-dev)
if [ "$mode" = run ]; then
  # The sample card that ./run.sh recovers from is made with these; the wizard's players run mpv.
  packages+=(dosfstools mtools imagemagick mpv)
fi
if [ "$mode" = test ]; then
  # Real tools that make and check the test images, media samples and windows.
  packages+=(dosfstools mtools ntfs-3g exfatprogs exfat-fuse sleuthkit testdisk fdisk util-linux imagemagick ffmpeg sox
             xvfb xauth xdotool fonts-noto-mono clang libclang-rt-14-dev mpv
             python3-fuse)  # python3-fuse: the failing test device (tests/support/failing_fs.py)
fi
if [ "$mode" = test ]; then
  # The Debian package is built and checked with these (dpkg-shlibdeps, desktop-file-validate,
  # appstreamcli, rsvg-convert, xmllint, groff).
  packages+=(dpkg-dev desktop-file-utils appstream librsvg2-bin libxml2-utils groff-base)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
