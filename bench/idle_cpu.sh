#!/usr/bin/env bash
# Idle CPU of the editor window: starts the editor on a virtual display with
# an empty database, lets it settle, then reports the share of one core the
# process used (user + system time from /proc) over a measured span.
#
#   bench/idle_cpu.sh [editor binary] [seconds]
#   (defaults: build/bin/sonorquill-editor, 10)
set -euo pipefail

editor=$(realpath "${1:-build/bin/sonorquill-editor}")
seconds=${2:-10}

if [[ -z "${SQ_IDLE_INNER:-}" ]]; then
    exec env SQ_IDLE_INNER=1 xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$editor" "$seconds"
fi

work=$(mktemp -d)
"$editor" --db "$work/idle.db" >"$work/log" 2>&1 &
pid=$!
cleanup() {
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# utime + stime in clock ticks (fields 14 and 15, counted after the command name).
ticks() { sed 's/^.*) //' "/proc/$pid/stat" | awk '{print $12 + $13}'; }

sleep "${SQ_IDLE_SETTLE:-10}"  # start-up (the font atlas takes seconds) and the first frames
start=$(ticks)
t0=$(date +%s.%N)
sleep "$seconds"
end=$(ticks)
t1=$(date +%s.%N)
hz=$(getconf CLK_TCK)
awk -v a="$start" -v b="$end" -v hz="$hz" -v t0="$t0" -v t1="$t1" 'BEGIN {
    cpu = (b - a) / hz; wall = t1 - t0;
    printf "idle editor: %.2f s CPU in %.2f s wall = %.1f %% of one core\n", cpu, wall, 100 * cpu / wall }'
