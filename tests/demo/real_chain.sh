#!/usr/bin/env bash
# The whole chain on a real station: the CRLZ recording through noisedens, its RESP file through
# polezero, both through psdcorr. Over the microseism periods (3 s to 10 s) a real station's corrected
# robust spectrum lies between Peterson's low and high noise models.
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
awk -F'\t' '!/^#/ && $2 >= 3 && $2 <= 10 {
         b++; if ($4 != "" && $7 != "" && $8 != "" && $7 < $4 && $4 < $8) between++ }
     END { printf "3 s to 10 s: robust estimate between NLNM and NHNM in %d of %d bands\n", between, b
           exit !(b >= 5 && between == b) }' crlz.tsv
