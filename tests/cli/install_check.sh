#!/usr/bin/env bash
# What `cmake --install` puts in place for sabrel-cli: the program, its man page (which groff
# renders without a warning), and its completion for bash, zsh and fish where each shell looks
# for it. Each completion loads in its shell without error and offers the commands, the
# options of a command and file names.
#
# install_check.sh BUILD_DIR
set -euo pipefail

build=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/sabrel-cli-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

fail=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if ! "$@"; then
    echo "FAILED: $what" >&2
    fail=1
  fi
}
has() {  # has TEXT WORD...: every word is a line of TEXT, or starts one (before a tab)
  local text=$1 word
  shift
  for word in "$@"; do
    grep -q -- "^$word\(\s\|$\)" <<<"$text" || { echo "missing '$word' in:" >&2; echo "$text" >&2; return 1; }
  done
}
lacks() {
  local text=$1 word
  shift
  for word in "$@"; do
    if grep -q -- "^$word\(\s\|$\)" <<<"$text"; then echo "unexpected '$word'" >&2; return 1; fi
  done
}

bash_file=$prefix/share/bash-completion/completions/sabrel-cli
zsh_file=$prefix/share/zsh/vendor-completions/_sabrel-cli
fish_file=$prefix/share/fish/vendor_completions.d/sabrel-cli.fish
man_page=$prefix/share/man/man1/sabrel-cli.1.gz
for file in "$prefix/bin/sabrel-cli" "$man_page" "$bash_file" "$zsh_file" "$fish_file"; do
  check "installed: ${file#"$prefix"/}" test -f "$file"
done
[ "$fail" -eq 0 ] || exit 1

warnings=$(gzip -dc "$man_page" | groff -man -Tutf8 -ww -z 2>&1)
check "man page renders without warnings: $warnings" test -z "$warnings"

# Files to complete.
mkdir -p "$work/videos"
touch "$work/videos/a.mp2" "$work/videos/b.mpg"

# bash: the words as bash splits the line (at '=' too), the last one being completed.
bash_complete() {
  bash -c '
    source /usr/share/bash-completion/bash_completion
    source "$1"
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE=""
    for word in "$@"; do  # no blanks around a "=" that bash split off
      if [[ -n $COMP_LINE && $word != = && ${COMP_LINE: -1} != = ]]; then COMP_LINE+=" "; fi
      COMP_LINE+=$word
    done
    COMP_POINT=${#COMP_LINE}
    _sabrel_cli sabrel-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    printf "%s\n" "${COMPREPLY[@]}"' bash "$bash_file" sabrel-cli "$@"
}
check "bash -n" bash -n "$bash_file"
check "bash: commands" has "$(bash_complete '')" show list keep set ask undo help
check "bash: options before the command" has "$(bash_complete --)" --json --quiet --keep-going
check "bash: options of keep" has "$(bash_complete keep --)" --keep-going --progress= --no-progress --json
check "bash: options of show" has "$(bash_complete show --)" --json --quiet
check "bash: show takes no batch options" lacks "$(bash_complete show --)" --keep-going
check "bash: --progress values" has "$(bash_complete keep --progress '')" auto always never
check "bash: --progress=al" has "$(bash_complete keep --progress = al)" always
check "bash: file names" has "$(bash_complete keep "$work/videos/")" "$work/videos/a.mp2" "$work/videos/b.mpg"
check "bash: files after the start of set" has "$(bash_complete set 01:00:00:00 "$work/videos/a")" "$work/videos/a.mp2"
check "bash: nothing for the start of set" test -z "$(bash_complete set '')"
check "bash: help takes a command" has "$(bash_complete help '')" keep
check "bash: options of set" has "$(bash_complete set --)" --chain --same-frame --drop-frame --non-drop-frame --dry-run --no-undo
check "bash: ask takes no --chain" lacks "$(bash_complete ask --)" --chain
check "bash: options of undo" has "$(bash_complete undo --)" --dry-run --keep-going
check "bash: undo takes no batch options" lacks "$(bash_complete undo --)" --chain --progress= --no-undo
check "bash: file names for undo" has "$(bash_complete undo "$work/videos/")" "$work/videos/a.mp2"

# zsh: an interactive shell in a pseudo terminal, given the line and a Tab; it lists what it
# offers below the prompt.
zsh_complete() {  # zsh_complete LINE WORD: the listing, once it shows WORD (10 s at most)
  zsh -f -c '
    zmodload zsh/zpty
    zpty z zsh -f -i
    zpty -w z "PS1=\"> \"; fpath=($1 \$fpath); autoload -Uz compinit; compinit -u -D; print READY"
    local line out
    while zpty -r z line; do [[ $line == *READY* ]] && break; done
    zpty -w -n z "$2"$'"'"'\t'"'"'
    for i in {1..100}; do
      while zpty -r -t z line; do out+=$line; done
      [[ $out == *$3* ]] && break
      sleep 0.1
    done
    zpty -d z
    print -r -- ${out//$'"'"'\e'"'"'\[[0-9;?]#[A-Za-z]/}' zsh "${zsh_file%/*}" "$1" "$2"
}
check "zsh -n" zsh -n "$zsh_file"
listing=$(zsh_complete "sabrel-cli " show)
for word in show list keep set ask undo help; do
  check "zsh: command $word" grep -q "$word *-- " <<<"$listing"
done
listing=$(zsh_complete "sabrel-cli set --" same-frame)
for word in --chain --same-frame --drop-frame --non-drop-frame --dry-run --no-undo; do
  check "zsh: option $word of set" grep -q -- "$word" <<<"$listing"
done
listing=$(zsh_complete "sabrel-cli keep --" keep-going)
for word in --keep-going --progress --no-progress --json; do
  check "zsh: option $word of keep" grep -q -- "$word" <<<"$listing"
done
check "zsh: file names" grep -q "b.mpg" <<<"$(zsh_complete "sabrel-cli keep $work/videos/" b.mpg)"

# fish: its own completion query.
fish_complete() {
  fish --no-config -c 'source $argv[1]; complete -C $argv[2]' "$fish_file" "$1"
}
check "fish -n" fish -n "$fish_file"
check "fish: commands" has "$(fish_complete 'sabrel-cli ')" show list keep set ask undo help
check "fish: options of set" has "$(fish_complete 'sabrel-cli set --')" --chain --same-frame --drop-frame --non-drop-frame --dry-run --no-undo
check "fish: options of undo" has "$(fish_complete 'sabrel-cli undo --')" --dry-run --keep-going
check "fish: undo takes no --chain" lacks "$(fish_complete 'sabrel-cli undo --')" --chain
check "fish: no files before the command" lacks "$(fish_complete "sabrel-cli $work/videos/")" "$work/videos/a.mp2"
check "fish: options of keep" has "$(fish_complete 'sabrel-cli keep --')" --keep-going --progress --no-progress --json
check "fish: show takes no batch options" lacks "$(fish_complete 'sabrel-cli show --')" --keep-going
check "fish: --progress values" has "$(fish_complete 'sabrel-cli keep --progress=')" --progress=auto --progress=always
check "fish: file names" has "$(fish_complete "sabrel-cli keep $work/videos/")" "$work/videos/a.mp2"

exit "$fail"
