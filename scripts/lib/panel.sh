# The lab control panel in a script: start it, press its buttons, read its
# labels, picture it. Needs a Wine session (wine_session_start) and the lab
# trees of both architectures. Sourced, not run.

PANEL_TITLE="Orvi Q-72 Audio Control Panel"

panelctl() { /usr/lib/wine/wine64 "$BUILD/lab-x64/tools/orvipanel/orvipanel.exe" "$@" | tr -d '\r'; }

# panel_switch NAME VALUE: a page switch, as the installer writes it (the
# 32-bit panel reads the 32-bit view of the registry).
panel_switch() {
  wine reg add 'HKLM\SOFTWARE\Orvi\OrviQ72' /v "$1" /t REG_DWORD /d "$2" /f /reg:32 </dev/null >/dev/null 2>&1
}

# Removes the page switches again, so that no later run depends on them.
panel_switches_clear() {
  wine reg delete 'HKLM\SOFTWARE\Orvi\OrviQ72' /f /reg:32 </dev/null >/dev/null 2>&1 || true
}

# Starts the lab panel that meets the lab driver (OrviQ72ACPL.exe) and waits
# until its window is up and its first poll ticks have passed.
panel_start() {
  wine "$BUILD/lab-x86/panel/program/OrviQ72ACPL.exe" </dev/null >/dev/null 2>&1 &
  panelctl wait 60 || return 1
  sleep 2.5
}

panel_stop() { panelctl exit || true; }

# panel_wait_page_text ID TEXT [SECONDS]: until control ID of the page shown reads TEXT.
panel_wait_page_text() {
  local i tries=$(( ${3:-10} * 5 ))
  for i in $(seq 1 "$tries"); do
    [ "$(panelctl page-text "$1" 2>/dev/null)" = "$2" ] && return 0
    sleep 0.2
  done
  return 1
}

# panel_shot FILE.png: the panel's window as it is on screen, with the pop-up
# windows of the panel that lie on top of it (an open drop-down list), which a
# dump of the screen shows black: each is dumped on its own and laid over.
panel_shot() {
  local dump="${1%.png}.xwd" x y w h id px py overlays=() n=0
  read -r x y w h < <(xwininfo -display "$DISPLAY" -name "$PANEL_TITLE" |
    awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} /^ *Width/ {w=$NF} /^ *Height/ {h=$NF}
         END {print x, y, w, h}')
  xwd -display "$DISPLAY" -root -out "$dump"
  # The panel's own unnamed top-level windows that are shown.
  while read -r id px py; do
    xwininfo -display "$DISPLAY" -id "$id" | grep -q 'Map State: IsViewable' || continue
    n=$((n + 1))
    xwd -display "$DISPLAY" -id "$id" -out "$dump.$n"
    overlays+=(--overlay "$px,$py,$dump.$n")
  done < <(xwininfo -display "$DISPLAY" -root -children |
    awk '/has no name.*orviq72acpl/ {split($NF, at, "+"); print $1, at[2], at[3]}')
  python3 "$REPO/scripts/lib/xwd2png.py" "${overlays[@]}" --crop "$x,$y,$w,$h" "$dump" "$1"
  rm -f "$dump" "$dump".*
}

# dialog_shot FILE.png TITLE: a dialog of the panel that lies on top (no
# pop-up over it), dumped as its own window.
dialog_shot() {
  local dump="${1%.png}.xwd"
  xwd -display "$DISPLAY" -name "$2" -out "$dump"
  python3 "$REPO/scripts/lib/xwd2png.py" "$dump" "$1"
  rm -f "$dump"
}
