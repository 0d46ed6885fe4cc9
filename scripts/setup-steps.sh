# shellcheck shell=bash
# The set-up steps' console and log, sourced by scripts/setup. Every tool's
# output goes to one log file; the console gets one line per step with its
# elapsed time and, while a build runs on a terminal, a bar with ninja's
# step count. A failing step prints the end of its part of the log (for a
# build, every failed command with all of its output) and ends the script.

steps_log=build/setup.log

steps_open_log() {
  mkdir -p build
  : >"$steps_log"
  echo "setup: the output of the installs and builds goes to $steps_log"
}

steps_now() { echo "${EPOCHREALTIME/[,.]/}"; }  # microseconds

# "0.4 s", "38 s", "2 min 05 s"
steps_elapsed() {
  local micros=$(($(steps_now) - $1))
  local seconds=$((micros / 1000000))
  if [ $seconds -lt 10 ]; then
    printf '%d.%d s' $seconds $((micros / 100000 % 10))
  elif [ $seconds -lt 60 ]; then
    printf '%d s' $seconds
  else
    printf '%d min %02d s' $((seconds / 60)) $((seconds % 60))
  fi
}

# steps_done <label> <start> [what]: the step's one line.
steps_done() {
  [ -t 1 ] && printf '\r\033[K'
  printf '  %-28s %s (%s)\n' "$1" "${3:-done}" "$(steps_elapsed "$2")"
}

steps_skip() { printf '  %-28s %s\n' "$1" "$2"; }

# The step's lines of the log after a failure: from ninja's first failed
# command to the end, or else its last 40 lines.
steps_fail() {
  local label=$1 first_line=$2
  [ -t 1 ] && printf '\r\033[K'
  printf '  %-28s FAILED; the end of %s:\n' "$label" "$steps_log"
  local failed
  failed=$(tail -n "+$first_line" "$steps_log" | grep -n -m1 '^FAILED: ' | cut -d: -f1 || true)
  if [ -n "$failed" ]; then
    tail -n "+$((first_line + failed - 1))" "$steps_log"
  else
    tail -n "+$first_line" "$steps_log" | tail -n 40
  fi
  exit 1
}

steps_log_lines() { echo $(($(wc -l <"$steps_log") + 1)); }

# steps_run <label> <command...>: runs the command with its output in the log.
steps_run() {
  local label=$1 start first_line
  shift
  start=$(steps_now)
  first_line=$(steps_log_lines)
  [ -t 1 ] && printf '  %-28s ...' "$label"
  echo "== $label: $*" >>"$steps_log"
  if "$@" >>"$steps_log" 2>&1; then
    steps_done "$label" "$start"
  else
    steps_fail "$label" "$first_line"
  fi
}

# steps_build <label> <command...>: a ninja build; the bar follows its
# "[N/M]" lines and the step's line ends with the count of build steps.
steps_build() {
  local label=$1 start first_line counts
  shift
  start=$(steps_now)
  first_line=$(steps_log_lines)
  echo "== $label: $*" >>"$steps_log"
  if "$@" 2>&1 | steps_progress "$label"; then
    counts=$(tail -n "+$first_line" "$steps_log" | sed -n 's/^\[\([0-9]*\)\/[0-9]*\] .*/\1/p' | tail -n 1)
    if tail -n "+$first_line" "$steps_log" | grep -q '^ninja: no work to do'; then
      steps_done "$label" "$start" "up to date"
    else
      [ "${counts:-0}" = 1 ] && counts="1 build step" || counts="${counts:-0} build steps"
      steps_done "$label" "$start" "$counts"
    fi
  else
    steps_fail "$label" "$first_line"
  fi
}

# Copies the build's output into the log; on a terminal it draws the bar.
steps_progress() {
  local line count all width=30 bar
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$steps_log"
    { [ -t 1 ] && [[ $line =~ ^\[([0-9]+)/([0-9]+)\] ]]; } || continue
    count=${BASH_REMATCH[1]} all=${BASH_REMATCH[2]}
    printf -v bar '%*s' $((count * width / all)) ''
    printf '\r  %-28s [%-*s] %d/%d' "$1" $width "${bar// /#}" "$count" "$all"
  done
}
