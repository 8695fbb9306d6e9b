#!/usr/bin/env bash
# The project's two-party call beside the same call between two baresip
# instances, in one sitting: three runs of each, alternately, and the ratio
# of the CPU per client.
#
#  - The project: app_meeting_bench's headless call (two zvappdriver
#    clients on the local servers, 640x480 camera and voice both ways,
#    remote videos decoded and not drawn); per client the share of a core
#    over its 20 s window, as the benchmark reports it.
#  - The peer: two baresip instances on loopback, alice calls bob (who
#    answers by himself); H.264 through x264 (baresip's avcodec module) at
#    640x480, 25 frames/s, 1 Mbit/s from FFmpeg's testsrc2 (a raw file made
#    here with ffmpeg, read by the avformat module, so no decoding of the
#    source is counted), Opus voice from a WAV file (aufile), the null
#    video display (fakevideo) and a player that plays nothing (aubridge
#    with no source on its device: the voice is still received and decoded,
#    nothing pulls it).  Per client the share of a core over 20 s, taken
#    from /proc once both have received the other's video for a while.
#
# Usage, as root (each run gets a network namespace of its own with only
# loopback) from the source folder, with a Release build:
#   bench/app/peer-call.sh build/rel
# Needs: baresip with its modules (Debian: apt-get install baresip),
# ffmpeg, and what the app benchmark needs (Xvfb, dbus, gnome-keyring:
# scripts/desktop-session.sh).
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR}
bench="$build/bench/app/app_meeting_bench"
[ -x "$bench" ] || { echo "peer-call: no $bench (build app_meeting_bench)" >&2; exit 2; }
for tool in baresip ffmpeg unshare python3; do
  command -v "$tool" >/dev/null || { echo "peer-call: $tool is missing" >&2; exit 2; }
done

runs=${PEER_CALL_RUNS:-3}  # alternate runs of each
window=20   # seconds measured
settle=8    # seconds from the dial until the measurement starts
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Sources long enough for the whole call: the settle time, the window and
# a margin (avformat and aufile do not loop without a pause).
length=$((settle + window + 10))
ffmpeg -v error -y -f lavfi -i "testsrc2=size=640x480:rate=25" -t "$length" -pix_fmt yuv420p -c:v rawvideo \
  "$work/testsrc2.nut"
ffmpeg -v error -y -f lavfi -i "sine=frequency=440:sample_rate=48000" -t "$length" -ac 2 -c:a pcm_s16le \
  "$work/voice.wav"

# One baresip configuration folder: the SIP address and the account.
peer_config() {
  local dir=$1 address=$2 user=$3 ports=$4
  mkdir -p "$dir"
  cat >"$dir/config" <<EOF
poll_method epoll
sip_listen $address:5060
rtp_ports $ports
audio_source aufile,$work/voice.wav
audio_player aubridge,nil
audio_alert aubridge,nil
video_source avformat,$work/testsrc2.nut
video_display fakevideo,nil
video_size 640x480
video_bitrate 1000000
video_fps 25.00
avcodec_h264enc libx264
avcodec_h264dec h264
module_path /usr/lib/baresip/modules
module opus.so
module avcodec.so
module avformat.so
module aufile.so
module aubridge.so
module fakevideo.so
module_tmp account.so
module_app menu.so
EOF
  echo "<sip:$user@$address>;regint=0;answermode=auto" >"$dir/accounts"
}
peer_config "$work/alice" 127.0.0.80 alice 20000-20099
peer_config "$work/bob" 127.0.0.81 bob 20100-20199

# Inside the namespace: both peers, the call, then "cpu_alice cpu_bob"
# (shares of a core over the window) on the last line.  baresip finds its
# local address through the default route, so the namespace gets one over
# loopback.
cat >"$work/peer-run.sh" <<EOF
set -eu
ip link set lo up
ip route add default dev lo
ticks() { awk '{print \$14 + \$15}' /proc/\$1/stat; }
baresip -f "$work/bob" -t $((settle + window + 5)) >"$work/bob.log" 2>&1 &
bob=\$!
sleep 1
baresip -f "$work/alice" -t $((settle + window + 4)) -e "/dial sip:bob@127.0.0.81" >"$work/alice.log" 2>&1 &
alice=\$!
sleep $settle
for log in alice bob; do
  grep -q "video: receiving with resolution" "$work/\$log.log" || { echo "no video at \$log" >&2; exit 1; }
done
a0=\$(ticks \$alice); b0=\$(ticks \$bob); t0=\$(date +%s.%N)
sleep $window
a1=\$(ticks \$alice); b1=\$(ticks \$bob); t1=\$(date +%s.%N)
wait || true
hz=\$(getconf CLK_TCK)
echo "\$a0 \$a1 \$b0 \$b1 \$t0 \$t1 \$hz" | awk '{s = \$6 - \$5; printf "%.4f %.4f\n", (\$2 - \$1) / \$7 / s, (\$4 - \$3) / \$7 / s}'
EOF

peer_run() {
  unshare -n -- bash "$work/peer-run.sh" | tail -1
}

project_run() {
  local out="$work/project.json"
  unshare -n -- bash -c 'ip link set lo up; ip route add 224.0.0.0/4 dev lo; exec "$0" "$@"' \
    ./scripts/desktop-session.sh "$bench" --benchmark_filter='call_640x480_camera_voice_headless/' \
    --benchmark_format=json --benchmark_out="$out" >"$work/project.log" 2>&1 || true
  python3 - "$out" <<'EOF'
import json, sys
try:
    run = json.load(open(sys.argv[1]))["benchmarks"][0]
    print("%.4f %.4f" % (run["alice_cpu"], run["bob_cpu"]))
except Exception as e:
    sys.exit("peer-call: the project's run gave no figures (%s)" % e)
EOF
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-4s %-10s %-8s %-8s\n' run client alice bob
project_sum=0
peer_sum=0
for run in $(seq 1 "$runs"); do
  read -r pa pb < <(project_run)
  printf '%-4s %-10s %-8s %-8s\n' "$run" project "$pa" "$pb"
  read -r ra rb < <(peer_run)
  printf '%-4s %-10s %-8s %-8s\n' "$run" baresip "$ra" "$rb"
  project_sum=$(awk -v s="$project_sum" -v a="$pa" -v b="$pb" 'BEGIN{print s + a + b}')
  peer_sum=$(awk -v s="$peer_sum" -v a="$ra" -v b="$rb" 'BEGIN{print s + a + b}')
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
awk -v p="$project_sum" -v q="$peer_sum" -v n="$runs" 'BEGIN{
  printf "mean CPU per client: project %.4f, baresip %.4f (share of a core)\n", p / (2 * n), q / (2 * n);
  if (q > 0) printf "ratio project / baresip: %.2f\n", p / q;
}'
