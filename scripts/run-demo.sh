#!/usr/bin/env bash
# Runs the demo shop against a fresh local recording server and writes a static replay.
#   bash scripts/run-demo.sh BUILD_DIR
set -euo pipefail

BUILD=${1:-build}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
SERVER="$BUILD/server/vistrel-server"
DEMO="$BUILD/examples/demo/vistrel-demo"
# VISTREL_DEMO_OUTPUT moves the outputs elsewhere (tests use a temporary directory).
OUT="${VISTREL_DEMO_OUTPUT:-$ROOT/demo-output}"
case "$OUT" in /*) ;; *) OUT="$PWD/$OUT" ;; esac
DATA="$OUT/server-data"
REPLAY="$OUT/replay"

for bin in "$SERVER" "$DEMO"; do
  [ -x "$bin" ] || { echo "run-demo: $bin is missing; build first (make demo)" >&2; exit 1; }
done

# Each run starts from an empty server, so the summary and the replay show this run only.
rm -rf "$DATA" "$REPLAY" "$OUT/app-container"
mkdir -p "$DATA" "$OUT"
LOG="$OUT/server.log"
LINES="$OUT/server.out"

"$SERVER" --data-dir "$DATA" --port 0 --bind 127.0.0.1 --framerate 4 --can-switch-rendering-mode on \
  >"$LINES" 2>"$LOG" &
SERVER_PID=$!
stop_server() {
  if kill -0 "$SERVER_PID" 2>/dev/null; then
    kill -TERM "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
  fi
}
trap stop_server EXIT

# The server prints one line once it listens.
LINE=""
for _ in $(seq 300); do
  # Only a whole line counts: the port may still be on its way.
  if [ "$(wc -l <"$LINES" 2>/dev/null || echo 0)" -ge 1 ]; then LINE=$(head -n 1 "$LINES"); fi
  case "$LINE" in "listening on https://"*) break ;; esac
  kill -0 "$SERVER_PID" 2>/dev/null || break
  sleep 0.1
done
case "$LINE" in "listening on https://"*) ;; *)
  echo "run-demo: the server did not start; its log:" >&2
  cat "$LOG" >&2
  exit 1 ;;
esac
URL=${LINE#listening on }
HOSTPORT=${URL#https://}
echo "Recording server on $URL (data in ${DATA#"$ROOT"/})"

status=0
VISTREL_MANAGER_HOST_PRODUCTION="$HOSTPORT" VISTREL_CA_BUNDLE="$DATA/ca.pem" \
  "$DEMO" --container "$OUT/app-container" --data-dir "$DATA" || status=$?

stop_server
trap - EXIT

if [ "$status" -ne 0 ]; then
  echo "run-demo: the demo app failed (exit $status); server log: ${LOG#"$ROOT"/}" >&2
  exit "$status"
fi

"$SERVER" --data-dir "$DATA" --export-replay "$REPLAY"
echo
echo "Static replay:  $REPLAY/index.html"
echo "Dashboard:      $URL/dashboard (run: $SERVER --data-dir $DATA --port ${HOSTPORT##*:})"
