# Sourced by scripts/test, scripts/demo and scripts/bench: installs what a fresh Debian 12 machine lacks.
TAPELIFT_PACKAGES=(
    cmake g++ ninja-build pkg-config ccache
    libgtest-dev libgmock-dev
    libcli11-dev nlohmann-json3-dev
    libblkid-dev
    zlib1g-dev
    libssl-dev
    # The reference images: unpacked with tar, decoded by a Python checker.
    python3 tar
    # The desktop program's tests and screenshots: a virtual display, the accessibility bus and its Python
    # client, Qt's X11 platform plugin, a font, window listing and capture, and a window manager whose
    # title bars show the captions in screenshots; Qt's Wayland plugin for the demo on a Wayland desktop.
    xvfb dbus at-spi2-core python3-pyatspi python3-gi libqt6gui6 fonts-dejavu-core x11-utils imagemagick openbox
    qt6-wayland
    libfuse3-dev fuse3
    ffmpeg
    dosfstools exfatprogs
    e2fsprogs mount util-linux
    time
    clang-format
    qt6-base-dev qt6-svg-dev
    desktop-file-utils
)

# scripts/fuzz only: clang with libFuzzer and its sanitizer runtimes.
TAPELIFT_FUZZ_PACKAGES=(clang libclang-rt-14-dev)

# Installs what is missing of the given packages (by default TAPELIFT_PACKAGES).
tapelift_install_deps() {
    local missing=()
    local package
    local wanted=("$@")
    if [ ${#wanted[@]} -eq 0 ]; then
        wanted=("${TAPELIFT_PACKAGES[@]}")
    fi
    for package in "${wanted[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$package")
        fi
    done
    if [ ${#missing[@]} -eq 0 ]; then
        return 0
    fi
    echo "Installing: ${missing[*]}"
    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        sudo="sudo"
    fi
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
