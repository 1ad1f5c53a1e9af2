#!/usr/bin/env bash
# The session list with 10,000 stored sessions, on SQLite and on PostgreSQL (a throw-away cluster on
# loopback), side by side: bench/SessionList_bench once per index.
#   bench/session-list.sh [BUILD_DIR] [SESSIONS]
set -euo pipefail
BUILD=${1:-build}
export VT_BENCH_SESSIONS=${2:-10000}
BENCH=$BUILD/bench/SessionList_bench
[ -x "$BENCH" ] || { echo "build SessionList_bench first (cmake --build $BUILD --target SessionList_bench)" >&2; exit 1; }
ARGS=(--benchmark_counters_tabular=true)

echo "== SQLite"
"$BENCH" "${ARGS[@]}"

PGBIN=${VT_POSTGRES_BIN:-$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)}
if [ -z "$PGBIN" ] || [ ! -x "$PGBIN/initdb" ]; then
  echo "PostgreSQL is not installed: its run is skipped (install postgresql)"
  exit 0
fi
WORK=$(mktemp -d /tmp/vt-session-list-XXXXXX)
AS=""
cleanup() {
  $AS "$PGBIN/pg_ctl" -D "$WORK/pg/data" -m immediate stop >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT
mkdir -p "$WORK/pg"
if [ "$(id -u)" -eq 0 ]; then AS="runuser -u nobody --"; chmod 711 "$WORK"; chown nobody "$WORK/pg"; fi
PGPORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
$AS "$PGBIN/initdb" -D "$WORK/pg/data" -A trust -U vistrel > "$WORK/initdb.log" 2>&1
$AS "$PGBIN/pg_ctl" -D "$WORK/pg/data" -o "-p $PGPORT -k $WORK/pg -c listen_addresses=127.0.0.1" \
  -l "$WORK/pg/server.log" -w -t 30 start > /dev/null
echo "== PostgreSQL"
VT_BENCH_DATABASE="postgresql://vistrel@127.0.0.1:$PGPORT/postgres" "$BENCH" "${ARGS[@]}"
