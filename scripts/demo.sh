#!/usr/bin/env bash
# The main job on a sample: makes a short video with ffmpeg (test pattern and tone, H.264 with
# B-frames and AAC in MP4), converts it with kavrion-convert and shows what the storage holds.
# usage: scripts/demo.sh [BUILD_DIR]
set -euo pipefail

build="${1:-build}"
sample_dir="$build/sample"
mkdir -p "$sample_dir"
input="$sample_dir/sample.mp4"
output="$sample_dir/sample.kvf"

if [ ! -s "$input" ]; then
  ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=640x360:rate=25:duration=6 \
    -f lavfi -i sine=frequency=440:duration=6 -c:v libx264 -bf 2 -c:a aac -shortest "$input"
fi

echo "== kavrion-convert $input $output"
"$build/bin/kavrion-convert" -y "$input" "$output"
echo
echo "== vorlan-info --verify $output"
"$build/bin/vorlan-info" --verify "$output"
