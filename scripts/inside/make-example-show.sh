#!/usr/bin/env bash
# Generates a small example show with ffmpeg: a 5 s test picture with tone, a still image and a
# sound; prints the project path. The project is what the show program itself would write after
# importing the three files: cue defaults copied into every cue, media paths relative to the
# project folder, the still with its one video track.
set -euo pipefail
dir=${1:-build/example-show}
mkdir -p "$dir/Media"
[ -f "$dir/Media/testcard.mp4" ] || ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=1280x720:rate=25:duration=5 \
  -f lavfi -i sine=frequency=440:duration=5:sample_rate=48000 -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest "$dir/Media/testcard.mp4"
[ -f "$dir/Media/still.png" ] || ffmpeg -loglevel error -y -f lavfi -i smptebars=size=1280x720 -frames:v 1 "$dir/Media/still.png"
[ -f "$dir/Media/tone.wav" ] || ffmpeg -loglevel error -y -f lavfi -i sine=frequency=660:duration=3:sample_rate=48000 -ac 2 "$dir/Media/tone.wav"

# Media length in whole milliseconds, as the duration probe would record it.
duration_ms() { ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "$1" | awk '{ printf "%d", $1 * 1000 + 0.5 }'; }

defaults='"imageDurationMs": 10000, "gainDb": 0, "endAction": "Stop", "audioDevice": "", "outputId": "",
            "audioMode": "Stereo", "leftChannel": 1, "rightChannel": 2, "preWaitMs": 0, "postWaitMs": 0,
            "loopInfinite": true, "loopPlayCount": 1, "loopCrossfadeEnabled": false, "loopCrossfadeMs": 1000,
            "loopEndAction": "Stop", "videoEndAction": "Empty"'
cat > "$dir/Example.lumorin" <<JSON
{
    "schemaVersion": 1,
    "name": "Example show",
    "outputs": [],
    "dmxPresets": [],
    "defaults": { $defaults },
    "cues": [
        { $defaults,
          "id": "8f0d3c1e-4a57-4a9e-9a4e-0d6f1c2b7a10", "name": "testcard.mp4", "mediaPath": "Media/testcard.mp4",
          "inMs": 0, "outMs": 0, "markers": [], "durationMs": $(duration_ms "$dir/Media/testcard.mp4") },
        { $defaults,
          "id": "2b9c6f4d-1e3a-4c8b-8d2f-5a7e9b1c3d42", "name": "still.png", "mediaPath": "Media/still.png",
          "inMs": 0, "outMs": 0, "markers": [], "durationMs": 10000,
          "mediaTracks": [ { "id": "{5d1e7a3c-2b4f-4e8a-9c6d-7f0a1b2c3d4e}", "kind": "video",
                             "mediaPath": "Media/still.png", "imageDurationMs": 10000, "settings": {} } ] },
        { $defaults,
          "id": "c4e1a7b2-9d3f-4e6a-b5c8-1f2d3e4a5b6c", "name": "tone.wav", "mediaPath": "Media/tone.wav",
          "inMs": 0, "outMs": 0, "markers": [], "durationMs": $(duration_ms "$dir/Media/tone.wav") }
    ]
}
JSON
echo "$dir/Example.lumorin"
