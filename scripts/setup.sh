#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only when some are missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev libqt6openglwidgets6 qt6-multimedia-dev
  libgl-dev libegl-dev libgl1-mesa-dri
  libraw-dev libsqlite3-dev libplist-dev libplist-utils liblcms2-dev libexiv2-dev
  libjpeg62-turbo-dev libpng-dev libtiff-dev libheif-dev libtbb-dev libssl-dev zlib1g-dev
  liblensfun-dev liblensfun-data-v1
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
  libgtest-dev libgmock-dev libbenchmark-dev ffmpeg
  xvfb xauth libimage-exiftool-perl fonts-dejavu-core
  dbus-daemon shared-mime-info
  # The desktop's openers for web and mail links (xdg-open, xdg-email).
  xdg-utils
  # The application's desktop entry is checked and the desktop's database refreshed.
  desktop-file-utils
  # File names collate through ICU's own interface.
  libicu-dev
  # The start-up benchmark watches windows appear on the X server.
  libxcb1-dev
  # Process tests find the application's windows and answer its alerts from outside.
  x11-utils xdotool
  # The acceptance suite runs the program under a real window manager, asks it to close windows
  # and reads the program's databases as a person could.
  openbox wmctrl sqlite3
  # Face detection of the automatic adjustments: OpenCV's cascade classifier and its models.
  libopencv-objdetect-dev opencv-data
  # Reference programs some tests compare against (the 3D LUT filter, the RAW developer).
  libraw-bin
  # The peer the thumbnail and histogram benchmarks run beside ours (vipsthumbnail, vips hist_find).
  libvips-tools
  # The offline map's shorelines, relief and places, turned into resources at build time.
  python-cartopy-data libshp-dev libgeonames-dev
  # The toolbar, sidebar and other named pictures are vector files drawn by Qt's SVG module.
  qt6-svg-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing missing packages: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
