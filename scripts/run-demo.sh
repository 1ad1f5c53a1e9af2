#!/usr/bin/env bash
# Runs the demo shop against a fresh local recording server and writes a static replay.
#   bash scripts/run-demo.sh BUILD_DIR [--serve]
# --serve keeps the server (and its dashboard) running afterwards, until Ctrl-C.
set -euo pipefail

BUILD=${1:-build}
SERVE=0
[ "${2:-}" = "--serve" ] && SERVE=1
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
# With no login configured the server makes a dashboard token and prints a login link with it, in the
# same write as the listening line. The demo reads the API with it.
LOGIN=$(sed -n 's/^dashboard login: //p' "$LINES" | head -n 1)
TOKEN=${LOGIN##*#token=}
echo "Recording server on $URL (data in ${DATA#"$ROOT"/})"

status=0
VISTREL_MANAGER_HOST_PRODUCTION="$HOSTPORT" VISTREL_CA_BUNDLE="$DATA/ca.pem" VISTREL_DASHBOARD_TOKEN="$TOKEN" \
  "$DEMO" --container "$OUT/app-container" --data-dir "$DATA" || status=$?

if [ "$status" -ne 0 ]; then
  echo "run-demo: the demo app failed (exit $status); server log: ${LOG#"$ROOT"/}" >&2
  exit "$status"
fi

# The export only reads the data directory, so the server may go on meanwhile.
"$SERVER" --data-dir "$DATA" --export-replay "$REPLAY"
echo
echo "Static replay:  $REPLAY/index.html"
if [ "$SERVE" -eq 1 ]; then
  echo "Dashboard:      $URL/dashboard (served until Ctrl-C; the summary's links work now)"
  echo "Log in:         $LOGIN"
  echo "                (the browser must trust $DATA/ca.pem: see README.md, \"Trusting the server's CA\")"
  wait "$SERVER_PID" || true
  exit 0
fi
stop_server
trap - EXIT
echo "Dashboard:      $URL/dashboard is not served now. To look at the summary's links:"
echo "                make demo-serve   (runs the demo again and keeps its server), or"
echo "                $SERVER --data-dir $DATA --port ${HOSTPORT##*:}"
echo "                then open the \"dashboard login:\" link that the server prints (a new token at every start)."
