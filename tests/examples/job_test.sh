#!/usr/bin/env bash
# The example's whole job: its decoded pictures are the ffmpeg reference of the input, and the
# stream it writes decodes with ffmpeg to exactly the pictures the converter handed the encoder.
# usage: job_test.sh <vxr_example> <tests/data/h264> <work dir>
set -euo pipefail
example="$1"
data="$2"
work="$3"
if ! command -v ffmpeg > /dev/null; then
  echo "ffmpeg is not installed: skipped"
  exit 77
fi
mkdir -p "$work"
cd "$work"

hashes() { grep -v '^#' "$1" | awk -F', ' '{print $6}'; }

status=0
# clip, output size ("" for the default), pictures
while read -r clip size pictures; do
  [ "$size" = "-" ] && size=""
  rm -f out.264 encoder.md5 stdout.txt
  "$example" "$data/$clip.264" $size -o out.264 --encoder-input-md5 encoder.md5 > stdout.txt
  grep '^0, ' stdout.txt > decoded.md5 || true
  if ! diff <(hashes decoded.md5) <(hashes "$data/$clip.framemd5") > /dev/null; then
    echo "$clip: decoded pictures differ from the reference"; status=1
  fi
  ffmpeg -v error -i out.264 -autoscale 0 -f framemd5 - > written.md5
  if [ "$(hashes encoder.md5 | wc -l)" -ne "$pictures" ]; then
    echo "$clip: $(hashes encoder.md5 | wc -l) pictures handed to the encoder, not $pictures"; status=1
  fi
  if ! diff <(hashes written.md5) <(hashes encoder.md5); then
    echo "$clip $size: the written stream does not decode to the encoder's input"; status=1
  fi
  want="${size:-96x72}"
  if ! grep -q "^#dimensions 0: $want\$" written.md5; then
    echo "$clip: written stream is not $want"; status=1
  fi
  for stage in decode convert encode; do
    if ! grep -Eq "^$stage +$pictures pictures, +[0-9.]+ ms per picture\$" stdout.txt; then
      echo "$clip: no summary of $pictures pictures for $stage"; status=1
    fi
  done
done <<'CASES'
bpyramid - 9
cavlc_baseline 48x32 4
crop1080 640x360 2
CASES
exit $status
