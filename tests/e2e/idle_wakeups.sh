#!/usr/bin/env bash
# How often the programs wake while they wait for a key, and the processor
# they use meanwhile: the voluntary context switches and CPU time of each
# program over the same idle window, at every kind of prompt, beside `sleep`.
# A figure, not a test: it prints a table and judges nothing.
#
#   tests/e2e/idle_wakeups.sh [BUILD_DIR] [SECONDS]
set -euo pipefail

build=${1:-build}
seconds=${2:-10}
quorvel=$(realpath "$build/quorvel")
velkora=$(realpath "$build/velkora")
work=$(mktemp -d)
sockets=()

cleanup() {
  for socket in "${sockets[@]}"; do
    tmux -L "$socket" kill-server 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

printf 'apple\r\ncaf\xc3\xa9\r\nhouse\r\nriver\r\ncandle\r\ngarden\r\n' >"$work/stimuli.txt"
printf '1 2 6 3 5 4\r\n2 3 1 4 6 5\r\n3 4 2 5 1 6\r\n4 5 3 6 2 1\r\n5 6 4 1 3 2\r\n6 1 5 2 4 3\r\n' \
  >"$work/square.txt"
cp "$work/stimuli.txt" "$work/in.txt"

# start NAME COMMAND: a tmux server of its own running COMMAND in an 80 x 25 pane.
start() {
  local socket="idle-$$-$1"
  sockets+=("$socket")
  tmux -L "$socket" -f /dev/null new-session -d -s idle -x 80 -y 25 -c "$work" \
    "exec env TERM=xterm-256color LC_ALL=C.UTF-8 $2"
  tmux -L "$socket" set-option -t idle remain-on-exit on >/dev/null
}

# await NAME TEXT: waits (10 s at most) until TEXT shows on NAME's screen.
await() {
  local i
  for ((i = 0; i < 500; i++)); do
    tmux -L "idle-$$-$1" capture-pane -p -t idle | grep -qF -- "$2" && return 0
    sleep 0.02
  done
  echo "idle_wakeups: \"$2\" never showed in $1" >&2
  return 1
}

# type NAME TEXT...: each TEXT typed literally, then Enter.
type_lines() {
  local name=$1 line
  shift
  for line in "$@"; do
    tmux -L "idle-$$-$name" send-keys -t idle -l -- "$line"
    tmux -L "idle-$$-$name" send-keys -t idle Enter
  done
}

key() { tmux -L "idle-$$-$1" send-keys -t idle -l -- " "; }

pid_of() { tmux -L "idle-$$-$1" display-message -p -t idle '#{pane_pid}'; }

# The voluntary context switches and the nanoseconds of CPU time of PID so far.
switches() { awk '/^voluntary_ctxt_switches/ { print $2 }' "/proc/$1/status"; }
cpu_ns() { awk '{ print $1 }' "/proc/$1/schedstat"; }

# Drive every program to its prompt first, so that one window measures all.
start q-title "$quorvel"
start v-title "$velkora"
start q-name "$quorvel"
start q-notice "$quorvel"
start q-trial "$quorvel"
start q-exit "$quorvel"
start v-exit "$velkora"
start sleep "sleep 1000"

for name in q-name q-notice q-trial q-exit; do await "$name" "Hit Any Key to Continue"; key "$name"; done
await v-exit "Hit Any Key to Continue"
key v-exit
await q-name "File containing Stimuli Names?"
for name in q-notice q-trial q-exit; do
  await "$name" "File containing Stimuli Names?"
  type_lines "$name" stimuli.txt square.txt 2 "$name.dat" s
  await "$name" "Maximum String Length is 19 characters"
done
for name in q-trial q-exit; do
  key "$name"
  await "$name" "Subject ID?"
  type_lines "$name" S01
  await "$name" "Presentation 1 of 6"
done
type_lines q-exit red red red red red red
await q-exit "Hit Any Key to Exit"
await v-exit "File you want Randomized?"
type_lines v-exit in.txt out.txt
await v-exit "Hit Any Key to Exit"
await q-title "Hit Any Key to Continue"
await v-title "Hit Any Key to Continue"
sleep 0.5

names=(q-title v-title q-name q-trial q-notice q-exit v-exit sleep)
declare -A pid switches0 cpu0
for name in "${names[@]}"; do
  pid[$name]=$(pid_of "$name")
  switches0[$name]=$(switches "${pid[$name]}")
  cpu0[$name]=$(cpu_ns "${pid[$name]}")
done
sleep "$seconds"

declare -A what=(
  [q-title]="Quorvel title screen (a 300 ms step)"
  [v-title]="Velkora title screen"
  [q-name]="Quorvel file-name prompt (a typed line)"
  [q-trial]="Quorvel trial response (a typed line)"
  [q-notice]="Quorvel S notice (KeyWaiting loop)"
  [q-exit]="Quorvel \"Hit Any Key to Exit\" (KeyWaiting loop)"
  [v-exit]="Velkora \"Hit Any Key to Exit\" (KeyWaiting loop)"
  [sleep]="sleep (the floor)"
)
printf '\n| Idle for %s s at | Wake-ups per second | CPU, %% of a core |\n|---|---|---|\n' "$seconds"
for name in "${names[@]}"; do
  p=${pid[$name]}
  awk -v what="${what[$name]}" -v s0="${switches0[$name]}" -v s1="$(switches "$p")" \
    -v c0="${cpu0[$name]}" -v c1="$(cpu_ns "$p")" -v t="$seconds" \
    'BEGIN { printf "| %s | %.1f | %.3f |\n", what, (s1 - s0) / t, 100 * (c1 - c0) / (t * 1e9) }'
done
