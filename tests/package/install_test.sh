#!/usr/bin/env bash
# The packages as a user meets them, each in a fresh Wine prefix of its own:
#   install_test.sh build    builds both packages signed with a throw-away
#                            certificate and checks every signature
#   install_test.sh release  installs the release package silently and checks
#                            the files, both drivers' registrations and the page
#                            switches; uninstalls and compares the prefix with
#                            before; the same in a 32-bit prefix, where only the
#                            32-bit driver goes in
#   install_test.sh lab      installs the lab package, plugs the simulated
#                            device with the installed orvilab.exe, starts the
#                            panel from its shortcut, loads each driver as a
#                            host of its architecture does, streams, sets the buffer length on the panel;
#                            upgrades, uninstalls and compares the prefix
# Run by CTest inside the Wine session of scripts/test (its display).
set -euo pipefail
# Read whole before it runs: Wine's programs share the file offset of the
# script's descriptor, and a read of theirs would cut the script short.
{
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/lib/env.sh"
source "$here/../../scripts/lib/panel.sh"

mode=${1:?build, release or lab}
work="$BUILD/install-test/$mode"
out="$BUILD/package"
read_product

fail() { printf 'FAILED: %s\n' "$*" >&2; exit 1; }
step() { printf '== [%3ds] %s\n' "$SECONDS" "$*"; }
# within SECONDS COMMAND...: whether COMMAND succeeds within SECONDS, asked
# four times a second; the test waits for what it expects, not for a time.
within() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.25
  done
}

# --- build: the packages, signed, and every signature checked ---------------
if [ "$mode" = build ]; then
  rm -rf "$work" && mkdir -p "$work"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Orvi test signing" \
    -addext "extendedKeyUsage=codeSigning" -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
  openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" -out "$work/test.pfx" -passout pass: 2>/dev/null
  "$REPO/scripts/package" --sign "$work/test.pfx" || fail "scripts/package --sign"
  verify() {
    osslsigncode verify -CAfile "$work/cert.pem" -in "$1" >"$work/verify.log" 2>&1 ||
      { cat "$work/verify.log"; fail "no valid signature on $1"; }
    echo "signed: ${1#$BUILD/}"
  }
  for f in "$out/$PRODUCT-$VERSION-setup.exe" "$out/$PRODUCT-$VERSION-lab-setup.exe" \
    "$out"/stage-release/*.exe "$out"/stage-release/*.dll "$out"/stage-release/x86/*.dll \
    "$out"/stage-lab/*.exe "$out"/stage-lab/*.dll "$out"/stage-lab/x86/*.dll; do
    verify "$f"
  done
  # The uninstaller is checked where the installer writes it (release, lab).
  exit 0
fi

# --- a fresh prefix ----------------------------------------------------------
export WINEPREFIX="$work/prefix"
unset ORVI_SCHED_DIR
rm -rf "$work" && mkdir -p "$work"
w() { wine "$@" </dev/null; }
w64() { /usr/lib/wine/wine64 "$@" </dev/null; }
cleanup() { wineserver -k >/dev/null 2>&1 || true; }
trap cleanup EXIT
step "a fresh Wine prefix"
wineboot -i >/dev/null 2>&1 || fail "wineboot"
w reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1

# The prefix as files and registry, without what Wine itself rewrites each time.
snapshot() {
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w
  (cd "$WINEPREFIX/drive_c" && find . \( -path './windows/temp' -o -path './users/*/Temp' -o -path './users/*/AppData/Local/Temp' \
    -o -path './windows/Installer' -o -path './windows/Logs' \) -prune -o -print | LC_ALL=C sort) >"$1.files"
  # Keys with their values, timestamps dropped; left out is what Wine rewrites
  # by itself: its hardware and network enumeration (device classes, network
  # cards), the console's defaults that the first console program writes, the
  # task service it switches to automatic start once a task exists, caches.
  # The uninstaller's copy of itself in the temporary folder is deleted at the
  # next restart (PendingFileRenameOperations), as every NSIS uninstaller's.
  cat "$WINEPREFIX"/system.reg "$WINEPREFIX"/user.reg "$WINEPREFIX"/userdef.reg |
    sed -e 's/^\(\[.*\]\) [0-9]*$/\1/' -e '/^#time=/d' |
    awk '/^\[/ {key=$0}
         /^"PendingFileRenameOperations"/ && /\\\\Temp\\\\/ && !/Program Files/ {next}
         key !~ /(Volatile|MuiCache|Explorer\\\\|RecentDocs|UserAssist|Wine\\\\Fonts|Time Zones|ComDlg32|Cryptography\\\\RNG|Direct3D|MMDevices|Winsock|Tcpip|Control\\\\Class\\\\|NetworkCards|^\[Console\]|Services\\\\Schedule\]|Schedule\\\\TaskCache)/ {print}' \
    >"$1.reg"
}
compare() {
  local d
  d=$(diff "$1.files" "$2.files" || true)
  [ -z "$d" ] || { echo "$d" | head -40; fail "files left behind or removed"; }
  d=$(diff "$1.reg" "$2.reg" || true)
  [ -z "$d" ] || { echo "$d" | head -60; fail "registry left behind or changed"; }
  echo "the prefix is as it was before the install"
}
reg_value() { w reg query "$1" /v "$2" ${3:+"$3"} 2>/dev/null | tr -d '\r' | sed -n "s/^ *$2 *REG_[A-Z_]* *//p"; }

dir='C:\Program Files\Orvi\Q-7x'
unixdir="$WINEPREFIX/drive_c/Program Files/Orvi/Q-7x"
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/$PRODUCT_NAME"
task="$WINEPREFIX/drive_c/windows/system32/tasks/$PRODUCT_NAME Audio Control Panel"
setup="$out/$PRODUCT-$VERSION-setup.exe"
[ "$mode" = lab ] && setup="$out/$PRODUCT-$VERSION-lab-setup.exe"
[ -f "$setup" ] || fail "no package $setup (native.Package.Build makes it)"

snapshot "$work/before"

# install [--expect CODE] ARGS...: a silent install; its exit code checked.
# The code is read as Windows has it (a Linux exit status keeps only its low
# byte): a batch file that runs the installer and prints %ERRORLEVEL%.
printf '@%%*\r\n@echo exit code %%ERRORLEVEL%%\r\n' >"$work/run.cmd"
install() {
  local code expect=0
  [ "${1:-}" = --expect ] && { expect=$2; shift 2; }
  code=$(w cmd /c "$(winepath -w "$work/run.cmd" 2>/dev/null)" "$(winepath -w "$setup" 2>/dev/null)" /S "$@" | tr -d '\r' |
    sed -n 's/^exit code //p') || true
  [ "$code" = "$expect" ] || { cat "$unixdir/install.log" 2>/dev/null; fail "the silent install exited with ${code:-no code}, not $expect"; }
}
# The uninstaller copies itself away and returns at once: wait for it to end.
uninstall() {
  w "$dir\\uninstall.exe" /S || fail "the uninstaller did not start"
  local i
  for i in $(seq 1 120); do
    [ -e "$unixdir" ] || break
    sleep 0.5
  done
  [ ! -e "$unixdir" ] || fail "the install folder is still there"
}

# registered VIEW PATH: the driver at PATH is what hosts of the VIEW's
# architecture (64 or 32) find, under the class in $clsid.
registered() {
  [ "$(reg_value "HKLM\\Software\\ASIO\\$PRODUCT" Driver "/reg:$1")" = "$2" ] || fail "the $1-bit driver is not registered"
  [ "$(reg_value "HKLM\\Software\\ASIO\\$PRODUCT" CLSID "/reg:$1")" = "$clsid" ] || fail "the $1-bit driver's class is not $clsid"
  w reg query "HKCR\\CLSID\\$clsid\\InprocServer32" "/reg:$1" | grep -qF "$2" || fail "no $1-bit class key for $clsid"
}
check_installed() {
  local f
  for f in "${PRODUCT}ASIO.dll" "x86/${PRODUCT}ASIO.dll" "${PRODUCT}ACPL.exe" uninstall.exe LICENCE.txt install.log; do
    [ -f "$unixdir/$f" ] || fail "$f not installed"
  done
  clsid=$(reg_value "HKLM\\Software\\ASIO\\$PRODUCT" CLSID /reg:64)
  registered 64 "$dir\\${PRODUCT}ASIO.dll"
  registered 32 "$dir\\x86\\${PRODUCT}ASIO.dll"
  [ "$(reg_value "HKCU\\Software\\ASIO\\$PRODUCT" ASIOCPL)" = "$dir\\" ] || fail "ASIOCPL not written"
  [ -f "$menu/$PRODUCT_NAME Audio Control Panel.lnk" ] || fail "no Start-menu shortcut"
  local key="HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$PRODUCT"
  [ "$(reg_value "$key" DisplayVersion /reg:64)" = "$VERSION" ] || fail "no installed-programs entry"
  [ "$(reg_value "$key" QuietUninstallString /reg:64)" = "\"$dir\\uninstall.exe\" /S" ] || fail "no quiet uninstall"
  [ -e "$task" ] || fail "the log-on task is not registered"
  iconv -f UTF-16 -t UTF-8 "$unixdir/logon-task.xml" | tr -d '\r' >"$work/task.xml"
  grep -q '<LogonTrigger>' "$work/task.xml" && grep -q '<RunLevel>HighestAvailable</RunLevel>' "$work/task.xml" &&
    grep -qF "<Command>$dir\\${PRODUCT}ACPL.exe</Command>" "$work/task.xml" || { cat "$work/task.xml"; fail "the log-on task's definition"; }
  # Packages are built signed (native.Package.Build): the uninstaller too.
  local cert="$BUILD/install-test/build/cert.pem"
  if [ -f "$cert" ]; then
    for f in uninstall.exe "${PRODUCT}ASIO.dll" "x86/${PRODUCT}ASIO.dll" "${PRODUCT}ACPL.exe"; do
      osslsigncode verify -CAfile "$cert" -in "$unixdir/$f" >/dev/null 2>&1 || fail "$f carries no valid signature"
    done
  fi
  echo "installed: files, both drivers registered under $clsid, ASIOCPL, shortcut, installed-programs entry, log-on task"
}
switches() {
  echo "$(reg_value "HKLM\\SOFTWARE\\Orvi\\$PRODUCT" PlayRecPP /reg:32) $(reg_value "HKLM\\SOFTWARE\\Orvi\\$PRODUCT" AsioDrvPP /reg:32) $(reg_value "HKLM\\SOFTWARE\\Orvi\\$PRODUCT" RmtCtrlPP /reg:32)"
}

if [ "$mode" = release ]; then
  step "a first install that fails takes back all it did"
  mkdir -p "$unixdir/LICENCE.txt"  # a folder where the licence goes: its file cannot be written
  install --expect 2
  left=$(cd "$unixdir" && ls -A)
  [ "$left" = LICENCE.txt ] || { ls -la "$unixdir"; fail "the failed install left files behind"; }
  log=$(find "$WINEPREFIX/drive_c/users" -name "$PRODUCT-install.log" | head -n 1)
  [ -n "$log" ] || fail "the failed install left no log in the temporary folder"
  grep -q '^error: ' "$log" && grep -q 'took back this install' "$log" || { cat "$log"; fail "the log does not say what failed"; }
  rm -rf "$WINEPREFIX/drive_c/Program Files/Orvi" "$log"
  snapshot "$work/failed"
  compare "$work/before" "$work/failed"

  step "install the release package silently, with the remote control on"
  install /REMOTE=1
  check_installed
  [ "$(switches)" = "0x1 0x1 0x1" ] || fail "page switches: $(switches)"
  [ ! -e "$unixdir/orvilab.exe" ] || fail "the release package installs the lab tool"
  step "uninstall silently"
  uninstall
  snapshot "$work/after"
  compare "$work/before" "$work/after"

  step "on 32-bit Windows: a fresh 32-bit prefix, where the 32-bit driver goes alone"
  wineserver -k >/dev/null 2>&1 || true
  export WINEPREFIX="$work/prefix32"
  WINEARCH=win32 wineboot -i >/dev/null 2>&1 || fail "wineboot of a 32-bit prefix"
  w reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
  unixdir="$WINEPREFIX/drive_c/Program Files/Orvi/Q-7x"
  snapshot "$work/before32"
  install
  [ -f "$unixdir/x86/${PRODUCT}ASIO.dll" ] && [ -f "$unixdir/${PRODUCT}ACPL.exe" ] || fail "the 32-bit driver or the panel is missing"
  [ ! -e "$unixdir/${PRODUCT}ASIO.dll" ] || fail "the 64-bit driver was installed on 32-bit Windows"
  clsid=$(reg_value "HKLM\\Software\\ASIO\\$PRODUCT" CLSID)
  [ "$(reg_value "HKLM\\Software\\ASIO\\$PRODUCT" Driver)" = "$dir\\x86\\${PRODUCT}ASIO.dll" ] &&
    w reg query "HKCR\\CLSID\\$clsid\\InprocServer32" | grep -qF "x86\\${PRODUCT}ASIO.dll" ||
    { cat "$unixdir/install.log"; fail "the 32-bit driver is not registered"; }
  echo "installed: the 32-bit driver, registered under $clsid, and the panel"
  uninstall
  snapshot "$work/after32"
  compare "$work/before32" "$work/after32"
  exit 0
fi

# --- lab: used as a user uses it ---------------------------------------------
export ORVI_LAB_DIR="$(winepath -w "$work/lab" 2>/dev/null)"
mkdir -p "$work/lab"
host() { w64 "$BUILD/lab-x64/tools/asiohost/asiohost.exe" "$@" | tr -d '\r'; }
host32() { w "$BUILD/lab-x86/tools/asiohost/asiohost.exe" "$@" | tr -d '\r'; }
material() { w64 "$BUILD/lab-x64/tools/material/orvimaterial.exe" "$@" >/dev/null; }

step "install the lab package silently"
install
check_installed
[ "$(switches)" = "0x1 0x1 0x0" ] || fail "page switches: $(switches)"

step "plug the simulated device with the installed orvilab.exe"
w64 "$dir\\orvilab.exe" plug >/dev/null || fail "orvilab plug"

step "hosts of both architectures load their driver"
for h in host host32; do
  "$h" info >"$work/info.log" || { cat "$work/info.log"; fail "$h info"; }
  grep -q "^driver *\"$PRODUCT\"" "$work/info.log" && grep -q "^channels *inputs 2  outputs 2" "$work/info.log" ||
    { cat "$work/info.log"; fail "$h did not get the driver's answers for the device"; }
done
echo "the 64-bit and the 32-bit host each load the driver of their architecture"

step "start the panel from its Start-menu shortcut"
w start "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\$PRODUCT_NAME\\$PRODUCT_NAME Audio Control Panel.lnk" ||
  fail "the shortcut does not start"
panelctl wait 60 >/dev/null || fail "the panel did not come up from its shortcut"
panelctl exit >/dev/null
for i in $(seq 1 40); do panelctl wait 0 >/dev/null 2>&1 || break; sleep 0.25; done

step "a host asks the driver for its panel"
host panel || fail "asiohost panel"
panelctl wait 60 >/dev/null || fail "the driver's controlPanel did not bring up the installed panel"
shows_driver() { [ -n "$(panelctl text 1059)" ]; }
within 10 shows_driver || fail "the panel does not show the driver's state"

step "stream a second; the panel shows the driver"
material make "$(winepath -w "$work/tone.wav" 2>/dev/null)" 44100 16 1
host play "$(winepath -w "$work/tone.wav" 2>/dev/null)" --quiet --buffer-ms 10 >"$work/play.log" &
player=$!
streams() { [ "$(panelctl text 1059)" = RUNNING ]; }
seen=
within 5 streams && seen=1
buffer=$(panelctl text 1061)
wait "$player" || { cat "$work/play.log"; fail "asiohost play"; }
[ -n "$seen" ] || fail "the panel never showed the driver RUNNING"
echo "panel showed: RUNNING, buffer $buffer"
[ -n "$buffer" ] || fail "the panel showed no buffer length"

step "set the buffer length on the panel; the driver takes it"
panelctl command 1054 >/dev/null  # the ASIO layout, where the ASIO page is
panelctl command 32849 >/dev/null  # on its ASIO tab
within 10 panelctl select 1045 13 >/dev/null || fail "choosing 20 ms on the ASIO page"  # 20 ms
preferred() { host info | sed -n 's/.*preferred \([0-9]*\).*/\1/p'; }
# 20 ms at 44.1 kHz: 44 frames to the millisecond, the driver's granularity.
takes_20ms() { [ "$(preferred)" = 880 ]; }
within 10 takes_20ms || { host info; fail "the driver's preferred buffer is $(preferred) frames, not 880 (20 ms at 44.1 kHz)"; }
echo "the driver's preferred buffer: 880 frames (20 ms)"

step "upgrade with the same package: the panel is closed and started again, settings kept"
old_clsid=$clsid
w reg add "HKLM\\SOFTWARE\\Orvi\\$PRODUCT" /v RmtCtrlPP /t REG_DWORD /d 1 /f /reg:32 >/dev/null
install
check_installed
[ "$(switches)" = "0x1 0x1 0x1" ] || fail "page switches after the upgrade: $(switches)"
panelctl wait 60 >/dev/null || fail "the panel was not started again after the upgrade"
[ "$(reg_value "HKCU\\Software\\ASIO\\$PRODUCT" BufferSize)" = 0xc8 ] || fail "the buffer length did not survive the upgrade"
[ "$clsid" = "$old_clsid" ] || fail "the upgrade changed the class both drivers share ($old_clsid, now $clsid)"
echo "settings, page switches and the drivers' class kept"

step "upgrade while a host streams: the held driver is moved aside, the old file goes at the restart"
material make "$(winepath -w "$work/long.wav" 2>/dev/null)" 44100 16 60
host play "$(winepath -w "$work/long.wav" 2>/dev/null)" --quiet --buffer-ms 10 >"$work/hold.log" 2>&1 &
holder=$!
within 20 streams || { cat "$work/hold.log"; fail "the host did not start streaming"; }
held=$(stat -c %i "$unixdir/${PRODUCT}ASIO.dll")
install --expect 3010
check_installed
grep -q 'a running program holds the old driver' "$unixdir/install.log" || fail "the log does not say the driver was held"
[ "$(stat -c %i "$unixdir/${PRODUCT}ASIO.dll.old" 2>/dev/null)" = "$held" ] || fail "the held driver was not moved aside"
[ "$(stat -c %i "$unixdir/${PRODUCT}ASIO.dll")" != "$held" ] &&
  cmp -s "$unixdir/${PRODUCT}ASIO.dll" "$out/stage-lab/${PRODUCT}ASIO.dll" || fail "the new driver is not in place"
kill -0 "$holder" 2>/dev/null || { cat "$work/hold.log"; fail "the host stopped streaming during the upgrade"; }
kill "$holder"
wait "$holder" 2>/dev/null || true
# A restart, as Wine has it: the pending deletions run, and nothing is left pending.
wineserver -k >/dev/null 2>&1 || true
wineserver -w
wineboot -r >/dev/null 2>&1 || fail "wineboot -r"
[ ! -e "$unixdir/${PRODUCT}ASIO.dll.old" ] || fail "the old driver file outlived the restart"
echo "held driver moved aside (exit code 3010), gone after the restart"

step "uninstall silently"
uninstall
panelctl wait 0 >/dev/null 2>&1 && fail "the panel still runs after the uninstall"
snapshot "$work/after"
compare "$work/before" "$work/after"
exit 0
}
