#!/usr/bin/env bash
# Makes sure the Debian packages this project needs are installed.
# As root: runs apt-get update once and installs what is missing.
# Otherwise: prints the apt-get line to run and exits with status 1.
set -euo pipefail

PACKAGES=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-serialport-dev libssl-dev libsystemd-dev
    qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools qt6-translations-l10n
    libgtest-dev libgmock-dev
    libmodbus-dev
    mbpoll
    clang libclang-rt-14-dev
    fonts-arphic-uming
    libc6-dbg
    dpkg-dev fakeroot debhelper lintian autopkgtest desktop-file-utils appstream file man-db
    bash-completion
    ser2net openssl ca-certificates
    prometheus prometheus-node-exporter
    python3-serial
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

if [ "$(id -u)" -ne 0 ]; then
    echo "Missing Debian packages: ${missing[*]}" >&2
    echo "Install them with:" >&2
    echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
    exit 1
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends "${missing[@]}"
