#!/usr/bin/env bash
# Measures a two-player race: runs the game on a private X server with a
# window manager, records the time of every presented frame through a small
# LD_PRELOAD shim around SDL_RenderPresent (tools/present_log_shim.c, built
# here from source), and prints CPU seconds, cores, peak RSS, frames per
# second, the 99th percentile and worst frame interval, and how many
# intervals were longer than 20 ms and 33 ms.
#
# Usage: tools/measure_race.sh [options] [-- game options]
#   --seconds N     length of the measured span (default 60)
#   --screen WxH    size of the private X screen (default 1280x720)
#   --win           run in a window (-win) instead of full screen
#   --cpus LIST     pin the game to these CPUs (taskset list, e.g. 0,1)
#   --runs N        repeat the run N times (default 1), one line each
#   --startup       measure exec to the first presented frame instead
#   --slow          also list every interval over 20 ms with the time it
#                   ended (seconds after the first frame)
#   --game PATH     the game binary (default build/brumbel)
#   --output FILE   keep the game's standard output and error in FILE
#   --log FILE      keep the frame log (tools/present_log_shim.c) in FILE
#   --display N     run on the X server already at display :N (a window
#                   manager is started there unless one runs) instead of a
#                   private one
#   --start S       the first S seconds after the first frame (default 5:
#                   the countdown, "GO" and the second after it) are
#                   reported on a line of their own, apart from the steady
#                   racing after them
#   --keys LIST     keys to press during the race, as "seconds:key" pairs
#                   separated by blanks (xdotool key names, seconds after
#                   the game's start), e.g. "10:n 20:3 30:BackSpace": the
#                   worst frame then shows what those moments cost
#   --tour          the keys of a round of everything a race holds memory
#                   for: the slot keys 1 to 7 three seconds apart, then
#                   Escape twice (the practice's end, the menu), slot 5 and
#                   Return back into a race (give it --seconds 42 or more):
#                   the peak RSS to hold under 100 MB
# The game options default to "-ai2 -fast": both cars driven by the computer
# in practice, so the race needs no keys. The game runs in the build's data
# folder (build/data), where it reads its assets. SDL_AUDIODRIVER is dummy
# unless set in the environment.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=60 screen=1280x720 win=0 cpus="" runs=1 startup=0 game=build/brumbel keys="" slow=0
display="" start_span=5 keep_output="" keep_log=""
while [ $# -gt 0 ]; do
  case $1 in
    --seconds) seconds=$2; shift 2 ;;
    --screen) screen=$2; shift 2 ;;
    --win) win=1; shift ;;
    --cpus) cpus=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --startup) startup=1; shift ;;
    --game) game=$2; shift 2 ;;
    --keys) keys=$2; shift 2 ;;
    --tour) keys="8:1 11:2 14:3 17:4 20:5 23:6 26:7 29:Escape 30:Escape 34:5 35:Return"; shift ;;
    --slow) slow=1; shift ;;
    --display) display=${2#:}; shift 2 ;;
    --start) start_span=$2; shift 2 ;;
    --output) keep_output=$(realpath -m -- "$2"); shift 2 ;;
    --log) keep_log=$(realpath -m -- "$2"); shift 2 ;;
    --) shift; break ;;
    *) echo "measure_race: unknown option $1" >&2; exit 2 ;;
  esac
done
game_args=("$@")
[ ${#game_args[@]} -gt 0 ] || game_args=(-ai2 -fast)
[ "$win" = 1 ] && game_args+=(-win)
[ -x "$game" ] || { echo "measure_race: no game at $game (build first)" >&2; exit 1; }

work=$(mktemp -d)
xpid="" wmpid=""
cleanup() {
  [ -n "$wmpid" ] && kill "$wmpid" 2>/dev/null
  if [ -n "$xpid" ]; then kill "$xpid" 2>/dev/null; wait "$xpid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT

cc -O2 -shared -fPIC -o "$work/present_log_shim.so" tools/present_log_shim.c -ldl
game=$(realpath -- "$game")
cd build/data

# A private X server on a free display number, with openbox: desktop full
# screen only takes the screen's size under a window manager.
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
if [ -n "$display" ]; then
  export DISPLAY=":$display"
  xdpyinfo >/dev/null 2>&1 || { echo "measure_race: no X server at $DISPLAY" >&2; exit 1; }
  # awk reads to the end: leaving early would kill xdpyinfo with SIGPIPE,
  # which pipefail turns into a failure.
  screen=$(xdpyinfo | awk '/dimensions:/ && !seen { print $2; seen = 1 }')
else
  exec 3>"$work/display"
  Xvfb -displayfd 3 -noreset -screen 0 "${screen}x24" -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xpid=$!
  exec 3>&-
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
  [ -s "$work/display" ] || { echo "measure_race: Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$(head -1 "$work/display")"
fi
if ! wm_running; then
  openbox >/dev/null 2>&1 &
  wmpid=$!
  for _ in $(seq 100); do wm_running && break; sleep 0.05; done
fi

export SDL_AUDIODRIVER=${SDL_AUDIODRIVER-dummy}
# Records, ghosts and names go to a scratch folder, not the user's own.
export XDG_DATA_HOME="$work/data"
pin=()
[ -n "$cpus" ] && pin=(taskset -c "$cpus")

echo "# $(date -u +%FT%TZ) screen $screen, game ${game_args[*]}${cpus:+, cpus $cpus}; load: $(cut -d' ' -f1-3 /proc/loadavg)"
for run in $(seq "$runs"); do
  log="$work/present.log"
  rm -f "$log"
  if [ "$startup" = 1 ]; then
    start=$(date +%s.%N)
    BRUMBEL_MEASURE_LOG=$log BRUMBEL_MEASURE_SECONDS=0.000001 LD_PRELOAD="$work/present_log_shim.so" \
      "${pin[@]}" "$game" "${game_args[@]}" >"$work/game.out" 2>&1 || true
    [ -s "$log" ] || { echo "measure_race: no frame was presented; game output:" >&2; cat "$work/game.out" >&2; exit 1; }
    awk -v start="$start" '$1 == "first" { printf "exec to first frame: %.3f s\n", $2 - start }' "$log"
    continue
  fi
  BRUMBEL_MEASURE_LOG=$log BRUMBEL_MEASURE_SECONDS=$seconds LD_PRELOAD="$work/present_log_shim.so" \
    "${pin[@]}" "$game" "${game_args[@]}" >"$work/game.out" 2>&1 &
  gpid=$!
  if [ -n "$keys" ]; then
    t0=$(date +%s.%N)
    for pair in $keys; do
      at=${pair%%:*} key=${pair#*:}
      sleep "$(awk -v a="$at" -v t0="$t0" -v now="$(date +%s.%N)" 'BEGIN { d = a - (now - t0); print (d > 0 ? d : 0) }')"
      win=$(xdotool search --name '^Brumbel$' 2>/dev/null | head -1 || true)
      [ -n "$win" ] && { xdotool key --window "$win" "$key" || true; }
    done
  fi
  wait "$gpid" || true
  [ -n "$keep_output" ] && cp "$work/game.out" "$keep_output"
  [ -n "$keep_log" ] && [ -s "$log" ] && cp "$log" "$keep_log"
  [ -s "$log" ] || { echo "measure_race: the game ended before the span was over; output:" >&2; tail -20 "$work/game.out" >&2; exit 1; }
  # Frame intervals in ms, sorted, after the header fields.
  read -r _ cpu main rss span < <(grep '^cpu ' "$log")
  [ "$slow" = 1 ] && awk '$1 == "t" { if (n++ && ($2 - last) * 1000 > 20) printf "  slow frame: %.1f ms ending at %.2f s\n", ($2 - last) * 1000, $2; last = $2 }' "$log"
  # One line for the race start (its countdown, "GO" and the second after),
  # one for the steady racing after it: a stall at the start would vanish
  # in a minute's percentiles.
  summary() {
    sort -n | awk -v label="$1" -v span="$2" '
      { iv[++n] = $1; if ($1 > 20) o20++; if ($1 > 33) o33++ }
      END {
        if (n == 0) { printf "%s: no intervals\n", label; exit }
        k = int(0.99 * n + 0.5); if (k < 1) k = 1
        printf "%s: fps %.1f  p99 %.1f ms  worst %.1f ms  >20ms %d  >33ms %d  (%.1f s, %d intervals)\n",
          label, (span > 0 ? n / span : 0), iv[k], iv[n], o20 + 0, o33 + 0, span, n
      }'
  }
  intervals() { awk -v from="$1" -v to="$2" '$1 == "t" { if (n++ && $2 > from && $2 <= to) printf "%.3f\n", ($2 - last) * 1000; last = $2 }' "$log"; }
  awk -v cpu="$cpu" -v main="$main" -v rss="$rss" -v span="$span" 'BEGIN {
    printf "cpu %.1f s (%.2f cores; main thread %.1f s)  rss %.0f MB\n", cpu, cpu / span, main, rss / 1024 }'
  steady_span=$(awk -v s="$span" -v a="$start_span" 'BEGIN { print (s > a ? s - a : 0) }')
  first_span=$(awk -v s="$span" -v a="$start_span" 'BEGIN { print (s < a ? s : a) }')
  intervals -1 "$start_span" | summary "  start (first ${start_span} s)" "$first_span"
  intervals "$start_span" 1e9 | summary "  steady" "$steady_span"
  intervals -1 1e9 | summary "  whole" "$span"
done
