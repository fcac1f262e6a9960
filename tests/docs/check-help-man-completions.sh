#!/usr/bin/env bash
# check-help-man-completions.sh CLI MAN_SOURCES COMPLETIONS: every command and option that
# --help lists is in the manual page of its command and in the bash, zsh and fish
# completions, so that none of them can drift from the program; and the bash completion
# offers what it should.
set -uo pipefail
cli=$(realpath "$1") man=$(realpath "$2") completions=$(realpath "$3")
name=$(basename "$cli")
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The names in the left column of an "Options:" block: "-o,--output OUT.DAT" gives -o, --output.
options_of() {
  "$cli" "$@" --help | awk '/^Options:/ {on = 1; next} /^[^ ]/ {on = 0} on && /^  -/ {print $1}' |
    sed 's/{[^}]*}//g' | tr ',' '\n'
}

commands=$("$cli" --help | awk '/^Subcommands:/ {on = 1; next} /^[^ ]/ {on = 0} on && /^  [a-z]/ {print $1}')
[ -n "$commands" ] || fail "--help lists no commands"
for option in $(options_of); do
  grep -qF -- "*$option*" "$man/$name.1.scd" || fail "$name.1: $option is not described"
done
for command in $commands; do
  page="$man/$name-$command.1.scd"
  [ -f "$page" ] || { fail "no manual page for $command ($page)"; continue; }
  grep -qF -- "*$command*" "$man/$name.1.scd" || fail "$name.1 does not list $command"
  grep -qwF -- "$command" "$completions/bash/$name" || fail "bash completion lacks $command"
  grep -qF -- "'$command:" "$completions/zsh/_$name" || fail "zsh completion lacks $command"
  grep -qF -- "-a $command " "$completions/fish/$name.fish" || fail "fish completion lacks $command"
  for option in $(options_of "$command"); do
    grep -qF -- "*$option*" "$page" || fail "$name-$command.1: $option is not described"
    grep -qF -- "$option" "$completions/bash/$name" || fail "bash completion lacks $command $option"
    grep -qF -- "$option" "$completions/zsh/_$name" || fail "zsh completion lacks $command $option"
    case $option in
      --*) grep -qF -- "-l ${option#--}" "$completions/fish/$name.fish" || fail "fish completion lacks $command $option" ;;
      -*) grep -qF -- "-s ${option#-}" "$completions/fish/$name.fish" || fail "fish completion lacks $command $option" ;;
    esac
  done
done

# What bash offers: the commands, the values of --format, and files.
complete_words() {
  local work
  work=$(mktemp -d)
  touch "$work/APP.DAT" "$work/other.s19"
  (cd "$work" && bash --norc --noprofile -c '
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _'"${name//-/_}"'
    printf "%s\n" "${COMPREPLY[@]}"' sh "$completions/bash/$name" "$@")
  rm -rf "$work"
}
[ "$(complete_words "$name" "" | sort | tr '\n' ' ')" = "$(printf '%s\n' $commands --help --version -h | sort | tr '\n' ' ')" ] ||
  fail "bash does not offer exactly the commands and --help, --version: $(complete_words "$name" "" | tr '\n' ' ')"
[ "$(complete_words "$name" dump x.DAT --format "" | tr '\n' ' ')" = "image srec ihex " ] ||
  fail "bash does not offer the formats of dump --format: $(complete_words "$name" dump x.DAT --format "")"
[ "$(complete_words "$name" write A)" = "APP.DAT" ] || fail "bash does not complete write's file: $(complete_words "$name" write A)"
[ "$(complete_words "$name" write APP.DAT --no-v)" = "--no-verify" ] || fail "bash does not complete --no-verify"
for shell in zsh fish; do
  if command -v "$shell" >/dev/null; then
    file="$completions/zsh/_$name"
    [ "$shell" = fish ] && file="$completions/fish/$name.fish"
    "$shell" -n "$file" || fail "$shell does not parse $file"
  fi
done

[ "$failures" -eq 0 ] && echo "every command and option is in its manual page and the completions"
exit $((failures != 0))
