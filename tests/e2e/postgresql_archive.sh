#!/usr/bin/env bash
# Runs test programs against a real PostgreSQL server of their own: a throw-away cluster made with initdb in a
# temporary folder, listening on its Unix socket there and on 127.0.0.1 at a free port, removed afterwards
# whatever happens. Its one role logs in with a password (scram-sha-256), which the tests get through PGPASSWORD
# as a user would; the URLs they are given carry none:
#   QUALT1_TEST_POSTGRESQL         postgresql://qualt1@127.0.0.1:PORT/postgres
#   QUALT1_TEST_POSTGRESQL_SOCKET  postgresql://qualt1@/postgres?host=FOLDER&port=PORT
# initdb refuses to run as root, so as root the server runs as the postgres system user (else nobody).
# Missing server programs fail the test: the set-up installs the postgresql package.
# Usage: postgresql_archive.sh PROGRAM...
set -euo pipefail
[[ $# -gt 0 ]] || { echo "usage: $0 PROGRAM..." >&2; exit 2; }

bin=${QUALT1_POSTGRESQL_BIN:-}
if [[ -z "$bin" ]]; then
  for candidate in /usr/lib/postgresql/*/bin; do [[ -x "$candidate/initdb" ]] && bin=$candidate; done
fi
for program in initdb pg_ctl postgres; do
  [[ -n "$bin" && -x "$bin/$program" ]] ||
    { echo "FAIL: PostgreSQL's $program is missing: the set-up installs the postgresql package"; exit 1; }
done

as_server=()
if [[ $(id -u) -eq 0 ]]; then
  user=postgres
  id "$user" >/dev/null 2>&1 || user=nobody
  as_server=(runuser -u "$user" --)
fi

folder=$(mktemp -d "${TMPDIR:-/tmp}/qualt1-postgresql.XXXXXX")
data=$folder/data
cleanup() {
  if [[ -f "$data/postmaster.pid" ]]; then
    "${as_server[@]}" "$bin/pg_ctl" -D "$data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$folder"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
[[ ${#as_server[@]} -eq 0 ]] || chown "$user" "$folder"
chmod 700 "$folder"

password=$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')
(umask 077; printf '%s\n' "$password" > "$folder/password")
[[ ${#as_server[@]} -eq 0 ]] || chown "$user" "$folder/password"
"${as_server[@]}" "$bin/initdb" -D "$data" -U qualt1 --pwfile="$folder/password" --auth=scram-sha-256 \
  -E UTF8 --no-locale >"$folder/initdb.log" 2>&1 || { cat "$folder/initdb.log"; echo "FAIL: initdb"; exit 1; }
rm -f "$folder/password"

# A port nothing listens on; another program may still take it first, so a few are tried.
started=false
for _ in 1 2 3 4 5; do
  port=$((20000 + RANDOM % 40000))
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && continue
  if "${as_server[@]}" "$bin/pg_ctl" -D "$data" -l "$folder/server.log" -w -t 60 \
      -o "-c listen_addresses=127.0.0.1 -c port=$port -c unix_socket_directories=$folder -c fsync=off" \
      start >/dev/null; then
    started=true
    break
  fi
done
$started || { cat "$folder/server.log"; echo "FAIL: the PostgreSQL server did not start"; exit 1; }

# The tests take the server away and bring it back with this: stop (fast shutdown), start, freeze (every server
# process stopped with SIGSTOP: connections stay open and nothing answers, as when a network drops without a reset)
# and thaw.
cat >"$folder/server" <<SCRIPT
#!/usr/bin/env bash
set -euo pipefail
processes() { local main; main=\$(head -1 "$data/postmaster.pid"); echo "\$main"; pgrep -P "\$main" || true; }
case \$1 in
  stop) ${as_server[*]} "$bin/pg_ctl" -D "$data" -m fast -w stop >/dev/null ;;
  start) ${as_server[*]} "$bin/pg_ctl" -D "$data" -l "$folder/server.log" -w -t 60 \\
           -o "-c listen_addresses=127.0.0.1 -c port=$port -c unix_socket_directories=$folder -c fsync=off" \\
           start >/dev/null ;;
  freeze) kill -STOP \$(processes) ;;
  thaw) kill -CONT \$(processes) ;;
  *) echo "usage: server stop|start|freeze|thaw" >&2; exit 2 ;;
esac
SCRIPT
chmod 755 "$folder/server"
export QUALT1_TEST_POSTGRESQL_SERVER=$folder/server
export PGPASSWORD=$password
export QUALT1_TEST_POSTGRESQL="postgresql://qualt1@127.0.0.1:$port/postgres"
export QUALT1_TEST_POSTGRESQL_SOCKET="postgresql://qualt1@/postgres?host=$folder&port=$port"
status=0
failures=()
for program in "$@"; do
  # Each program's output is shown as it comes and kept, so that what failed can be said again at the very end,
  # after the server's log, where a log cut in the middle still shows it.
  if ! "$program" 2>&1 | tee "$folder/output"; then
    status=1
    failures+=("$(basename "$program") failed:"
               "$(grep -E '^\[  FAILED  \]|^FAIL!|Failure$|^Expected|^  Actual|Which is|^[^ ]+:[0-9]+: ' \
                    "$folder/output" | head -n 40)")
  fi
done
# Writers that take their rows in one order wait for each other, but never each for the other.
if grep -q "deadlock detected" "$folder/server.log"; then
  echo "FAIL: the server found a deadlock between writers"
  failures+=("the server found a deadlock between writers")
  status=1
fi
if [[ $status -ne 0 ]]; then
  echo "--- server log (its end)"
  tail -n 60 "$folder/server.log"
  echo "--- what failed"
  for failure in "${failures[@]}"; do printf '%s\n' "$failure"; done
fi
exit $status
