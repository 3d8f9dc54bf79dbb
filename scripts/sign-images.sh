#!/bin/bash
# Signs images for Secure Boot (make sign): each IMAGE, build/<tree>/<file>,
# is signed with sbsign into OUTDIR/<tree>/<file> and checked with sbverify
# against CERT. OUTDIR/SOURCES lists the SHA-256 of every image as it was
# signed, so that make usb can tell a signed copy from a stale one.
#
#   sign-images.sh [--passphrase-fd N] KEY CERT OUTDIR IMAGE...
#
# KEY is the PEM private key, CERT its PEM certificate. All or nothing: the
# images are signed into a fresh directory beside OUTDIR, which takes
# OUTDIR's place only once every image is signed and verified. On any
# failure, or when interrupted, the fresh directory is removed and OUTDIR
# stays as it was, byte for byte; the status is then non-zero (1, or 128
# plus the signal's number).
#
# The key is read once, by openssl, and written in plain text into a
# private directory (mode 0700, the file 0600) made with mktemp -d in
# TMPDIR, or /dev/shm when TMPDIR is unset (memory, never a disk), or
# /tmp, and never on a network file system; every image is signed from that
# copy, which is removed on every exit, interruption included. So a key's
# passphrase is asked for once, on the terminal, or read from the first
# line of file descriptor N (--passphrase-fd N) for automation; never from
# the environment or the command line, which other users can read. Only a
# SIGKILL, which no trap sees, can leave the copy behind (until the next
# boot, in /dev/shm).
#
# A signature holds the time it was made, so two signings differ: signing
# stays a step after the reproducible build.
set -u

fail() {
  printf 'sign: %s\n' "$*" >&2
  exit 1
}

passphrase_fd=
if [ "${1:-}" = --passphrase-fd ]; then
  passphrase_fd=${2:-}
  case $passphrase_fd in
    '' | *[!0-9]*) fail "--passphrase-fd takes a file descriptor number, not '$passphrase_fd'" ;;
  esac
  shift 2
fi

key=${1:-}
cert=${2:-}
out=${3:-}

[ -n "$key" ] && [ -n "$cert" ] ||
  fail "name the signing key and its certificate: make sign KEY=db.key CERT=db.crt (PEM files)"
[ -n "$out" ] && [ $# -ge 4 ] || fail "usage: $0 [--passphrase-fd N] KEY CERT OUTDIR IMAGE..."
shift 3
# Relative names are the caller's: make sign passes the directory make was
# started from (TESSALY_CALLER_DIR), which make -C leaves behind.
caller=${TESSALY_CALLER_DIR:-}
if [[ $caller == /* ]] && [ -d "$caller" ]; then
  [[ $key == /* ]] || key=$caller/$key
  [[ $cert == /* ]] || cert=$caller/$cert
fi
[ -r "$key" ] || fail "cannot read the key $key"
[ -r "$cert" ] || fail "cannot read the certificate $cert"
if [ -n "$passphrase_fd" ]; then
  { : <&"$passphrase_fd"; } 2>/dev/null || fail "file descriptor $passphrase_fd (--passphrase-fd) is not open for reading"
fi
for tool in openssl sbsign sbverify sha256sum mktemp; do
  command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing (make sign-deps installs sbsigntool openssl)"
done

# Everything is checked before anything is made: each image exists, and no
# two land on the same signed copy.
images=("$@")
trees=()
for image in "${images[@]}"; do
  [ -f "$image" ] || fail "$image is missing: build it first"
  tree=$(basename "$(dirname "$image")")/$(basename "$image")
  for known in "${trees[@]}"; do
    [ "$known" = "$tree" ] && fail "two images would be signed into $out/$tree"
  done
  trees+=("$tree")
done
out=${out%/}
[ -n "$out" ] || fail "OUTDIR cannot be the root directory"
if [ -e "$out" ] || [ -L "$out" ]; then
  [ -d "$out" ] && [ ! -L "$out" ] || fail "$out is not a directory: it holds the signed images"
fi

# The state the exit trap undoes. fresh: the directory being filled; old:
# OUTDIR moved aside while the fresh one takes its name; key_dir: the
# decrypted key's directory.
fresh=
old=
key_dir=
cleanup() {
  trap '' INT TERM HUP
  [ -n "$key_dir" ] && rm -rf "$key_dir"
  # Interrupted between the two renames: the earlier signing goes back.
  if [ -n "$old" ] && [ -d "$old" ] && [ ! -e "$out" ]; then
    mv -T "$old" "$out" 2>/dev/null || printf 'sign: cannot put %s back as %s\n' "$old" "$out" >&2
  fi
  [ -n "$fresh" ] && rm -rf "$fresh"
  [ -n "$old" ] && [ -e "$out" ] && rm -rf "$old"
}
trap cleanup EXIT
installed=
prompting=
interrupted() {
  [ -n "$prompting" ] && printf '\n' >/dev/tty 2>/dev/null
  if [ -n "$installed" ]; then
    printf 'sign: interrupted (SIG%s) once %s was in place\n' "$1" "$out" >&2
  else
    printf 'sign: interrupted (SIG%s): %s is as it was\n' "$1" "$out" >&2
  fi
  exit $((128 + $(kill -l "$1")))
}
for signal in INT TERM HUP; do
  # shellcheck disable=SC2064
  trap "interrupted $signal" $signal
done

# fail_kept MESSAGE: a failure once the work has begun; OUTDIR is untouched.
fail_kept() {
  printf 'sign: %s\n' "$*" >&2
  if [ -d "$out" ]; then
    printf 'sign: nothing was replaced: %s is as it was\n' "$out" >&2
  else
    printf 'sign: no signed images: there is no %s\n' "$out" >&2
  fi
  exit 1
}

mkdir -p "$(dirname "$out")" || fail "cannot make $(dirname "$out")"
fresh=$(mktemp -d "$out.new-XXXXXX") || fail "cannot make a directory beside $out"

if [ -n "${TMPDIR:-}" ]; then
  key_parent=$TMPDIR
elif [ -d /dev/shm ] && [ -w /dev/shm ] && [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ]; then
  key_parent=/dev/shm
else
  key_parent=/tmp
fi
# A network file system would carry the decrypted key off this machine.
case $(stat -f -c %T "$key_parent" 2>/dev/null) in
  nfs* | cifs | smb* | afs | ceph | coda | ncp* | 9p | lustre | gfs* | ocfs*)
    fail_kept "$key_parent is on a network file system: set TMPDIR to a local directory for the decrypted key" ;;
esac
key_dir=$(mktemp -d "$key_parent/tessaly-sign.XXXXXX") || fail_kept "cannot make a private directory in $key_parent"
chmod 700 "$key_dir" || fail_kept "cannot make $key_dir private"
plain_key=$key_dir/key.pem
# A PEM key with a passphrase says so in its armour. Its passphrase is
# asked for here rather than by openssl, which takes Ctrl-C at its prompt
# for an empty answer and asks again; read -s gives the terminal its echo
# back when interrupted. The passphrase reaches openssl through a pipe.
decrypt() {
  (umask 077 && openssl pkey -in "$key" "$@" -out "$plain_key") ||
    fail_kept "cannot read the key $key: a wrong passphrase, or not a PEM private key"
}
if [ -n "$passphrase_fd" ]; then
  decrypt -passin "fd:$passphrase_fd"
elif grep -q -e '^-----BEGIN ENCRYPTED PRIVATE KEY-----' -e '^Proc-Type: 4,ENCRYPTED' "$key"; then
  { : </dev/tty; } 2>/dev/null ||
    fail_kept "$key is protected by a passphrase and there is no terminal to ask it on: hand it in on a file descriptor (make sign ... PASSPHRASE_FD=3 3<file)"
  prompting=yes
  printf 'Enter pass phrase for %s (asked once, for the %d images): ' "$key" ${#images[@]} >/dev/tty
  IFS= read -rs passphrase </dev/tty || passphrase=
  printf '\n' >/dev/tty
  prompting=
  decrypt -passin fd:3 3< <(printf '%s\n' "$passphrase")
  unset passphrase
else
  decrypt
fi

cert_public=$(openssl x509 -in "$cert" -noout -pubkey 2>/dev/null) ||
  fail_kept "cannot read the certificate $cert: not a PEM certificate"
key_public=$(openssl pkey -in "$plain_key" -pubout 2>/dev/null) || fail_kept "cannot read the key $key"
[ "$cert_public" = "$key_public" ] ||
  fail_kept "the key $key does not belong to the certificate $cert (their public keys differ): no image signed"

# Each image is signed from a copy taken first, so that SOURCES names the
# very bytes that were signed even if a build rewrites the image meanwhile.
for index in "${!trees[@]}"; do
  image=${images[$index]}
  tree=${trees[$index]}
  mkdir -p "$fresh/$(dirname "$tree")" || fail_kept "cannot make $fresh/$(dirname "$tree")"
  source=$fresh/$tree.unsigned
  cp "$image" "$source" || fail_kept "cannot read $image"
  if ! errors=$(sbsign --key "$plain_key" --cert "$cert" --output "$fresh/$tree" "$source" 2>&1 >/dev/null); then
    fail_kept "sbsign failed on $image: ${errors:-no reason given}"
  fi
  if ! errors=$(sbverify --cert "$cert" "$fresh/$tree" 2>&1); then
    fail_kept "the signature on $image does not verify against $cert: $errors"
  fi
  printf '%s  %s\n' "$(sha256sum <"$source" | cut -d' ' -f1)" "$tree" >>"$fresh/SOURCES" ||
    fail_kept "cannot write $fresh/SOURCES"
  rm -f "$source"
done
rm -rf "$key_dir"
key_dir=

# In place: the earlier signing is moved aside (renamed over an empty
# directory, which rename(2) allows), the fresh one takes its name, then
# the earlier one goes. Only between the two renames is there no OUTDIR.
# mktemp made it 0700; it takes the mode mkdir would have given it.
chmod "$(printf '%o' $((0777 & ~$(umask))))" "$fresh" || fail_kept "cannot set the mode of $fresh"
if [ -d "$out" ]; then
  old=$(mktemp -d "$out.old-XXXXXX") || fail_kept "cannot make a directory beside $out"
  mv -T "$out" "$old" || fail_kept "cannot move $out aside"
fi
mv -T "$fresh" "$out" || fail_kept "cannot rename $fresh to $out"
installed=yes
fresh=
if [ -n "$old" ]; then
  rm -rf "$old"
  old=
fi

for tree in "${trees[@]}"; do
  echo "signed $out/$tree"
done
echo "sign: every image signed and verified against $cert; make usb puts them on the stick"
