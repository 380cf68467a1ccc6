#!/bin/sh
# A remote console written from the protocol's byte tables alone. socat connects standard input and
# output to the console's port. Sends the proof in $PROOF, expects "11", asks the status (query 8) and
# writes the 15 bytes of the reply as hex to $OUT.
set -e
printf '%s' "$PROOF"
answer=$(head -c 2)
[ "$answer" = "11" ] || { echo "login refused" > "$OUT.err"; exit 1; }
# kind 0, code 8, length 0 (32 bits, little-endian)
printf '\000\010\000\000\000\000'
head -c 15 | od -An -tx1 | tr -d ' \n' > "$OUT.part"
mv "$OUT.part" "$OUT"
