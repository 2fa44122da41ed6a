#!/usr/bin/env bash
# Generates a small example show with ffmpeg: a 5 s test picture with tone, a still image and a
# sound; prints the project path.
set -euo pipefail
dir=${1:-build/example-show}
mkdir -p "$dir/Media"
[ -f "$dir/Media/testcard.mp4" ] || ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=1280x720:rate=25:duration=5 \
  -f lavfi -i sine=frequency=440:duration=5:sample_rate=48000 -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest "$dir/Media/testcard.mp4"
[ -f "$dir/Media/still.png" ] || ffmpeg -loglevel error -y -f lavfi -i smptebars=size=1280x720 -frames:v 1 "$dir/Media/still.png"
[ -f "$dir/Media/tone.wav" ] || ffmpeg -loglevel error -y -f lavfi -i sine=frequency=660:duration=3:sample_rate=48000 -ac 2 "$dir/Media/tone.wav"
cat > "$dir/Example.lumorin" <<'JSON'
{
    "schemaVersion": 1,
    "name": "Example show",
    "outputs": [],
    "dmxPresets": [],
    "dmxDefaults": {},
    "dmxIO": {},
    "midiInput": {},
    "midiOutput": {},
    "defaults": {},
    "cues": [
        { "id": "8f0d3c1e-4a57-4a9e-9a4e-0d6f1c2b7a10", "name": "Test card", "mediaPath": "Media/testcard.mp4", "endAction": "Stop" },
        { "id": "2b9c6f4d-1e3a-4c8b-8d2f-5a7e9b1c3d42", "name": "Still", "mediaPath": "Media/still.png", "endAction": "Stop" },
        { "id": "c4e1a7b2-9d3f-4e6a-b5c8-1f2d3e4a5b6c", "name": "Tone", "mediaPath": "Media/tone.wav", "endAction": "Stop" }
    ]
}
JSON
echo "$dir/Example.lumorin"
