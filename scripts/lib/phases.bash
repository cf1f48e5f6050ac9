# SPDX-License-Identifier: GPL-3.0-or-later
# Phase banners and the closing summary of scripts/test and scripts/run. Source it, set
# phase_script to the command's name, call `phase NAME` before each step and `phase_note TEXT` to
# add what a step found; the summary is printed on exit, passed or failed, so the reader never has
# to look far up a long log for what went wrong.

phase_script="${phase_script:-$(basename "$0")}"
phase_names=()
phase_results=()
phase_current=""
phase_current_note=""
phase_started=0
phase_run_started=$SECONDS
phase_failed=""
phase_final_note=""
phase_success_word="${phase_success_word:-passed}"

phase_duration() {
  local s=$1
  if [ "$s" -ge 60 ]; then printf '%d min %d s' $((s / 60)) $((s % 60)); else printf '%d s' "$s"; fi
}

# Ends the running phase with a result ("ok" or "FAILED ...").
phase_end() {
  [ -n "$phase_current" ] || return 0
  local result="$1"
  [ -n "$phase_current_note" ] && result="$result, $phase_current_note"
  phase_names+=("$phase_current")
  phase_results+=("$result, $(phase_duration $((SECONDS - phase_started)))")
  phase_current=""
  phase_current_note=""
}

phase() {
  phase_end ok
  phase_current="$1"
  phase_started=$SECONDS
  printf '\n==== %s: %s ====\n' "$phase_script" "$1"
}

phase_note() { phase_current_note="$*"; }

# What the closing line adds after "passed" (e.g. how many tests ran).
phase_passed_note() { phase_final_note="$*"; }

phase_summary() {
  local status=$1
  if [ "$status" -ne 0 ] && [ -n "$phase_current" ]; then
    phase_failed="$phase_current"
    phase_end "FAILED (exit status $status)"
  fi
  phase_end ok
  printf '\n==== %s: summary ====\n' "$phase_script"
  local i
  for i in "${!phase_names[@]}"; do
    printf '%-16s %s\n' "${phase_names[i]}" "${phase_results[i]}"
  done
  local total
  total="$(phase_duration $((SECONDS - phase_run_started)))"
  if [ "$status" -eq 0 ]; then
    echo "$phase_script: $phase_success_word${phase_final_note:+: $phase_final_note} ($total)"
  elif [ -n "$phase_failed" ]; then
    echo "$phase_script: FAILED in phase \"$phase_failed\" (exit status $status, after $total); its first error is above this summary"
  else
    echo "$phase_script: FAILED (exit status $status, after $total)"
  fi
}

# A command's own clean-up goes in a function named phase_cleanup; it runs before the summary.
phase_on_exit() {
  local status=$1
  if declare -F phase_cleanup >/dev/null; then phase_cleanup || true; fi
  phase_summary "$status"
}
trap 'phase_on_exit $?' EXIT
