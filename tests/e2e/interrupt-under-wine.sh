#!/usr/bin/env bash
# interrupt-under-wine.sh WINE_RUN PREFIX CLI_EXE SIM_DLL SAMPLES WORK: Ctrl-C during a
# run of the Windows command line. Wine turns the SIGINT that a terminal's Ctrl-C sends
# into the console's CTRL_C_EVENT, so the console control handler sees what it sees on
# Windows. Each row (writes, and a read out): the block in flight finishes, the session ends
# (CMD_END), the link is released and closed, the run says so, exit status 130.
set -uo pipefail
wine_run=$1 prefix=$2 cli=$3 sim=$4 samples=$5 work=$6
rm -rf "$work" && mkdir -p "$work"
failures=0
fail() { echo "FAIL [$row]: $*"; failures=$((failures + 1)); }

"$wine_run" "$prefix" "$cli" pack --flash "$samples/sample-flash.s19" --eeprom "$samples/sample-eeprom.s19" \
  -o "$work/S.DAT" >/dev/null 2>&1 || { echo "FAIL: pack"; exit 1; }

# The dongle commands and the link's closing calls, one a line, as the trace shows them.
events() {
  sed -n -e 's/^DONGLE \(CMD_[A-Z_]*\).*/\1/p' \
    -e 's/^\(usb_open\|usb_claim_interface\|usb_release_interface\|usb_close\) .*/\1/p' "$1"
}

# ROW SIGNALS: SIGNALS Ctrl-Cs, one right after the other, once the flash is being written.
for spec in once:1 twice:2; do
  row=${spec%%:*} count=${spec##*:}
  out="$work/$row" && mkdir -p "$out/sim"
  # Two milliseconds a transfer: the flash phase takes about seven seconds.
  CORVANTA_SIM_OUT="$out/sim" CORVANTA_SIM_FAULTS=latency=2000 \
    "$wine_run" "$prefix" "$cli" write "$work/S.DAT" --usb-library "$sim" >"$out/stdout.txt" 2>"$out/stderr.txt" &
  pid=$!
  for _ in $(seq 1 3000); do
    blocks=$(grep -c '^DONGLE CMD_PROGRAM' "$out/sim/trace.txt" 2>/dev/null)
    [ "${blocks:-0}" -ge 20 ] && break
    sleep 0.01
  done
  for _ in $(seq 1 "$count"); do kill -INT "$pid"; done
  wait "$pid"
  status=$?
  [ "$status" -eq 130 ] || fail "exit status $status, not 130"
  last=$(tr -d '\r' <"$out/stdout.txt" | tail -n 1)
  [ "$last" = "Interrupted: the target is partly written" ] || fail "stdout ends with '$last'"
  grep -q "error: interrupted before FLASH block" "$out/stderr.txt" || fail "no reason on stderr"
  closing=$(events "$out/sim/trace.txt" | awk '/^CMD_PROGRAM$/ { tail = ""; next } { tail = tail $0 " " } END { print tail }')
  [ "$closing" = "CMD_END usb_release_interface usb_close " ] || fail "after the last block: '$closing'"
  programmed=$(awk '$1 == "programmed_blocks" { print $2 }' "$out/sim/counters.txt")
  [ -n "$programmed" ] && [ "$programmed" -gt 5 ] && [ "$programmed" -lt 855 ] || fail "$programmed blocks programmed"
  for counter in violations errors; do
    value=$(awk -v c=$counter '$1 == c { print $2 }' "$out/sim/counters.txt")
    [ "$value" = 0 ] || fail "$counter: '$value'"
  done
  [ "$failures" -eq 0 ] || { cat "$out/stdout.txt" "$out/stderr.txt"; tail -n 5 "$out/sim/trace.txt"; }
done

# Ctrl-C while the flash is read out: the read in flight finishes, the session ends, and
# the earlier file stays as it was, with nothing beside it.
row=read out="$work/$row" && mkdir -p "$out/sim"
printf 'S9030000FC\n' >"$out/board.s19"
CORVANTA_SIM_OUT="$out/sim" CORVANTA_SIM_FAULTS=latency=2000 \
  "$wine_run" "$prefix" "$cli" read "$out/board.s19" --usb-library "$sim" >"$out/stdout.txt" 2>"$out/stderr.txt" &
pid=$!
for _ in $(seq 1 3000); do
  reads=$(grep -c '^DONGLE CMD_READ' "$out/sim/trace.txt" 2>/dev/null)
  [ "${reads:-0}" -ge 150 ] && break
  sleep 0.01
done
kill -INT "$pid"
wait "$pid"
status=$?
[ "$status" -eq 130 ] || fail "exit status $status, not 130"
last=$(tr -d '\r' <"$out/stdout.txt" | tail -n 1)
[ "$last" = "Interrupted: the target was not fully read; nothing was written" ] || fail "stdout ends with '$last'"
grep -q "error: interrupted before reading FLASH" "$out/stderr.txt" || fail "no reason on stderr"
closing=$(events "$out/sim/trace.txt" | awk '/^CMD_DATA_IN$/ { tail = ""; next } { tail = tail $0 " " } END { print tail }')
[ "$closing" = "CMD_END usb_release_interface usb_close " ] || fail "after the last read: '$closing'"
[ "$(cat "$out/board.s19")" = "S9030000FC" ] || fail "the earlier file changed"
[ "$(ls -A "$out" | tr '\n' ' ')" = "board.s19 sim stderr.txt stdout.txt " ] || fail "files left: $(ls -A "$out")"
[ "$failures" -eq 0 ] || { cat "$out/stdout.txt" "$out/stderr.txt"; tail -n 5 "$out/sim/trace.txt"; }

[ "$failures" -eq 0 ] && echo "every row passed"
exit $((failures > 0))
