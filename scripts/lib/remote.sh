# The lab panel's remote-control server from a script: the panel started with
# its remote-control page and the server running, and the native remote
# controller to talk to it. Needs panel.sh, a Wine session inside the private
# network (enter_private_network) and the native tree. Sourced, not run.

ORVIREMOTE="$BUILD/native/orviremote"
remote() { "$ORVIREMOTE" "$@"; }

# remote_panel_start: the lab panel (device plugged beforehand) with its
# server activated on the default port, 5566, as "Network Server" does.
remote_panel_start() {
  panel_switch PlayRecPP 1
  panel_switch RmtCtrlPP 1
  panel_start || return 1
  panelctl command 1082 >/dev/null
  if [ "$(panelctl text 1082)" != Deactivate ]; then
    echo "the panel's remote-control server did not start" >&2
    return 1
  fi
}

# The resident memory of the running lab panel, in KiB.
panel_rss_kb() {
  local pid
  pid=$(pgrep -f 'OrviQ72ACPL\.exe' | head -n 1)
  [ -n "$pid" ] && awk '/^VmRSS/ {print $2}' "/proc/$pid/status"
}

# remote_soak COUNT: sends COUNT datagrams of every kind to the running
# panel in ten rounds (remote soak), noting the panel's resident memory after
# each; fails when a round fails, when the panel then answers "orvi" wrongly,
# or when its memory grew by more than 4 MiB from the first round to the last.
remote_soak() {
  local count=$1 round per=$(( $1 / 10 )) rss first= last= started
  started=$(date +%s.%N)
  for round in $(seq 1 10); do
    remote --timeout 5000 soak --count "$per" --seed "$round" >"$BUILD/remote-soak-round.log" 2>&1 || {
      cat "$BUILD/remote-soak-round.log" >&2
      echo "soak round $round failed" >&2
      return 1
    }
    rss=$(panel_rss_kb)
    [ -n "$first" ] || first=$rss
    last=$rss
    printf 'round %2d: %d datagrams, panel resident memory %s KiB\n' "$round" "$per" "$rss"
  done
  printf 'sent %d datagrams in %s s\n' "$(( per * 10 ))" \
    "$(awk -v now="$(date +%s.%N)" -v then="$started" 'BEGIN { printf "%.1f", now - then }')"
  tail -n 20 "$BUILD/remote-soak-round.log"
  local hello
  hello=$(remote orvi) || { echo "the panel did not answer \"orvi\" after the soak" >&2; return 1; }
  [ "$hello" = '{"status":"ok","output":{},"error":"no"}' ] || { echo "wrong hello reply: $hello" >&2; return 1; }
  echo "after the soak the panel answers \"orvi\": $hello"
  if [ $(( last - first )) -gt 4096 ]; then
    echo "the panel's memory grew from $first KiB to $last KiB" >&2
    return 1
  fi
  echo "memory after the first round $first KiB, after the last $last KiB"
}
