#!/usr/bin/env bash
# Installs every Debian 12 package that building, testing, benchmarking and running Tavelin need.
# Idempotent: when everything is present it only checks and returns (about a second).
set -euo pipefail

PACKAGES=(
  g++ cmake ninja-build pkg-config make
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools qt6-declarative-private-dev
  qt6-svg-dev qt6-5compat-dev qt6-qpa-plugins qt6-image-formats-plugins qt6-translations-l10n
  qml6-module-qtqml qml6-module-qtqml-workerscript qml6-module-qtquick qml6-module-qtquick-window
  qml6-module-qtquick-templates qml6-module-qtquick-controls qml6-module-qtquick-layouts
  qml6-module-qtquick-dialogs qml6-module-qt-labs-folderlistmodel qml6-module-qttest
  qml6-module-qt5compat-graphicaleffects
  libraw-dev libexiv2-dev libssl-dev libturbojpeg0-dev libblkid-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libgl1-mesa-dri libglx-mesa0 xvfb xauth xdotool x11-xserver-utils libxtst-dev imagemagick fonts-inter
  exiv2 libimage-exiftool-perl libraw-bin libjpeg-turbo-progs libvips-tools
  e2fsprogs util-linux strace dbus-daemon dbus-bin shared-mime-info
  qt6-gtk-platformtheme qt6-xdgdesktopportal-platformtheme fonts-noto-core fonts-quicksand
  dbus at-spi2-core python3-pyatspi python3-xlib
  exfat-fuse exfatprogs fusefat dosfstools btrfs-progs
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${#missing[@]} missing packages: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
echo "install-deps: done"
