# The sum of the counts node's test runner ends its TAP output with (read on
# standard input) for the names `names` matches: "pass", or "fail|cancelled"
# (a case that outlasts its limit is "cancelled", not "failed", in the
# runner's counts: it failed all the same). Nothing when there is none.
tap_count() {
  grep -E "^# ($1) " | awk '{n += $3} END {if (NR) print n}'
}
