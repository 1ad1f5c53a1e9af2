#!/usr/bin/env bash
# Uploads per second and latency of the reference server, side by side in one run:
# one server on SQLite, one on PostgreSQL, three on one PostgreSQL index (a throw-away cluster).
#   bench/server-load.sh [BUILD_DIR] [CLIENTS] [SEGMENTS] [SEGMENT_BYTES]
# Everything listens on loopback; the run is bounded by the segment count and 120 s per setup.
set -euo pipefail
BUILD=${1:-build}
CLIENTS=${2:-32}
SEGMENTS=${3:-20}
BYTES=${4:-204800}
SERVER=$BUILD/server/vistrel-server
LOAD=$BUILD/server/vistrel-load
[ -x "$SERVER" ] && [ -x "$LOAD" ] || { echo "build vistrel-server and vistrel-load first" >&2; exit 1; }

PGBIN=${VT_POSTGRES_BIN:-$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)}
WORK=$(mktemp -d /tmp/vt-server-load-XXXXXX)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ -n "${PGDATA:-}" ]; then $AS "$PGBIN/pg_ctl" -D "$PGDATA" -m immediate stop >/dev/null 2>&1 || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# Starts a server; prints its port.
start_server() {  # DATA_DIR LOG [extra args]
  local dir=$1 log=$2; shift 2
  local out="$log.out"
  echo '{"connections": {"perClient": 10000}}' > "$WORK/server.json"
  "$SERVER" --data-dir "$dir" --port 0 --config "$WORK/server.json" "$@" > "$out" 2>> "$log" &
  PIDS+=($!)
  for _ in $(seq 1 100); do
    if grep -q "listening on" "$out" 2>/dev/null; then sed 's/.*://' "$out"; return; fi
    sleep 0.1
  done
  echo "server did not start: $(tail -5 "$log")" >&2; exit 1
}

run_load() {  # NAME DATA_DIR PORT...
  local name=$1 dir=$2; shift 2
  local targets=()
  for p in "$@"; do targets+=(--server "127.0.0.1:$p"); done
  "$LOAD" --ca "$dir/ca.pem" --clients "$CLIENTS" --segments "$SEGMENTS" --segment-bytes "$BYTES" \
    --events 1 --seconds 120 --json "${targets[@]}" > "$WORK/$name.json"
  python3 - "$name" "$WORK/$name.json" <<'EOF'
import json, sys
name, path = sys.argv[1], sys.argv[2]
r = json.load(open(path))
u = r["requests"].get("upload", {})
print(f"{name:<22} {u.get('perSecond', 0):9.1f} {u.get('p50ms', 0):9.1f} {u.get('p99ms', 0):9.1f} {u.get('errors', 0):7d}")
EOF
}

echo "clients $CLIENTS, $SEGMENTS segments each of $BYTES bytes (plus a check per session, an init and an analytics post per segment)"
printf "%-22s %9s %9s %9s %7s\n" setup "uploads/s" "p50 ms" "p99 ms" errors

P=$(start_server "$WORK/sqlite" "$WORK/sqlite.log")
run_load "1 server, SQLite" "$WORK/sqlite" "$P"

if [ -z "$PGBIN" ] || [ ! -x "$PGBIN/initdb" ]; then
  echo "PostgreSQL is not installed: the PostgreSQL setups are skipped (install postgresql)"
  exit 0
fi
AS=""
mkdir -p "$WORK/pg"
if [ "$(id -u)" -eq 0 ]; then AS="runuser -u nobody --"; chmod 711 "$WORK"; chown nobody "$WORK/pg"; fi
PGDATA=$WORK/pg/data
PGPORT=$(free_port)
$AS "$PGBIN/initdb" -D "$PGDATA" -A trust -U vistrel > "$WORK/initdb.log" 2>&1
# Durable like the SQLite index (fsync on); enough connections for three servers' pools.
$AS "$PGBIN/pg_ctl" -D "$PGDATA" -o "-p $PGPORT -k $WORK/pg -c listen_addresses=127.0.0.1 -c max_connections=100" \
  -l "$WORK/pg/server.log" -w -t 30 start > /dev/null
URL="postgresql://vistrel@127.0.0.1:$PGPORT/postgres"
$AS "$PGBIN/createdb" -h 127.0.0.1 -p "$PGPORT" -U vistrel one
$AS "$PGBIN/createdb" -h 127.0.0.1 -p "$PGPORT" -U vistrel three

P=$(start_server "$WORK/pg1" "$WORK/pg1.log" --database "postgresql://vistrel@127.0.0.1:$PGPORT/one")
run_load "1 server, PostgreSQL" "$WORK/pg1" "$P"

P1=$(start_server "$WORK/pg3" "$WORK/pg3a.log" --database "postgresql://vistrel@127.0.0.1:$PGPORT/three")
P2=$(start_server "$WORK/pg3" "$WORK/pg3b.log" --database "postgresql://vistrel@127.0.0.1:$PGPORT/three")
P3=$(start_server "$WORK/pg3" "$WORK/pg3c.log" --database "postgresql://vistrel@127.0.0.1:$PGPORT/three")
run_load "3 servers, PostgreSQL" "$WORK/pg3" "$P1" "$P2" "$P3"
