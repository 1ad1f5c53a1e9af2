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
FIFO=$(mktemp -u "${TMPDIR:-/tmp}/vistrel-demo.XXXXXX")
mkfifo "$FIFO"

"$SERVER" --data-dir "$DATA" --port 0 --bind 127.0.0.1 --framerate 4 --can-switch-rendering-mode on \
  >"$FIFO" 2>"$LOG" &
SERVER_PID=$!
stop_server() {
  if kill -0 "$SERVER_PID" 2>/dev/null; then
    kill -TERM "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
  fi
  rm -f "$FIFO"
}
trap stop_server EXIT

# The server prints one line once it listens.
LINE=""
if ! read -r -t 30 LINE <"$FIFO"; then
  echo "run-demo: the server did not start; its log:" >&2
  cat "$LOG" >&2
  exit 1
fi
URL=${LINE#listening on }
HOSTPORT=${URL#https://}
case "$LINE" in "listening on https://"*) ;; *)
  echo "run-demo: unexpected server line: $LINE" >&2; exit 1 ;;
esac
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
