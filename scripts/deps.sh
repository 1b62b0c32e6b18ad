# Installs the Debian packages named in "$@" that are missing; sourced by the scripts.
kelvaton_install() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "== installing: ${missing[*]}"
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || { echo "need root or sudo to install ${missing[*]}" >&2; return 1; }
        sudo=(sudo)
    fi
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q &&
        "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# What building the player needs, and what its tests need besides.
KELVATON_RUN_PACKAGES=(cmake ninja-build g++ pkg-config liblnk-dev libbfio-dev qt6-base-dev qt6-svg-dev portaudio19-dev libxcb1-dev
    libavformat-dev libavcodec-dev libavutil-dev
    libasound2-dev libjack-jackd2-dev
    libmysofa-dev libmysofa1 libfftw3-dev libeigen3-dev libsamplerate0-dev libebur128-dev liblo-dev
    libqhull-dev nlohmann-json3-dev libxml2-dev libglib2.0-dev libxxhash-dev)
# The tests that play need a private sound server and the audio library's route to it; the
# loudspeaker tests read the decoder presets Debian's ambdec package ships, and load them under
# a locale generated from the sources in Debian's locales package; libspatialaudio is what the
# rotation and the headphone rendering are compared with, ebumeter's ebur128 the loudness; the
# files our library makes are read back by libsndfile, SoX and FFmpeg; jackd2 is the JACK server
# (its dummy driver) the JACK client's tests play to, jack_lsp what reads its ports back.
KELVATON_TEST_PACKAGES=("${KELVATON_RUN_PACKAGES[@]}" libspatialaudio-dev libhdf5-dev libgtest-dev libbenchmark-dev clang libclang-rt-14-dev clang-format git
    pulseaudio pulseaudio-utils libasound2-plugins libsndfile1-dev
    desktop-file-utils libxml2-utils shared-mime-info libglib2.0-bin man-db groff-base dpkg-dev lintian file
    xvfb xauth xdotool at-spi2-core python3-pyatspi dbus-daemon
    ambdec locales ebumeter sox ffmpeg parallel xxhash jackd2)
