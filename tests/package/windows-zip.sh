#!/usr/bin/env bash
# windows-zip.sh SOURCE_DIR BUILD_DIR WINE_RUN PREFIX SIM_DLL: makes the Windows zip, checks
# what it holds (stripped executables, their symbols beside it and not in it, the README's
# driver step and the licences), unpacks it and runs the command line from its own folder
# under Wine with the simulated libusb0.dll beside it, as a technician would with the
# real one: doctor, pack, write, verify.
set -uo pipefail
source_dir=$1 build=$2 wine_run=$3 prefix=$4 sim_dll=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

"$source_dir/scripts/package" "$build" "$work/dist" >"$work/package.log" 2>&1 ||
  { cat "$work/package.log"; echo "FAIL: scripts/package"; exit 1; }
zip=$(ls "$work"/dist/Corvanta-*-win32.zip | grep -v symbols)
symbols=$(ls "$work"/dist/Corvanta-*-win32-symbols.zip)
[ "$(unzip -Z1 "$zip" | sort | tr '\n' ' ')" = "Corvanta.exe LICENSES.txt README.txt corvanta-cli.exe " ] ||
  fail "the zip holds $(unzip -Z1 "$zip" | tr '\n' ' ')"
mkdir "$work/unpacked" "$work/symbols"
(cd "$work/unpacked" && unzip -q "$zip") && (cd "$work/symbols" && unzip -q "$symbols")
for exe in Corvanta.exe corvanta-cli.exe; do
  shipped=$work/unpacked/$exe
  sections=$(i686-w64-mingw32-objdump -h "$shipped")
  grep -q '\.debug_' <<<"$sections" && fail "$exe in the zip has debug sections"
  grep -q '\.gnu_debuglink' <<<"$sections" || fail "$exe does not name its symbol file"
  kept=$(i686-w64-mingw32-nm "$work/symbols/$exe.debug" 2>&1)
  grep -qE ' T _(WinMain@16|main)$' <<<"$kept" || fail "$exe.debug holds no symbols"
  [ "$(i686-w64-mingw32-nm "$shipped" 2>&1)" = "i686-w64-mingw32-nm: $exe: no symbols" ] ||
    [ "$(i686-w64-mingw32-nm "$shipped" 2>&1 | sed 's|.*/||')" = "$exe: no symbols" ] || fail "$exe in the zip still has symbols"
  [ "$(stat -c %s "$shipped")" -lt "$(stat -c %s "$build/bin/$exe")" ] || fail "$exe is not smaller stripped"
  # Still only the system's DLLs.
  imports=$(i686-w64-mingw32-objdump -p "$shipped" | sed -n 's/.*DLL Name: //p' | tr 'A-Z' 'a-z')
  grep -vxE 'kernel32.dll|user32.dll|comctl32.dll|comdlg32.dll|msvcrt.dll|gdi32.dll|advapi32.dll|bcrypt.dll|shell32.dll|ws2_32.dll' <<<"$imports" &&
    fail "$exe imports more than system DLLs"
done
readme=$work/unpacked/README.txt
[ "$(head -c 3 "$readme" | od -An -tx1 | tr -d ' ')" = efbbbf ] || fail "README.txt has no byte-order mark"
grep -q $'\r$' "$readme" || fail "README.txt has no CRLF line ends"
for text in "libusb-win32" "28E9:0002" "Zadig" "inf-wizard" "Device Manager" "corvanta-cli doctor" \
  "it erases the board, writes nothing, and says \"Finish\"" "--allow-blank" "LICENSES.txt" "corvanta-cli write APP.DAT"; do
  grep -qF -- "$text" "$readme" || fail "README.txt does not say $text"
done
for text in "BSD-3-clause" "Niels Lohmann" "Toru Niina" "The author disclaims copyright" "mingw-w64" \
  "GCC RUNTIME LIBRARY EXCEPTION" "GNU GENERAL PUBLIC LICENSE"; do
  grep -qF -- "$text" "$work/unpacked/LICENSES.txt" || fail "LICENSES.txt lacks $text"
done

# From its own folder, the simulated dongle's library beside the executables.
folder=$work/unpacked
cp "$sim_dll" "$folder/libusb0.dll"
cp "$source_dir/samples/sample-flash.s19" "$source_dir/samples/sample-eeprom.s19" "$folder/"
mkdir "$work/sim"
run() { (cd "$folder" && CORVANTA_SIM_OUT="Z:$work/sim" "$wine_run" "$prefix" ./corvanta-cli.exe "$@"); }
out=$(run --version 2>&1) || fail "--version: $out"
[[ $out == "corvanta-cli "*"(commit "* ]] || fail "--version says $out"
out=$(run doctor 2>&1) || fail "doctor: $out"
grep -q "^OK   USB library: .*libusb0.dll (the simulated dongle's library)" <<<"$out" || fail "doctor: $out"
grep -q "^OK   dongle " <<<"$out" || fail "doctor finds no dongle: $out"
out=$(run pack --flash sample-flash.s19 --eeprom sample-eeprom.s19 -o APP.DAT 2>&1) || fail "pack: $out"
out=$(run write APP.DAT 2>/dev/null | tr -d '\r') || fail "write: $out"
[[ $out == "Time: "*" s"$'\n'"Verify: OK" ]] || fail "write says: $out"
# A new run of the simulator starts from the target the write left.
out=$(CORVANTA_SIM_PFLASH="Z:$work/sim/pflash.bin" CORVANTA_SIM_DFLASH="Z:$work/sim/dflash.bin" run verify APP.DAT 2>/dev/null |
  tr -d '\r') || fail "verify: $out"
[ "$out" = "Verify: OK" ] || fail "verify says: $out"

[ "$failures" -eq 0 ] && echo "$(basename "$zip"): stripped, documented, and runs from its own folder under Wine"
exit $((failures != 0))
