# Shared by the scripts: paths, dependency installation and the Wine session.
# Sourced, not run.

REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD="$REPO/build"
export WINEPREFIX="${WINEPREFIX:-$BUILD/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko prompts; and no winemenubuilder, which would copy the
# Start-menu entries that programs (the installer) make into this machine's
# own desktop menus.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=;winemenubuilder.exe=d}"
# Trees with tests: the lab flavour of both architectures and the native build
# of the portable logic.
TEST_PRESETS=(lab-x64 lab-x86 native)
ALL_PRESETS=(lab-x64 lab-x86 release-x64 release-x86 native)

log() { printf '== %s\n' "$*" >&2; }
die() { printf 'error: %s\n' "$*" >&2; exit 1; }

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Debian packages the build and the test bed need.
DEB_PACKAGES=(
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
  binutils-mingw-w64-x86-64 binutils-mingw-w64-i686
  wine wine64 wine32:i386 xvfb xauth
  openbox trayer x11-apps
  libboost1.81-dev libboost-json1.81-dev googletest
  cmake ninja-build clang libcli11-dev iproute2
  nsis osslsigncode openssl
)

# missing_packages [PACKAGE...]: those of them (default: DEB_PACKAGES) not installed.
missing_packages() {
  local p
  [ $# -gt 0 ] || set -- "${DEB_PACKAGES[@]}"
  for p in "$@"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || echo "$p"
  done
}

# ensure_packages [PACKAGE...]: installs those of them (default: DEB_PACKAGES)
# that are missing.
ensure_packages() {
  local missing
  missing=$(missing_packages "$@")
  [ -z "$missing" ] && return 0
  log "installing: $(echo $missing)"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    as_root dpkg --add-architecture i386
  fi
  as_root apt-get update -qq
  # shellcheck disable=SC2086
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing >/dev/null
}

# 32-bit Wine needs the machine to run 32-bit Linux programs. Where the kernel
# cannot (some virtual machines), qemu's user-mode emulator runs them through
# binfmt_misc. Bookworm's qemu 7.2 spends ~40 s reserving Wine's address space at
# every process start; the backported qemu 10 takes a fraction of a second.
ensure_i386_exec() {
  [ -x /usr/lib/wine/wine ] || return 0
  /usr/lib/wine/wine --version >/dev/null 2>&1 && return 0
  log "this kernel does not run 32-bit programs; using qemu-i386 through binfmt_misc"
  local qemu_ver
  # (No qemu yet is no error: the pipeline fails and set -e must not end the script.)
  qemu_ver=$( (/usr/bin/qemu-i386 --version 2>/dev/null || true) | sed -n 's/.*version \([0-9]*\)\..*/\1/p')
  if [ -z "$qemu_ver" ] || [ "$qemu_ver" -lt 8 ]; then
    if ! grep -rqs 'bookworm-backports' /etc/apt/sources.list /etc/apt/sources.list.d/; then
      echo 'deb http://deb.debian.org/debian bookworm-backports main' |
        as_root tee /etc/apt/sources.list.d/orvi-backports.list >/dev/null
    fi
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
      -t bookworm-backports qemu-user-static >/dev/null
  fi
  local misc=/proc/sys/fs/binfmt_misc
  [ -e "$misc/register" ] || as_root mount -t binfmt_misc binfmt_misc "$misc"
  [ -e "$misc/qemu-i386" ] && echo -1 | as_root tee "$misc/qemu-i386" >/dev/null
  printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386:F' |
    as_root tee "$misc/register" >/dev/null
  /usr/lib/wine/wine --version >/dev/null 2>&1 || die "32-bit programs still do not run (qemu-i386 via binfmt_misc)"
}

# Whether 32-bit programs run through qemu's emulator here (ensure_i386_exec
# registers it only where the kernel cannot run them).
x86_emulated() {
  [ "$(head -n 1 /proc/sys/fs/binfmt_misc/qemu-i386 2>/dev/null)" = enabled ]
}

ensure_deps() {
  ensure_packages
  ensure_i386_exec
}

# What the build says the product is (CMakeLists.txt writes it for the
# installer): sets PRODUCT, PRODUCT_NAME and VERSION. Needs the release tree.
PRODUCT_NSH="$BUILD/release-x64/package/product.nsh"
read_product() {
  [ -f "$PRODUCT_NSH" ] || die "no $PRODUCT_NSH: build the release-x64 tree first"
  eval "$(sed -n 's/^!define \([A-Z_]*\) "\(.*\)"$/\1="\2"/p' "$PRODUCT_NSH")"
  [ -n "${PRODUCT:-}" ] && [ -n "${PRODUCT_NAME:-}" ] && [ -n "${VERSION:-}" ] || die "no product or version in $PRODUCT_NSH"
}

build_presets() {
  local p
  cd "$REPO"
  for p in "$@"; do
    if [ ! -f "$BUILD/$p/build.ninja" ]; then
      log "configure $p"
      cmake --preset "$p" >/dev/null
    fi
    log "build $p"
    cmake --build --preset "$p" -- -k 0 >"$BUILD/$p.build.log" 2>&1 || {
      tail -n 60 "$BUILD/$p.build.log" >&2
      die "build of $p failed (full log: $BUILD/$p.build.log)"
    }
  done
}

# --- A private network for the Wine session --------------------------------

# The address of the test network's adapters. The panel's discovery
# notification goes to a subnet's broadcast address, and Wine creates its
# sockets in the wineserver, so everything from the wineserver on runs in a
# network namespace of its own: loopback, and two veth pairs with one
# addressed end each (10.77.1.1/24, 10.77.2.1/24). Nothing sent there reaches
# the machine's own interfaces.
TEST_NET_ADAPTERS=(10.77.1.1/24 10.77.2.1/24)

# Runs the calling script again inside a new network namespace (once), then
# brings the test network up there. Call it after ensure_deps (which needs the
# real network) and before wine_session_start.
enter_private_network() {
  if [ -z "${ORVI_PRIVATE_NETWORK:-}" ]; then
    exec unshare --net -- env ORVI_PRIVATE_NETWORK=1 bash "$0" "$@"
  fi
  ip link set lo up
  local i
  for i in "${!TEST_NET_ADAPTERS[@]}"; do
    ip link add "orvi$i" type veth peer name "orvi${i}p"
    ip addr add "${TEST_NET_ADAPTERS[$i]}" dev "orvi$i"
    ip link set "orvi$i" up
    ip link set "orvi${i}p" up
  done
}

# --- Wine session: Xvfb, a booted prefix and a persistent wineserver ---------

XVFB_PID=
DESKTOP_PIDS=()
wine_session_start() {
  local d
  for d in $(seq 91 140); do
    [ -e "/tmp/.X$d-lock" ] || [ -e "/tmp/.X11-unix/X$d" ] || break
  done
  Xvfb ":$d" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  XVFB_PID=$!
  export DISPLAY=":$d"
  local i
  for i in $(seq 1 50); do [ -e "/tmp/.X11-unix/X$d" ] && break; sleep 0.1; done
  trap wine_session_stop EXIT INT TERM
  # A window manager and a notification area, as a desktop has: without a
  # manager Wine waits 2 s for each window it hides, and without the area the
  # panel's tray icon has nowhere to go.
  openbox --sm-disable </dev/null >/dev/null 2>&1 &
  DESKTOP_PIDS+=($!)
  trayer --edge top --align right --widthtype request --height 24 --SetDockType true </dev/null >/dev/null 2>&1 &
  DESKTOP_PIDS+=($!)
  wine_prefix_boot
  # A wineserver left from elsewhere would make this session's sockets in its
  # network: end it, so that the one started here is the session's own.
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  sched_start
  "${SCHED_EXEC[@]}" wineserver -p </dev/null >/dev/null 2>&1
  # The first program of a session starts Wine's own services (services.exe,
  # plugplay, the desktop ...), and they inherit its output. Start them here,
  # detached, or CTest would wait for a pipe they keep open until the run ends.
  wine reg query 'HKCU\Software' </dev/null >/dev/null 2>&1 || true
  # The panel's tests run as Windows 7, a version its endpoint code works on
  # (docs/testing.md).
  wine reg add 'HKCU\Software\Wine\AppDefaults\panel_tests.exe' /v Version /t REG_SZ /d win7 /f \
    </dev/null >/dev/null 2>&1 || true
}

wine_prefix_boot() {
  local stamp="$WINEPREFIX/.orvi-booted"
  [ -f "$stamp" ] && return 0
  log "booting Wine prefix $WINEPREFIX (once per build tree)"
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1 || die "wineboot failed"
  # A crashing test must end with a message, not wait at a crash dialog.
  wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
  wineserver -w
  touch "$stamp"
}

wine_session_stop() {
  load_stop
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  sched_stop
  local p
  for p in "${DESKTOP_PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  DESKTOP_PIDS=()
  if [ -n "$XVFB_PID" ]; then
    kill "$XVFB_PID" 2>/dev/null || true
    wait "$XVFB_PID" 2>/dev/null || true
    XVFB_PID=
  fi
}

# --- Scheduling: what Windows promises a time-critical thread ---------------

# Windows runs a time-critical thread ahead of every normal one; Wine 8 gives
# a Windows priority no Linux meaning, and every wait passes through the
# wineserver, a normal process. So the session runs the wineserver in the
# real-time class, and orvisched (tools/sched) gives the lab's threads that ask
# (dev::SetThreadPriority, the simulated device's clock) theirs (docs/lab.md).
# ORVI_SCHED=off leaves everything as Wine gives it, for comparison.
SCHED_HELPER="$BUILD/native/orvisched"
SCHED_LOG="$BUILD/sched.log"
SCHED_EXEC=()
SCHED_PID=
SCHED_DIR=

sched_helper_build() {
  [ -f "$BUILD/native/build.ninja" ] || (cd "$REPO" && cmake --preset native >/dev/null)
  cmake --build --preset native --target orvisched >"$BUILD/native.sched-build.log" 2>&1 || {
    tail -n 40 "$BUILD/native.sched-build.log" >&2
    die "build of orvisched failed (full log: $BUILD/native.sched-build.log)"
  }
}

sched_start() {
  SCHED_EXEC=()
  unset ORVI_SCHED_DIR ORVI_SCHED_TIME_CRITICAL
  if [ "${ORVI_SCHED:-on}" = off ]; then
    log "scheduling: as Wine gives it (ORVI_SCHED=off): time-critical threads and the wineserver run as any process"
    return 0
  fi
  [ -x "$SCHED_HELPER" ] || sched_helper_build
  local allowed
  allowed=$("$SCHED_HELPER" probe) || die "orvisched probe failed"
  SCHED_DIR="$BUILD/sched-requests"
  rm -rf "$SCHED_DIR" && mkdir -p "$SCHED_DIR" && chmod 700 "$SCHED_DIR"
  "$SCHED_HELPER" serve "$SCHED_DIR" </dev/null >"$SCHED_LOG" 2>&1 &
  SCHED_PID=$!
  export ORVI_SCHED_DIR="Z:${SCHED_DIR//\//\\}"
  # What a time-critical thread gets here, for the tests that check it.
  ORVI_SCHED_TIME_CRITICAL=$("$SCHED_HELPER" policy time-critical)
  export ORVI_SCHED_TIME_CRITICAL
  SCHED_EXEC=("$SCHED_HELPER" exec server --)
  if [ "$allowed" = real-time ]; then
    log "scheduling: the wineserver and the lab's time-critical threads run real-time (SCHED_FIFO; log: $SCHED_LOG)"
  else
    log "scheduling: no real-time class here, the best niceness instead ($allowed; log: $SCHED_LOG)"
  fi
}

sched_stop() {
  if [ -n "$SCHED_PID" ]; then
    kill "$SCHED_PID" 2>/dev/null || true
    wait "$SCHED_PID" 2>/dev/null || true
    SCHED_PID=
  fi
  [ -n "$SCHED_DIR" ] && rm -rf "$SCHED_DIR"
  SCHED_DIR=
}

# --- Load: a busy machine, as a user's is while it compiles ------------------

# take_load_option ARGS...: takes `--with-load N` out of ARGS into
# LOAD_PROCESSES; the rest is left in ARGS_LEFT.
LOAD_PROCESSES=0
LOAD_PIDS=()
ARGS_LEFT=()
take_load_option() {
  ARGS_LEFT=()
  while [ $# -gt 0 ]; do
    case "$1" in
      --with-load) LOAD_PROCESSES=${2:-}; shift $(( $# > 1 ? 2 : 1 )) ;;
      --with-load=*) LOAD_PROCESSES=${1#*=}; shift ;;
      *) ARGS_LEFT+=("$1"); shift ;;
    esac
  done
  [[ "$LOAD_PROCESSES" =~ ^[0-9]+$ ]] && [ "$LOAD_PROCESSES" -le 64 ] ||
    die "--with-load takes a number of busy processes, 0 to 64"
}

# N processes that spin in the normal class, until the session ends.
load_start() {
  local i
  for ((i = 0; i < LOAD_PROCESSES; i++)); do
    sh -c 'while :; do :; done' </dev/null >/dev/null 2>&1 &
    LOAD_PIDS+=($!)
  done
  [ "$LOAD_PROCESSES" -eq 0 ] || log "load: $LOAD_PROCESSES busy processes run beside it"
}

load_stop() {
  local p
  for p in "${LOAD_PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${LOAD_PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
  LOAD_PIDS=()
}
