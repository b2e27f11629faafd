#!/usr/bin/env bash
# The example's whole job, checked with ffmpeg.
#   streams:  its decoded pictures hash as ffmpeg decodes the input, and the stream it writes
#             decodes with ffmpeg to exactly the pictures the converter handed the encoder
#             (committed clips and streams made now by scripts/teststreams/job.sh, h264_mmco5.sh
#             and h264_cut.sh; of a cut stream, the leading pictures ffmpeg withholds are set aside);
#   refusals: inputs and outputs it cannot work with exit 1 with one line saying why, and leave
#             no output file;
#   sizes:    the output size is taken exactly as WIDTHxHEIGHT inside the encoder's range.
# usage: job_test.sh <vxr_example> <repository> <work dir> streams|refusals|sizes
set -euo pipefail
example="$1"
root="$2"
work="$3"
part="$4"
data="$root/tests/data/h264"
if ! command -v ffmpeg > /dev/null; then
  echo "ffmpeg is not installed: skipped"
  exit 77
fi
mkdir -p "$work"
cd "$work"

hashes() { grep -v '^#' "$1" | awk -F', ' '{print $6}'; }
status=0
fail() { echo "$*"; status=1; }

streams() {
  bash "$root/scripts/teststreams/job.sh" made slices1080 aud4 smallslices fullrange mono crop joined
  bash "$root/scripts/teststreams/h264_mmco5.sh" made
  bash "$root/scripts/teststreams/h264_cut.sh" made
  # input, output size ("-" for the default 96x72), pictures ffmpeg gives, ffmpeg's pixel format
  # of the input
  while read -r input size pictures format; do
    [ "$size" = "-" ] && size=""
    # A cut stream's leading pictures (NAME.leading of them) come out first; ffmpeg withholds them.
    leading=0
    [ -f "${input%.264}.leading" ] && leading="$(cat "${input%.264}.leading")"
    decoded=$((pictures + leading))
    rm -f out.264 encoder.md5 decoded.md5
    code=0
    "$example" "$input" $size -o out.264 --framemd5 decoded.md5 --encoder-input-md5 encoder.md5 \
      < /dev/null > stdout.txt 2> stderr.txt || code=$?
    if [ "$code" -ne 0 ]; then
      fail "$input: exit $code: $(tail -1 stderr.txt)"
      continue
    fi
    ffmpeg -nostdin -v error -flags unaligned -i "$input" -autoscale 0 -f framemd5 -pix_fmt "$format" \
      -fps_mode passthrough - > reference.md5
    if [ "$(hashes reference.md5 | wc -l)" -ne "$pictures" ]; then
      fail "$input: ffmpeg decodes $(hashes reference.md5 | wc -l) pictures, not $pictures"
    fi
    if [ "$(hashes decoded.md5 | wc -l)" -ne "$decoded" ] ||
      ! diff <(hashes decoded.md5 | tail -n +$((leading + 1))) <(hashes reference.md5) > /dev/null; then
      fail "$input: $(hashes decoded.md5 | wc -l) decoded pictures differ from ffmpeg's"
    fi
    ffmpeg -nostdin -v error -i out.264 -autoscale 0 -f framemd5 - > written.md5
    if ! diff <(hashes written.md5) <(hashes encoder.md5) > /dev/null; then
      fail "$input $size: the written stream does not decode to the encoder's input"
    fi
    if ! grep -q "^#dimensions 0: ${size:-96x72}\$" written.md5; then
      fail "$input: written stream is not ${size:-96x72}"
    fi
    for stage in decode convert encode; do
      if ! grep -Eq "^$stage +$decoded pictures, +[0-9.]+ ms per picture\$" stdout.txt; then
        fail "$input: no summary of $decoded pictures for $stage"
      fi
    done
    if grep -Eq "Error|Assertion" stdout.txt stderr.txt; then
      fail "$input: a run that succeeds prints an error line: $(grep -Eh 'Error|Assertion' stdout.txt stderr.txt | head -1)"
    fi
  done << CASES
$data/bpyramid.264 - 9 yuv420p
$data/cavlc_baseline.264 48x32 4 yuv420p
$data/crop1080.264 640x360 2 yuv420p
made/slices1080.264 - 3 yuv420p
made/aud4.264 320x180 10 yuv420p
made/smallslices.264 - 6 yuv420p
made/fullrange.264 - 4 yuvj420p
made/mono.264 64x48 8 yuvj420p
made/crop.264 - 4 yuv420p
made/joined.264 - 9 yuv420p
made/mmco5_p.264 - 12 yuv420p
made/mmco5_b.264 64x48 11 yuv420p
made/cut_pyramid.264 - 96 yuv420p
made/cut_mbaff.264 128x96 102 yuv420p
CASES
}

refusals() {
  bash "$root/scripts/teststreams/job.sh" made lossless420
  : > empty.264
  mkdir -p folder
  cp "$data/bpyramid.264" own.264
  # input, output, the line that says why ("-" ends the fields)
  while IFS='|' read -r input output why; do
    rm -f out.264 out.264.part*
    set +e
    "$example" "$input" -o "$output" < /dev/null > stdout.txt 2> stderr.txt
    code=$?
    set -e
    if [ "$code" -ne 1 ]; then
      fail "$input -> $output: exit $code, not 1"
    fi
    if [ "$(grep -cxF "$why" stderr.txt)" -ne 1 ]; then
      fail "$input -> $output: no line \"$why\": $(tail -1 stderr.txt)"
    fi
    if ls out.264* > /dev/null 2>&1; then
      fail "$input -> $output: an output file was left behind"
    fi
  done << CASES
$data/high10.264|out.264|the decoder does not support this stream: bit depth 10: only 8-bit pictures are decoded
$data/high422.264|out.264|the decoder does not support this stream: chroma_format_idc 2: only 4:2:0 and 4:0:0 are decoded
made/lossless420.264|out.264|the decoder does not support this stream: qpprime_y_zero_transform_bypass_flag 1: lossless pictures are not decoded
empty.264|out.264|no H.264 picture in empty.264
$root/tests/data/mpeg2/mpeg2_ipb.m2v|out.264|no H.264 picture in $root/tests/data/mpeg2/mpeg2_ipb.m2v
folder|out.264|folder is a directory
$data/bpyramid.264|folder/missing/out.264|cannot write folder/missing/out.264: No such file or directory
$data/bpyramid.264|/dev/full|cannot write /dev/full: No space left on device
own.264|own.264|cannot write own.264: it is the input
CASES
  if ! cmp -s own.264 "$data/bpyramid.264"; then
    fail "the input named as the output was changed"
  fi
  # A failed write of a side file fails the run and takes the output with it.
  set +e
  "$example" "$data/bpyramid.264" -o out.264 --encoder-input-md5 /dev/full < /dev/null > stdout.txt 2> stderr.txt
  code=$?
  set -e
  if [ "$code" -ne 1 ] || ! grep -qxF "cannot write /dev/full: No space left on device" stderr.txt; then
    fail "--encoder-input-md5 /dev/full: exit $code: $(tail -1 stderr.txt)"
  fi
  if ls out.264* > /dev/null 2>&1; then
    fail "--encoder-input-md5 /dev/full: an output file was left behind"
  fi
}

sizes() {
  # size string, exit code
  while read -r size code; do
    rm -f out.264
    set +e
    "$example" "$data/cavlc_baseline.264" "$size" -o out.264 < /dev/null > stdout.txt 2> stderr.txt
    got=$?
    set -e
    if [ "$got" -ne "$code" ]; then
      fail "$size: exit $got, not $code: $(grep -v Info stderr.txt | tail -1)"
    elif [ "$code" -eq 0 ]; then
      ffmpeg -nostdin -v error -i out.264 -autoscale 0 -f framemd5 - > written.md5
      if ! grep -q "^#dimensions 0: $size\$" written.md5; then
        fail "$size: the written stream is not $size"
      fi
    elif [ -e out.264 ]; then
      fail "$size: an output file was written"
    fi
  done << CASES
32x32 0
4096x32 0
34x4096 0
16x16 2
30x30 2
30x32 2
4098x32 2
32x4098 2
33x32 2
100x100abc 2
4294967312x16 2
100x 2
x100 2
-100x100 2
+100x100 2
100X100 2
CASES
}

"$part"
exit $status
