# Runs ctest on build/ with the given arguments and prints its verdict as the
# suite's summary line ("summary: N passed, M failed").
# A test's limit is wide: ctest ends a test that passes it by stopping it
# and walking /proc once per process of its tree, which never finishes
# below a run whose processes fork as fast as they can on a busy machine.
run_ctest() {
  local out status
  out=$(ctest --test-dir "${PELLORA_BUILD_DIR:-build}" --output-on-failure -j"$(nproc)" --timeout 900 "$@" 2>&1)
  status=$?
  printf '%s\n' "$out"
  local line
  line=$(printf '%s\n' "$out" | grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' | tail -n 1)
  if [[ -n $line ]]; then
    local failedn total
    failedn=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
    total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
    echo "summary: $((total - failedn)) passed, $failedn failed"
  else
    echo "summary: no tests ran"
  fi
  return $status
}
