# An ordinary account for tests that must run as a person does rather than
# as root: its own home, its own group, no password, no sudo. Sourced by
# scripts/suites; every function here needs root.

ORDINARY_ACCOUNT=pellora-person

# Makes the account unless it is there.
ensure_ordinary_account() {
  id -u "$ORDINARY_ACCOUNT" >/dev/null 2>&1 && return 0
  useradd --create-home --user-group --shell /bin/bash "$ORDINARY_ACCOUNT"
}

# Runs a command as the account, in an environment of its own (HOME, PATH,
# USER, SHELL as a login gives them) with the NAME=VALUE pairs given before
# `--` added.
as_ordinary_account() {
  local extra=()
  while [[ $# -gt 0 && $1 != -- ]]; do extra+=("$1"); shift; done
  shift
  # A run of all the suites marks every process it starts (scripts/test).
  [[ -n ${TESTS_RUN_MARK:-} ]] && extra+=("TESTS_RUN_MARK=$TESTS_RUN_MARK")
  setpriv --reuid="$ORDINARY_ACCOUNT" --regid="$ORDINARY_ACCOUNT" --init-groups --reset-env \
    env "${extra[@]}" "$@"
}

# Lets the account reach the given paths: where a folder above one can't be
# passed (a checkout under /root), the account alone is allowed to pass it,
# without reading or writing anything there. Fails when a path still can't
# be read.
let_ordinary_account_reach() {
  local path dir
  for path in "$@"; do
    as_ordinary_account -- test -r "$path" && continue
    dir=$(dirname "$path")
    while [[ $dir != / ]]; do
      if ! as_ordinary_account -- test -x "$dir"; then
        setfacl -m "u:$ORDINARY_ACCOUNT:x" "$dir" || return 1
        echo "let $ORDINARY_ACCOUNT pass through $dir"
      fi
      dir=$(dirname "$dir")
    done
    as_ordinary_account -- test -r "$path" || { echo "$ORDINARY_ACCOUNT can't read $path"; return 1; }
  done
}
