#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the folder that the ingest benchmark indexes: camera-sized photos and short videos,
# generated here with Debian's tools (nothing is downloaded).
#
#   make_ingest_corpus.sh OUT_DIR [PHOTOS [VIDEOS]]
#   make_ingest_corpus.sh --small OUT_DIR COUNT
#
#   OUT_DIR/<year>/IMG_<n>.jpg  PHOTOS (default 500) JPEGs of 4000 x 3000, quality 90, 2 to 4 MB
#                               each, spread over five year folders. They are copies of six
#                               distinct noisy pictures (plasma, gradients), each copy given its
#                               own EXIF (date taken, make, model, lens, exposure; a GPS position
#                               on every third; orientation 6 on every eighth), so every file has
#                               its own content hash and a realistic EXIF block.
#   OUT_DIR/video/VID_<n>.mp4   VIDEOS (default 10) H.264 clips of 1920 x 1080 at 30 frames/s,
#                               3 to 8 s long, with an AAC sine tone and a creation time.
#
# With --small:
#   OUT_DIR/<nnn>/SMALL_<n>.jpg COUNT JPEGs of 640 x 480, quality 85, about 60 kB each, 500 to a
#                               folder. They are copies of eight distinct noisy pictures, each with
#                               a camera's EXIF (orientation 6 on two of them), every copy given a
#                               comment segment of its own so that it has its own content hash.
#
# The work runs in parallel over the machine's cores; its time is not part of any figure.
set -euo pipefail

small=0
if [ "${1:-}" = --small ]; then
  small=1
  shift
fi
if [ $# -lt 1 ] || { [ "$small" = 1 ] && [ $# -ne 2 ]; }; then
  echo "usage: $0 OUT_DIR [PHOTOS [VIDEOS]]" >&2
  echo "       $0 --small OUT_DIR COUNT" >&2
  exit 2
fi
out=$1
photos=${2:-500}
videos=${3:-10}

# The plain `convert` on PATH may be a stand-in: use ImageMagick's own.
CONVERT=/usr/bin/convert
for tool in "$CONVERT" exiftool ffmpeg python3; do
  if [ ! -x "$tool" ] && ! command -v "$tool" >/dev/null 2>&1; then
    echo "missing tool: $tool" >&2
    exit 3
  fi
done

mkdir -p "$out"
work=$(mktemp -d "$out/.sources.XXXXXX")
trap 'rm -rf "$work"' EXIT

# ---- small photos: a few sources, then copies that differ in a comment segment only

if [ "$small" = 1 ]; then
  small_sources=8
  pids=()
  for ((s = 0; s < small_sources; s++)); do
    {
      "$CONVERT" -size 640x480 -seed $((20 + s)) "plasma:" -attenuate 0.2 +noise Gaussian -quality 85 \
        "$work/small_$s.jpg"
      orientation=1
      if ((s % 4 == 3)); then orientation=6; fi
      exiftool -q -q -overwrite_original -DateTimeOriginal="2021:0$((1 + s)):1$s 09:30:00" -Make=Canon \
        -Model="Canon EOS R$s" -ISO=$((100 * (s + 1))) -ExposureTime=1/250 -FNumber=2.8 \
        -Orientation#=$orientation "$work/small_$s.jpg"
    } &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid"; done
  # The comment goes right before the scan's start marker, after every table, so the picture
  # and its EXIF block read exactly as in the source.
  python3 - "$work" "$out" "$photos" "$small_sources" <<'PY'
import os
import sys

work, out, count, sources = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])


def split_before_scan(jpeg):
    at = 2
    while jpeg[at] == 0xFF and jpeg[at + 1] != 0xDA:
        at += 2 + int.from_bytes(jpeg[at + 2:at + 4], "big")
    return jpeg[:at], jpeg[at:]


parts = [split_before_scan(open(os.path.join(work, f"small_{s}.jpg"), "rb").read()) for s in range(sources)]
for n in range(count):
    folder = os.path.join(out, f"{n // 500:03d}")
    os.makedirs(folder, exist_ok=True)
    head, scan = parts[n % sources]
    text = f"copy {n}".encode()
    comment = b"\xff\xfe" + (len(text) + 2).to_bytes(2, "big") + text
    with open(os.path.join(folder, f"SMALL_{n:06d}.jpg"), "wb") as file:
        file.write(head + comment + scan)
PY
  exit 0
fi

# ---- the distinct pictures, made at the same time

source_count=6
make_source() {
  local picture
  case $1 in
    0) picture=(-seed 11 plasma:fractal -blur 0x3 -attenuate 0.15) ;;
    1) picture=(gradient:skyblue-darkgreen -attenuate 0.25) ;;
    2) picture=(-seed 12 plasma:orange-navy -attenuate 0.2) ;;
    3) picture=(radial-gradient:white-firebrick -attenuate 0.3) ;;
    4) picture=(-seed 13 plasma:khaki-forestgreen -attenuate 0.2) ;;
    *) picture=(gradient:gold-slategray -attenuate 0.25) ;;
  esac
  "$CONVERT" -size 4000x3000 "${picture[@]}" +noise Gaussian -quality 90 "$work/source_$1.jpg"
}

# Waits for every listed background job and fails when one of them failed.
wait_all() {
  local pid status=0
  for pid in "$@"; do wait "$pid" || status=$?; done
  return "$status"
}

pids=()
for ((s = 0; s < source_count; s++)); do
  make_source "$s" &
  pids+=($!)
done
wait_all "${pids[@]}"

# ---- the photos: copies with their own EXIF, one exiftool process per year folder

years=(2019 2020 2021 2022 2023)
makes=("Apple|iPhone 13 Pro|iPhone 13 Pro back triple camera 5.7mm f/1.5"
       "Canon|Canon EOS R6|RF24-105mm F4 L IS USM"
       "SONY|ILCE-7M3|FE 35mm F1.8"
       "Google|Pixel 7|Pixel 7 back camera 6.81mm f/1.85")
for year in "${years[@]}"; do
  mkdir -p "$out/$year"
  : >"$work/exif_$year.args"
done

for ((i = 0; i < photos; i++)); do
  year=${years[$((i % ${#years[@]}))]}
  name=$(printf 'IMG_%05d.jpg' "$i")
  file="$out/$year/$name"
  cp "$work/source_$((i % source_count)).jpg" "$file"
  IFS='|' read -r make model lens <<<"${makes[$((i % ${#makes[@]}))]}"
  month=$((1 + i % 12))
  day=$((1 + i % 28))
  minute=$((i / 60 % 60))
  second=$((i % 60))
  {
    printf -- '-q\n-q\n-overwrite_original\n'
    printf -- '-DateTimeOriginal=%s:%02d:%02d 10:%02d:%02d\n' "$year" "$month" "$day" "$minute" "$second"
    printf -- '-CreateDate=%s:%02d:%02d 10:%02d:%02d\n' "$year" "$month" "$day" "$minute" "$second"
    printf -- '-Make=%s\n-Model=%s\n-LensModel=%s\n' "$make" "$model" "$lens"
    printf -- '-ISO=%d\n-ExposureTime=1/%d\n-FNumber=%s\n-FocalLength=%s\n' \
      $((50 + i % 750)) $((60 + i % 940)) "1.8" "5.7"
    # Numeric tag values need the '#' suffix, or exiftool reads them as printed names.
    printf -- '-ImageWidth#=4000\n-ImageHeight#=3000\n'
    if ((i % 8 == 0)); then
      printf -- '-Orientation#=6\n'
    else
      printf -- '-Orientation#=1\n'
    fi
    if ((i % 3 == 0)); then
      printf -- '-GPSLatitude=%s\n-GPSLatitudeRef=N\n-GPSLongitude=%s\n-GPSLongitudeRef=W\n' \
        "37.$((1000 + i))" "122.$((2000 + i))"
      printf -- '-GPSAltitude=%d\n-GPSAltitudeRef#=0\n' $((10 + i % 90))
    fi
    printf -- '%s\n-execute\n' "$file"
  } >>"$work/exif_$year.args"
done

pids=()
for year in "${years[@]}"; do
  exiftool -@ "$work/exif_$year.args" >/dev/null &
  pids+=($!)
done
wait_all "${pids[@]}"

# ---- the videos

mkdir -p "$out/video"
make_video() {
  local n=$1 seconds=$((3 + $1 % 6))
  ffmpeg -nostdin -hide_banner -loglevel error -y \
    -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=$seconds" \
    -f lavfi -i "sine=frequency=$((300 + 40 * n)):duration=$seconds" \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -b:a 128k -shortest \
    -metadata creation_time="2022-0$((1 + n % 9))-1$((n % 10))T12:00:00Z" \
    "$out/video/$(printf 'VID_%03d.mp4' "$n")"
}
pids=()
for ((v = 0; v < videos; v++)); do
  make_video "$v" &
  pids+=($!)
done
wait_all "${pids[@]}"
