#!/usr/bin/env bash
# Makes the speech fixtures.  Needs espeak-ng, sox, speex (speexenc) and
# python3; the tests themselves need only ffmpeg and speex.
set -euo pipefail
cd "$(dirname "$0")"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# Speech: espeak-ng's voice, resampled by sox to the coders' rates, raw
# signed 16-bit little-endian mono.  Lengths are whole coder frames
# (8000 Hz: 240 samples; 16000 Hz: 320).
espeak-ng -s 150 -w "$tmp/speech.wav" "The quick brown fox jumps over the lazy dog. One, two, three, four."
sox "$tmp/speech.wav" -r 8000 -c 1 -b 16 -e signed -L "$tmp/speech_8k.raw"
sox "$tmp/speech.wav" -r 16000 -c 1 -b 16 -e signed -L "$tmp/speech_16k.raw"
python3 - "$tmp" <<'PY'
import sys
tmp = sys.argv[1]
for name, frame, seconds in (("speech_8k", 240, 3.0), ("speech_16k", 320, 3.0)):
    data = open(f"{tmp}/{name}.raw", "rb").read()
    rate = 8000 if name.endswith("8k") else 16000
    want = int(rate * seconds) // frame * frame * 2
    data = (data + bytes(want))[:want]
    open(f"{name}.s16", "wb").write(data)
PY

# Speex made by speexenc: wideband at 24 kbit/s from the 16000 Hz speech.
speexenc -w --rate 16000 --16bit --le --bitrate 24000 speech_16k.s16 speech_wb_speexenc.spx

# iLBC cannot be encoded on Debian, so the iLBC fixture is made by hand:
# the storage header "#!iLBC30\n" and 20 frames of 50 seeded random bytes;
# libavcodec decodes any such bits, and the test compares our decoder with
# ffmpeg's on them.
python3 - <<'PY'
import random
rng = random.Random(8)
frames = b"".join(bytes(rng.randrange(256) for _ in range(50)) for _ in range(20))
open("ilbc30_random.lbc", "wb").write(b"#!iLBC30\n" + frames)
PY
