#!/bin/bash
# Signs images for Secure Boot (make sign): each IMAGE, build/<tree>/<file>,
# is signed with sbsign into OUTDIR/<tree>/<file> and checked with sbverify
# against CERT. OUTDIR/SOURCES then lists the SHA-256 of every image as it
# was signed, so that make usb can tell a signed copy from a stale one.
#
#   sign-images.sh KEY CERT OUTDIR IMAGE...
#
# KEY is the PEM private key, CERT its PEM certificate. A key protected by a
# passphrase makes sbsign ask for it on the terminal. A signature holds the
# time it was made, so two signings differ: signing stays a step after the
# reproducible build.
set -u

key=${1:-}
cert=${2:-}
out=${3:-}

fail() {
  printf 'sign: %s\n' "$*" >&2
  exit 1
}

[ -n "$key" ] && [ -n "$cert" ] ||
  fail "name the signing key and its certificate: make sign KEY=db.key CERT=db.crt (PEM files)"
[ -n "$out" ] && [ $# -ge 4 ] || fail "usage: $0 KEY CERT OUTDIR IMAGE..."
shift 3
[ -r "$key" ] || fail "cannot read the key $key"
[ -r "$cert" ] || fail "cannot read the certificate $cert"
for tool in sbsign sbverify sha256sum; do
  command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing (make sign-deps installs sbsigntool)"
done

mkdir -p "$out" || fail "cannot make $out"
# Until every image is signed, no list: make usb then takes no signed copy.
rm -f "$out/SOURCES" "$out/SOURCES.new"
for image in "$@"; do
  [ -f "$image" ] || fail "$image is missing: build it first"
  tree=$(basename "$(dirname "$image")")/$(basename "$image")
  mkdir -p "$out/$(dirname "$tree")" || fail "cannot make $out/$(dirname "$tree")"
  rm -f "$out/$tree.new"
  sbsign --key "$key" --cert "$cert" --output "$out/$tree.new" "$image" ||
    fail "sbsign failed on $image"
  sbverify --cert "$cert" "$out/$tree.new" >/dev/null ||
    fail "the signature on $out/$tree does not verify against $cert"
  mv -f "$out/$tree.new" "$out/$tree" || fail "cannot write $out/$tree"
  printf '%s  %s\n' "$(sha256sum <"$image" | cut -d' ' -f1)" "$tree" >>"$out/SOURCES.new"
  echo "signed $out/$tree"
done
mv -f "$out/SOURCES.new" "$out/SOURCES" || fail "cannot write $out/SOURCES"
