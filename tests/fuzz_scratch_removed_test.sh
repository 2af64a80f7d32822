#!/bin/bash
# The scratch directory of a fuzz entry point is gone when its process ends,
# after a normal end as after a SIGKILL, which no handler in the process
# sees. Each argument is a replay program and its corpus, as REPLAY:CORPUS;
# the first input of the corpus is replayed.
set -u
status=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkfifo "$work/never-written"

scratch_named_in() { sed -n 's/^scratch directory //p' "$1" | head -n 1; }
# Its remover wakes when the process is gone: a moment later.
gone_within_ten_seconds() {
  for _ in $(seq 200); do
    [ -e "$1" ] || return 0
    sleep 0.05
  done
  rm -rf "$1"
  return 1
}

for pair in "$@"; do
  replay=${pair%%:*} corpus=${pair#*:}
  input=$(find "$corpus" -maxdepth 1 -type f | sort | head -n 1)
  name=$(basename "$replay")

  if ! "$replay" "$input" 2> "$work/normal.log"; then
    echo "$name: the replay of $input failed"; cat "$work/normal.log"; status=1; continue
  fi
  directory=$(scratch_named_in "$work/normal.log")
  if [ -z "$directory" ]; then
    echo "$name: no scratch directory named"; cat "$work/normal.log"; status=1
  elif ! gone_within_ten_seconds "$directory"; then
    echo "$name: $directory is left ten seconds after a normal end"; status=1
  fi

  # The second input is a FIFO nobody writes to: the replay waits there, its
  # scratch directory made by the first, until it is killed.
  "$replay" "$input" "$work/never-written" 2> "$work/killed.log" &
  pid=$!
  for _ in $(seq 200); do
    directory=$(scratch_named_in "$work/killed.log")
    [ -n "$directory" ] && break
    sleep 0.05
  done
  if [ -z "$directory" ] || [ ! -d "$directory" ]; then
    echo "$name: no scratch directory made before the kill"; cat "$work/killed.log"; status=1
    kill -KILL "$pid" 2> /dev/null; wait "$pid" 2> /dev/null
    continue
  fi
  kill -KILL "$pid"
  wait "$pid" 2> /dev/null
  if ! gone_within_ten_seconds "$directory"; then
    echo "$name: $directory is left ten seconds after a SIGKILL"; status=1
  fi
done
[ $status -eq 0 ] && echo "every scratch directory removed"
exit $status
