#!/usr/bin/env bash
# The whole chain on a real station: the CRLZ recording through noisedens, its RESP file through
# polezero, both through psdcorr. Over the microseism periods (3 s to 10 s) a real station's corrected
# robust spectrum lies between Peterson's low and high noise models, with the table or with every
# stage of the RESP file; with every stage the bands above the digital filters' -3 dB point are marked.
# Usage: real_chain.sh NOISEDENS POLEZERO_TESTDIR PSDCORR SHARE_DIR WORK_DIR
set -euo pipefail
noisedens=$1 polezero=$2 psdcorr=$3 share=$4 work=$5
rm -rf "$work"
mkdir -p "$work/Noise.DATA"
cd "$work"
cp "$share/demo/data/CRLZ.HHZ.10.NZ.SAC" .
cp "$share/demo/resp/RESP.NZ.CRLZ.10.HHZ" Noise.DATA/
SACAUX="$share/sacaux" "$noisedens" < "$share/demo/crlz.answers" > noisedens.log
"$polezero" < "$share/demo/crlz-polezero.answers" > polezero.log
"$psdcorr" --models "$share/peterson/peterson_noise_models.txt" -o crlz.tsv crlz.psd crlz.pz
"$psdcorr" --models "$share/peterson/peterson_noise_models.txt" -o full.tsv \
    --resp Noise.DATA/RESP.NZ.CRLZ.10.HHZ --channel NZ.CRLZ.10.HHZ crlz.psd
for t in crlz.tsv full.tsv; do
    awk -F'\t' '!/^#/ && $2 >= 3 && $2 <= 10 {
             b++; if ($4 != "" && $7 != "" && $8 != "" && $7 < $4 && $4 < $8) between++ }
         END { printf "%s, 3 s to 10 s: robust estimate between NLNM and NHNM in %d of %d bands\n", FILENAME, between, b
               exit !(b >= 5 && between == b) }' "$t"
done
# With every stage the bands above the digital filters' -3 dB point (43.1 Hz) are marked, and only
# those; the table's correction marks none.
awk -F'\t' '!/^#/ { if ($9 == "cut") { cut++; if ($1 < 43.1) wrong++ } else if ($1 > 43.2) wrong++ }
     END { printf "full.tsv: %d bands marked, %d misplaced\n", cut, wrong; exit !(cut >= 2 && wrong == 0) }' full.tsv
awk -F'\t' '!/^#/ && $9 != "" { n++ } END { exit n != 0 }' crlz.tsv
