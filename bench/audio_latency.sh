#!/bin/sh
# The click-to-monitor delay of NPulseAudioOut beside a bare pa_stream loop (bench/audio_latency.cpp), on a
# PulseAudio daemon with a null sink started here in a throwaway folder and stopped by PID.
# Usage: bench/audio_latency.sh [ZVTOOL] (the program is found in the same build).
set -eu
TOOL=${1:-build/bench/tests/zvtool/zvtool}
PROGRAM=$(dirname "$(dirname "$(dirname "$TOOL")")")/bench/audio_latency
DIR=$(mktemp -d)
export HOME="$DIR" XDG_RUNTIME_DIR="$DIR" PULSE_SERVER="unix:$DIR/native"
ROOT=""
[ "$(id -u)" = 0 ] && ROOT="--system=no"
pulseaudio -n $ROOT --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disallow-exit \
    -L "module-native-protocol-unix auth-anonymous=1 socket=$DIR/native" \
    -L "module-null-sink sink_name=zvnull" >"$DIR/log" 2>&1 &
PID=$!
trap 'kill $PID 2>/dev/null; wait $PID 2>/dev/null; rm -rf "$DIR"' EXIT
i=0
until pactl info >/dev/null 2>&1; do
    i=$((i + 1))
    [ $i -lt 100 ] || { echo "pulseaudio did not start" >&2; exit 1; }
    sleep 0.05
done
"$PROGRAM"
