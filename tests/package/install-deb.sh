#!/usr/bin/env bash
# install-deb.sh SOURCE_DIR BUILD_DIR: makes the Debian package from the build, installs it
# on this machine as a user would (dpkg -i), checks that the manual pages, the completion,
# the version and the udev rule are in place, removes it (dpkg -r) and checks that nothing
# of it is left. Needs root; exits 77 (skipped) when not root or when corvanta is already
# installed here (it is not ours to replace).
set -uo pipefail
source_dir=$1 build=$2
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: installing the package needs root (dpkg -i); run the tests as root"
  exit 77
fi
# One package test at a time on this machine (other build trees run the same test).
exec 9>/var/lock/corvanta-package-test.lock
flock 9
if dpkg-query -W -f='${db:Status-Status}' corvanta 2>/dev/null | grep -qx installed; then
  echo "SKIPPED: a corvanta package is installed on this machine already; not replacing it"
  exit 77
fi

work=$(mktemp -d)
installed=0
cleanup() {
  [ "$installed" -eq 1 ] && dpkg -r corvanta >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

deb=$("$source_dir/scripts/deb" "$build" "$work/dist" | tail -1) || { echo "FAIL: scripts/deb failed"; exit 1; }
dpkg-deb -c "$deb" | awk '{print substr($6, 2)}' | grep -v '/$' >"$work/files"
dpkg -i "$deb" >"$work/install.log" 2>&1 || { cat "$work/install.log"; echo "FAIL: dpkg -i"; exit 1; }
installed=1

[ "$(man -w corvanta-write 2>&1)" = /usr/share/man/man1/corvanta-write.1.gz ] ||
  fail "man -w corvanta-write: $(man -w corvanta-write 2>&1)"
page=$(MANWIDTH=80 man -P cat corvanta-write 2>/dev/null)
grep -q -- '--expect-image' <<<"$page" || fail "man corvanta-write shows no page"
for page in corvanta corvanta-doctor corvanta-pack; do
  man -w "$page" >/dev/null 2>&1 || fail "no manual page $page"
done

# An interactive bash with the completion framework loads ours on demand.
offered=$(cd "$work" && HOME=$work bash --norc -i -c '
  source /usr/share/bash-completion/bash_completion
  _completion_loader corvanta
  COMP_WORDS=(corvanta ""); COMP_CWORD=1; COMP_LINE="corvanta "; COMP_POINT=9
  $(complete -p corvanta | sed -n "s/.*-F \([^ ]*\) .*/\1/p") corvanta "" corvanta
  printf "%s\n" "${COMPREPLY[@]}"' 2>/dev/null | sort | tr '\n' ' ')
echo "bash -i offers: $offered"
for command in write verify doctor list pack; do
  [[ " $offered " == *" $command "* ]] || fail "bash -i does not offer $command: $offered"
done

version=$(/usr/bin/corvanta --version 2>&1)
grep -Eqx 'corvanta [0-9.]+ \(commit [0-9a-f]{12}(-modified)?\)' <<<"$version" ||
  fail "corvanta --version: $(/usr/bin/corvanta --version 2>&1)"
rule=/usr/lib/udev/rules.d/60-corvanta-bdm-dongle.rules
grep -q 'ATTR{idVendor}=="28e9", ATTR{idProduct}=="0002".*TAG+="uaccess"' "$rule" || fail "no udev rule at $rule"
[ -f /usr/share/zsh/vendor-completions/_corvanta ] || fail "no zsh completion"
[ -f /usr/share/fish/vendor_completions.d/corvanta.fish ] || fail "no fish completion"
grep -q 'License: BSD-3-clause' /usr/share/doc/corvanta/copyright || fail "the copyright lacks CLI11's licence"
grep -q 'License: Expat' /usr/share/doc/corvanta/copyright || fail "the copyright lacks nlohmann JSON's licence"
grep -q 'License: MIT' /usr/share/doc/corvanta/copyright || fail "the copyright lacks toml11's licence"
# doctor through the system's libusb finds the rule the package installed.
if [ -x "$build/bin/sim/corvanta-usbfs-sim" ]; then
  "$build/bin/sim/corvanta-usbfs-sim" --out "$work/sim" -- /usr/bin/corvanta doctor >"$work/doctor.txt" 2>&1 ||
    fail "corvanta doctor under the usbfs simulator: $(cat "$work/doctor.txt")"
  grep -qx "OK   udev rule: $rule (matches 28e9:0002)" "$work/doctor.txt" ||
    fail "doctor does not find the installed rule: $(cat "$work/doctor.txt")"
fi

dpkg -r corvanta >"$work/remove.log" 2>&1 || { cat "$work/remove.log"; fail "dpkg -r"; }
installed=0
status=$(dpkg-query -W -f='${db:Status-Status}' corvanta 2>/dev/null || echo not-installed)
[ "$status" = not-installed ] || fail "after dpkg -r the package is $status"
while read -r file; do
  [ -e "$file" ] && fail "$file is left after dpkg -r"
done <"$work/files"
[ -e /usr/share/doc/corvanta ] && fail "/usr/share/doc/corvanta is left after dpkg -r"

[ "$failures" -eq 0 ] && echo "installed, checked and removed $(basename "$deb")"
exit $((failures != 0))
