#!/usr/bin/env bash
# Runs the tests of a build folder with ctest and reruns, once, each test that failed only because
# the leak checker crashed at exit: its output holds the checker's fatal-error line and gtest's
# report of a passed test, and no test failure or sanitizer report. The checker's own thread
# sometimes faults while the compute device's worker threads are still running at exit.
# Ends with "tests: N passed, N failed, N skipped" over both runs; exits 1 when anything failed.
# usage: ctest_rerun.sh <build folder> [ctest arguments...]
set -euo pipefail
build="$1"
shift
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# Runs ctest with the given arguments; its output is shown and kept in $tmp/<run>.log, its
# results in $tmp/<run>.xml, its exit code in $code.
run_ctest() {
  local run="$1"
  shift
  code=0
  ctest --test-dir "$build" --output-on-failure --output-junit "$tmp/$run.xml" "$@" 2>&1 | tee "$tmp/$run.log" ||
    code=$?
}

# From ctest's closing summary: "counts <passed> <failed> <skipped>", then "<reason>\t<name>"
# for each failed test. Skipped tests count among ctest's passed ones; disabled tests not at all.
summary() {
  awk '
    / tests passed, [0-9]+ tests? failed out of [0-9]+/ {
      failed = $4; total = $9; skipped = disabled = 0; n = 0; section = ""; next
    }
    /^The following tests did not run:/ { section = "skip"; next }
    /^The following tests FAILED:/ { section = "fail"; next }
    section != "" && !/^[ \t]+[0-9]+ - / { section = ""; next }
    section != "" {
      line = $0; sub(/^[ \t]+[0-9]+ - /, "", line)
      name = line; sub(/ \([^(]*$/, "", name)
      reason = line; sub(/^.* \(/, "", reason); sub(/\).*$/, "", reason)
      if (section == "fail") list[++n] = reason "\t" name
      else if (reason == "Skipped") skipped++
      else disabled++
    }
    END {
      print "counts", total - failed - skipped, failed + 0, skipped + disabled
      for (i = 1; i <= n; i++) print list[i]
    }
  ' "$1"
}

# Names of the tests whose output in a result file shows only the leak checker's crash at exit.
crashed_at_exit_only() {
  [ -f "$1" ] || return 0
  awk '
    /<testcase name="/ { name = $0; sub(/.*<testcase name="/, "", name); sub(/".*/, "", name); fatal = passed = bad = 0 }
    /LeakSanitizer has encountered a fatal error/ { fatal = 1 }
    /\[  PASSED  \] [0-9]+ tests?\./ { passed = 1 }
    /\[  FAILED  \]|ERROR: [A-Za-z]*Sanitizer|Sanitizer:DEADLYSIGNAL|SUMMARY: [A-Za-z]*Sanitizer|runtime error:/ { bad = 1 }
    /<\/testcase>/ { if (fatal && passed && !bad) print name }
  ' "$1"
}

run_ctest main "$@"
read -r _ passed failed skipped < <(summary "$tmp/main.log")
# ctest failing without naming a failed test (an error of its own) fails the run.
status=0
if [ "$code" -ne 0 ] && [ "$failed" -eq 0 ]; then
  echo "ctest exited with $code without naming a failed test"
  status=1
fi
# Only a plain non-zero exit qualifies: a timeout or a signal is a failure of its own.
mapfile -t rerun < <(grep -Fxf <(summary "$tmp/main.log" | awk -F'\t' 'NR > 1 && $1 == "Failed" { print $2 }') \
  <(crashed_at_exit_only "$tmp/main.xml") || true)

if [ "${#rerun[@]}" -gt 0 ]; then
  echo
  echo "Rerunning once, as only the leak checker crashed at exit after the test passed: ${rerun[*]}"
  regex="^($(printf '%s\n' "${rerun[@]}" | sed 's/[][\.*^$+?(){}|]/\\&/g' | paste -sd '|'))\$"
  run_ctest rerun "$@" -R "$regex"
  read -r _ rerunPassed _ rerunSkipped < <(summary "$tmp/rerun.log")
  passed=$((passed + rerunPassed))
  skipped=$((skipped + rerunSkipped))
  failed=$((failed - rerunPassed - rerunSkipped))
fi

[ "$failed" -eq 0 ] || status=1
echo "tests: $passed passed, $failed failed, $skipped skipped"
exit "$status"
