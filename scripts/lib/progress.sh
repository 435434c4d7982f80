# Progress for long steps of the set-up and build scripts: a step that runs
# quietly gets a line at least every ten seconds, so a person can tell it is
# still working (on standard error, which callers leave on the terminal).
#   steady LABEL COMMAND…   runs COMMAND (its output as it is), printing
#                           "LABEL… Ns" every ten seconds while it runs
steady() {
  local label=$1; shift
  local started=$SECONDS ticker status=0
  (
    # Its sleep ends with it: a sleep left behind would hold the caller's
    # output open for up to ten seconds more.
    trap 'kill "$nap" 2>/dev/null; exit 0' TERM
    while :; do
      sleep 10 & nap=$!
      wait "$nap"
      echo "$label… $((SECONDS - started)) s" >&2
    done
  ) &
  ticker=$!
  "$@" || status=$?
  kill "$ticker" 2>/dev/null; wait "$ticker" 2>/dev/null || true
  return $status
}
