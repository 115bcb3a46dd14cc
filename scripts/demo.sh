#!/usr/bin/env bash
# The main job: the waiting-car board against a local stand-in server.
#
# Builds what is needed, starts kx-sandbox with the demo site and its queue
# simulator on a loopback address, lays out an installation (Bin, Conf, Log)
# whose Host.cfg and VMSWaitCar.conf point at it, and starts the board full
# screen. Without a display (no DISPLAY / WAYLAND_DISPLAY) the board runs
# offscreen for a while, writes a screenshot of every page and keeps the WAV
# file of every announcement; the script then says where they are.
#
# Usage: scripts/demo.sh [--seconds N] [--out DIR] [--listen 127.0.0.N] [--build DIR]
#   --seconds N   run time (default: 60 without a display, until closed with one)
#   --out DIR     output folder (default: out/demo)
#   --listen A    loopback address of the servers (default: 127.0.0.7)
#   --build DIR   build folder (default: build-demo)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

RUN_SECONDS=""
OUT=out/demo
LISTEN=127.0.0.7
BUILD=build-demo
while (($#)); do
  case "$1" in
    --seconds) RUN_SECONDS=$2; shift 2 ;;
    --out) OUT=$2; shift 2 ;;
    --listen) LISTEN=$2; shift 2 ;;
    --build) BUILD=$2; shift 2 ;;
    -h|--help) sed -n '2,18p' "$0"; exit 0 ;;
    *) echo "demo: unknown option $1 (see --help)" >&2; exit 4 ;;
  esac
done
case "$LISTEN" in
  127.*) ;;
  *) echo "demo: --listen must be a loopback address (127.x.y.z)" >&2; exit 4 ;;
esac

HEADLESS=0
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  HEADLESS=1
  RUN_SECONDS=${RUN_SECONDS:-60}
fi

echo "demo: checking packages" >&2
bash scripts/setup.sh

echo "demo: building (folder $BUILD)" >&2
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKX_BUILD_TESTS=OFF -DKX_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j"$(nproc)"

mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
INSTALL="$OUT/install"
SHOTS="$OUT/screenshots"
rm -rf "$INSTALL" "$SHOTS"
cmake --install "$BUILD" --prefix "$INSTALL" >/dev/null
mkdir -p "$INSTALL/Log" "$SHOTS"
SPEECH="$INSTALL/Log/Speech"

# The installation talks to the sandbox; the board shows the demo site's main
# training place.
cat >"$INSTALL/Conf/Host.cfg" <<CFG
[Host]
IP=$LISTEN
IP1=
CFG
if ((HEADLESS)); then
  SIZE="W=1280
H=720"
  OUTPUT=wav
else
  SIZE="W=0
H=0"
  OUTPUT=device
fi
cat >"$INSTALL/Conf/VMSWaitCar.conf" <<CONF
[ClientInfo]
Danwei=1001
TN=科目二
PN=科目二训练一场
PI=101
T=0
$SIZE
L=10
S=0
C=
TC=
ONLYGO=0
NoSign=1
NoWait=0
WTimes=5

[Speech]
Output=$OUTPUT
Folder=$SPEECH
CONF

SANDBOX_LOG="$OUT/kx-sandbox.log"
"$INSTALL/Bin/kx-sandbox" --listen "$LISTEN" --seed demo --simulate >"$SANDBOX_LOG" 2>&1 &
SANDBOX_PID=$!
cleanup() { kill "$SANDBOX_PID" 2>/dev/null || true; wait "$SANDBOX_PID" 2>/dev/null || true; }
trap cleanup EXIT
# The servers are up when the dispatch port answers.
for _ in $(seq 50); do
  if (exec 3<>"/dev/tcp/$LISTEN/4002") 2>/dev/null; then break; fi
  if ! kill -0 "$SANDBOX_PID" 2>/dev/null; then
    echo "demo: kx-sandbox did not start:" >&2; cat "$SANDBOX_LOG" >&2; exit 1
  fi
  sleep 0.1
done
echo "demo: kx-sandbox serves the demo site on $LISTEN (dispatch 4002, application 4001, admin 4080)" >&2

ARGS=(--screenshots "$SHOTS")
[[ -n "$RUN_SECONDS" ]] && ARGS+=(--quit-after "$RUN_SECONDS")
if ((HEADLESS)); then
  export QT_QPA_PLATFORM=offscreen
  echo "demo: no display; the board runs offscreen for $RUN_SECONDS s" >&2
else
  echo "demo: the board starts full screen; leave it with Esc" >&2
fi
if [[ -z "${XDG_RUNTIME_DIR:-}" ]]; then
  export XDG_RUNTIME_DIR="$OUT/runtime"
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
fi
"$INSTALL/Bin/VMSWaitCar" "${ARGS[@]}" >"$OUT/VMSWaitCar.out" 2>&1 || true

# What the board did.
shots=$(find "$SHOTS" -name '*.png' | wc -l)
wavs=$(find "$SPEECH" -name '*.wav' 2>/dev/null | wc -l)
reported=""
if command -v python3 >/dev/null; then
  reported=$(python3 - "$LISTEN" <<'PY' 2>/dev/null || true
import json, sys, urllib.request
url = "http://%s:4080/calls?method=CarManageIntf_ChangeStuStatus" % sys.argv[1]
print(len(json.load(urllib.request.urlopen(url, timeout=5))["calls"]))
PY
)
fi
echo
echo "Installation:      $INSTALL"
echo "Screenshots ($shots): $SHOTS"
echo "Spoken WAV files ($wavs): $SPEECH"
echo "Debug log:         $INSTALL/Log"
[[ -n "$reported" ]] && echo "Announced students reported to the server: $reported"
echo "Server log:        $SANDBOX_LOG"
