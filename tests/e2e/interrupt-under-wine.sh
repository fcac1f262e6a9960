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

# interrupt PATTERN N CTRL_CS COMMAND...: runs the command line with a slow dongle (two
# milliseconds a transfer) in $out, sends CTRL_CS Ctrl-Cs once the trace holds N lines that
# begin with PATTERN, and sets status to its exit status.
interrupt() {
  local pattern=$1 lines=$2 count=$3
  shift 3
  CORVANTA_SIM_OUT="$out/sim" CORVANTA_SIM_FAULTS=latency=2000 \
    "$wine_run" "$prefix" "$cli" "$@" --usb-library "$sim" >"$out/stdout.txt" 2>"$out/stderr.txt" &
  local pid=$! seen
  for _ in $(seq 1 3000); do
    seen=$(grep -c "^$pattern" "$out/sim/trace.txt" 2>/dev/null)
    [ "${seen:-0}" -ge "$lines" ] && break
    sleep 0.01
  done
  for _ in $(seq 1 "$count"); do kill -INT "$pid"; done
  wait "$pid"
  status=$?
}

# expect_end TEXT REASON LAST_COMMAND: exit status 130, TEXT the last line of stdout, REASON
# on stderr, and after the last LAST_COMMAND only the session's end and the link's closing.
expect_end() {
  [ "$status" -eq 130 ] || fail "exit status $status, not 130"
  local last closing
  last=$(tr -d '\r' <"$out/stdout.txt" | tail -n 1)
  [ "$last" = "$1" ] || fail "stdout ends with '$last'"
  grep -q "error: $2" "$out/stderr.txt" || fail "no reason on stderr"
  closing=$(events "$out/sim/trace.txt" | awk -v c="$3" '$0 == c { tail = ""; next } { tail = tail $0 " " } END { print tail }')
  [ "$closing" = "CMD_END usb_release_interface usb_close " ] || fail "after the last $3: '$closing'"
}

show_failures() {
  [ "$failures" -eq 0 ] || { cat "$out/stdout.txt" "$out/stderr.txt"; tail -n 5 "$out/sim/trace.txt"; }
}

# Writes, with one Ctrl-C and with two, one right after the other, once the flash is being
# written (the flash phase takes about seven seconds).
for row in once twice; do
  out="$work/$row" && mkdir -p "$out/sim"
  presses=1 && [ "$row" = twice ] && presses=2
  interrupt "DONGLE CMD_PROGRAM" 20 "$presses" write "$work/S.DAT"
  expect_end "Interrupted: the target is partly written" "interrupted before FLASH block" CMD_PROGRAM
  programmed=$(awk '$1 == "programmed_blocks" { print $2 }' "$out/sim/counters.txt")
  [ -n "$programmed" ] && [ "$programmed" -gt 5 ] && [ "$programmed" -lt 855 ] || fail "$programmed blocks programmed"
  for counter in violations errors; do
    value=$(awk -v c=$counter '$1 == c { print $2 }' "$out/sim/counters.txt")
    [ "$value" = 0 ] || fail "$counter: '$value'"
  done
  show_failures
done

# Ctrl-C while the flash is read out: the read in flight finishes, the session ends, and
# the earlier file stays as it was, with nothing beside it.
row=read out="$work/$row" && mkdir -p "$out/sim"
printf 'S9030000FC\n' >"$out/board.s19"
interrupt "DONGLE CMD_READ" 150 1 read "$out/board.s19"
expect_end "Interrupted: the target was not fully read; nothing was written" "interrupted before reading FLASH" CMD_DATA_IN
[ "$(cat "$out/board.s19")" = "S9030000FC" ] || fail "the earlier file changed"
[ "$(ls -A "$out" | tr '\n' ' ')" = "board.s19 sim stderr.txt stdout.txt " ] || fail "files left: $(ls -A "$out")"
show_failures

# Ctrl-C before any run: while the operator's loop waits for the next board. Nothing is sent,
# and the end is an interrupt (130), never an exit 0.
row=early out="$work/$row" && mkdir -p "$out/sim"
mkfifo "$out/board-in" && exec 3<>"$out/board-in"
CORVANTA_SIM_OUT="$out/sim" "$wine_run" "$prefix" "$cli" write "$work/S.DAT" --repeat --usb-library "$sim" \
  <"$out/board-in" >"$out/stdout.txt" 2>"$out/stderr.txt" &
pid=$!
for _ in $(seq 1 3000); do
  grep -q "Next board" "$out/stderr.txt" 2>/dev/null && break
  sleep 0.01
done
kill -INT "$pid"
wait "$pid"
status=$?
exec 3>&-
[ "$status" -eq 130 ] || fail "exit status $status, not 130"
! grep -q "CMD_" "$out/sim/trace.txt" 2>/dev/null || fail "the dongle was sent commands"
show_failures

[ "$failures" -eq 0 ] && echo "every row passed"
exit $((failures > 0))
