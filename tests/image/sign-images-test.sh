#!/bin/bash
# make sign and make usb together (scripts/sign-images.sh,
# scripts/usb-image.sh, the Makefile's sign and usb recipes), on the four
# built images, with keys made here by openssl:
#   - a good signing replaces the output directory whole: every image
#     verifies, SOURCES names each one's unsigned bytes, nothing is left
#     beside it, and the key was used from one 0600 file in a 0700
#     directory outside the build tree, gone afterwards;
#   - each failure (a key of another certificate, an unreadable key, a
#     wrong passphrase, sbsign failing, a signature that does not verify,
#     SIGINT, SIGTERM and SIGHUP while the passphrase is awaited) exits
#     non-zero naming the cause (and the image), and leaves the earlier
#     signing byte for byte, or its absence, with no fresh directory and no
#     decrypted key behind;
#   - a key with a passphrase, through make sign on a terminal (a pty made
#     by script), is asked for once, not echoed, and signs all four images;
#     Ctrl-C at that prompt ends it at once, the echo back on; with no
#     terminal it is refused plainly; through make sign PASSPHRASE_FD=3 it
#     is read from that descriptor;
#   - make usb says "signed" after a good signing, "unsigned" with none and
#     after a failed one, and refuses a signed directory without SOURCES.
#
#   sign-images-test.sh SOURCE_DIR WORK X64_IMAGE AA64_IMAGE IA32_IMAGE ARM_IMAGE
set -u

source_dir=$1
work=$2
shift 2
images=("$@")
sign=$source_dir/scripts/sign-images.sh
failures=0

fail() {
  printf 'FAIL: %s\n' "$*" >&2
  failures=$((failures + 1))
}

for tool in openssl sbsign sbverify script mcopy; do
  command -v "$tool" >/dev/null 2>&1 || { echo "FAIL: $tool is missing (make sign-deps usb-deps)" >&2; exit 1; }
done
for image in "${images[@]}"; do
  [ -f "$image" ] || { echo "FAIL: $image is missing: build the four images first (make test does)" >&2; exit 1; }
done

rm -rf "$work"
mkdir -p "$work/bin" || exit 1
# The decrypted key's directory goes to TMPDIR: one of this run's own,
# outside the build tree, so that what a signing leaves behind is seen here
# alone.
key_tmp=$(mktemp -d -t tessaly-sign-test.XXXXXX) || exit 1
trap 'rm -rf "$key_tmp"' EXIT
export TMPDIR=$key_tmp

# Wrappers in front of the real tools: sbsign notes the key it is given
# (path, its mode, its directory's mode, whether it is in plain text);
# sbverify fails on the image named by FAIL_VERIFY, as a bad signature
# would.
real_sbsign=$(command -v sbsign)
real_sbverify=$(command -v sbverify)
cat >"$work/bin/sbsign" <<EOF
#!/bin/bash
key=
args=("\$@")
for i in "\${!args[@]}"; do [ "\${args[\$i]}" = --key ] && key=\${args[\$((i + 1))]}; done
plain=encrypted
grep -q 'ENCRYPTED' "\$key" || plain=plain
printf '%s %s %s %s\n' "\$key" "\$(stat -c %a "\$key")" "\$(stat -c %a "\$(dirname "\$key")")" "\$plain" >>"$work/keys-used.txt"
exec "$real_sbsign" "\$@"
EOF
cat >"$work/bin/sbverify" <<EOF
#!/bin/bash
if [ -n "\${FAIL_VERIFY:-}" ] && [[ "\$*" == *"\$FAIL_VERIFY"* ]]; then
  echo "Signature verification failed" >&2
  exit 1
fi
exec "$real_sbverify" "\$@"
EOF
chmod +x "$work/bin/sbsign" "$work/bin/sbverify"
export PATH=$work/bin:$PATH

# The keys: a plain one, the same with a passphrase, and one of another
# certificate.
openssl req -new -x509 -newkey rsa:2048 -nodes -sha256 -days 1 -subj "/CN=Tessaly signing test key/" \
  -keyout "$work/db.key" -out "$work/db.pem" >/dev/null 2>&1 || { echo "FAIL: openssl could not make a key" >&2; exit 1; }
openssl req -new -x509 -newkey rsa:2048 -nodes -sha256 -days 1 -subj "/CN=Tessaly other test key/" \
  -keyout "$work/other.key" -out "$work/other.pem" >/dev/null 2>&1 || { echo "FAIL: openssl could not make a key" >&2; exit 1; }
passphrase='test passphrase 7'
printf '%s\n' "$passphrase" >"$work/passphrase.txt"
openssl pkey -in "$work/db.key" -aes256 -passout "file:$work/passphrase.txt" -out "$work/db-protected.key" ||
  { echo "FAIL: openssl could not protect the key" >&2; exit 1; }
printf 'wrong\n' >"$work/wrong-passphrase.txt"
printf 'not a key\n' >"$work/garbage.key"
printf 'not an image\n' >"$work/text.efi"

# snapshot DIR: every entry's name, kind, mode and size, and every file's
# SHA-256; "absent" when there is no DIR.
snapshot() {
  [ -e "$1" ] || { echo absent; return; }
  (cd "$1" && find . -printf '%p %y %m %s\n' | sort && find . -type f -exec sha256sum {} + | sort)
}

# leftovers OUT: what a signing into OUT may leave and must not.
leftovers() {
  local out=$1
  find "$(dirname "$out")" -maxdepth 1 \( -name "$(basename "$out").new-*" -o -name "$(basename "$out").old-*" \) -print
  find "$TMPDIR" -mindepth 1 -print
}

# check_signed OUT: OUT holds every image signed, verifying against
# db.pem, and SOURCES names each image's bytes.
check_signed() {
  local out=$1 image tree expected
  for image in "${images[@]}"; do
    tree=$(basename "$(dirname "$image")")/$(basename "$image")
    "$real_sbverify" --cert "$work/db.pem" "$out/$tree" >/dev/null 2>&1 || fail "$out/$tree does not verify"
    expected="$(sha256sum <"$image" | cut -d' ' -f1)  $tree"
    grep -qxF "$expected" "$out/SOURCES" 2>/dev/null || fail "$out/SOURCES lacks '$expected'"
  done
  [ "$(wc -l <"$out/SOURCES" 2>/dev/null)" = "${#images[@]}" ] || fail "$out/SOURCES does not list exactly the ${#images[@]} images"
}

# check_key_use LABEL: every sbsign of the last run had the same key file,
# in plain text, mode 600 in a 700 directory outside WORK's signed trees,
# and the file is gone now.
check_key_use() {
  local label=$1 keys
  [ -s "$work/keys-used.txt" ] || { fail "$label: sbsign never ran"; return; }
  keys=$(cut -d' ' -f1 "$work/keys-used.txt" | sort -u)
  [ "$(wc -l <<<"$keys")" = 1 ] || fail "$label: the key was decrypted more than once: $keys"
  [ "$(wc -l <"$work/keys-used.txt")" = "${#images[@]}" ] || fail "$label: sbsign ran $(wc -l <"$work/keys-used.txt") times for ${#images[@]} images"
  grep -qv ' 600 700 plain$' "$work/keys-used.txt" && fail "$label: the key sbsign read was not a plain 0600 file in a 0700 directory: $(cat "$work/keys-used.txt")"
  case $keys in "$work"/signed* | "$source_dir"/build/*) fail "$label: the decrypted key was in $keys" ;; esac
  [ -e "$(dirname "$keys")" ] && fail "$label: the decrypted key's directory $(dirname "$keys") is still there"
}

# make_in_tree ARGUMENT...: the Makefile's recipe alone, on the given
# images: the image builds and package checks are taken as done.
make_in_tree() {
  env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make -s -C "$source_dir" -o efi -o efi-aa64 -o efi-ia32 -o efi-arm \
    -o sign-deps -o usb-deps EFI_IMAGES="${images[*]}" "$@"
}

# --- A good signing ----------------------------------------------------------------------------
out=$work/signed
rm -f "$work/keys-used.txt"
"$sign" "$work/db.key" "$work/db.pem" "$out" "${images[@]}" >"$work/out.txt" 2>&1 ||
  fail "the signing failed: $(cat "$work/out.txt")"
check_signed "$out"
check_key_use "a plain key"
[ -z "$(leftovers "$out")" ] || fail "the signing left behind: $(leftovers "$out")"
# Signed again, the directory is replaced whole: a stray file goes.
touch "$out/stray"
"$sign" "$work/db.key" "$work/db.pem" "$out" "${images[@]}" >"$work/out.txt" 2>&1 ||
  fail "the second signing failed: $(cat "$work/out.txt")"
[ -e "$out/stray" ] && fail "a second signing kept a file of the first"
check_signed "$out"
[ -z "$(leftovers "$out")" ] || fail "the second signing left behind: $(leftovers "$out")"

# --- Failures: the earlier signing stays byte for byte -------------------------------------------
# Each case: a label, the message it must give, the output directory
# (signed: over the good signing; absent: where none is), then the
# arguments of sign-images.sh; FAIL_VERIFY= and a passphrase file on
# descriptor 3 come from the label.
arm_tree=$(basename "$(dirname "${images[3]}")")/$(basename "${images[3]}")
cases=(
  "key of another certificate|does not belong to the certificate $work/other.pem|signed|$work/db.key $work/other.pem"
  "key of another certificate, no earlier signing|does not belong to the certificate|absent|$work/db.key $work/other.pem"
  "missing key|cannot read the key $work/none.key|signed|$work/none.key $work/db.pem"
  "file that is no key|cannot read the key $work/garbage.key|signed|$work/garbage.key $work/db.pem"
  "wrong passphrase|a wrong passphrase|signed|--passphrase-fd 3 $work/db-protected.key $work/db.pem"
  "descriptor not open|file descriptor 7 (--passphrase-fd) is not open|signed|--passphrase-fd 7 $work/db-protected.key $work/db.pem"
  "certificate that is no certificate|cannot read the certificate $work/garbage.key|signed|$work/db.key $work/garbage.key"
  "signature that does not verify|the signature on ${images[2]} does not verify|signed|$work/db.key $work/db.pem"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r label message target arguments <<<"$entry"
  case $target in
    signed) out=$work/signed ;;
    absent) out=$work/absent ;;
  esac
  before=$(snapshot "$out")
  verify_failure=
  [ "$label" = "signature that does not verify" ] &&
    verify_failure=$(basename "$(dirname "${images[2]}")")/$(basename "${images[2]}")
  # shellcheck disable=SC2086
  FAIL_VERIFY=$verify_failure "$sign" $arguments "$out" "${images[@]}" >"$work/out.txt" 2>&1 3<"$work/wrong-passphrase.txt"
  status=$?
  [ "$status" -ne 0 ] || fail "$label: the signing succeeded"
  grep -qF -- "$message" "$work/out.txt" || fail "$label: no '$message' in: $(cat "$work/out.txt")"
  [ "$(snapshot "$out")" = "$before" ] || fail "$label: $out changed"
  [ -z "$(leftovers "$out")" ] || fail "$label: left behind: $(leftovers "$out")"
done

# sbsign itself failing, on an image that is not one, after three images
# were signed.
mkdir -p "$work/broken/$(dirname "$arm_tree")" && cp "$work/text.efi" "$work/broken/$arm_tree"
before=$(snapshot "$work/signed")
"$sign" "$work/db.key" "$work/db.pem" "$work/signed" "${images[@]:0:3}" "$work/broken/$arm_tree" >"$work/out.txt" 2>&1 &&
  fail "sbsign failing: the signing succeeded"
grep -qF "sbsign failed on $work/broken/$arm_tree" "$work/out.txt" || fail "sbsign failing: not named: $(cat "$work/out.txt")"
[ "$(snapshot "$work/signed")" = "$before" ] || fail "sbsign failing: $work/signed changed"
[ -z "$(leftovers "$work/signed")" ] || fail "sbsign failing: left behind: $(leftovers "$work/signed")"

# Interrupted while the passphrase is awaited: the fresh directory and the
# key's directory exist then (checked), and the signal removes both. The
# script runs in a process group of its own, as a terminal's foreground
# job does, and the group gets the signal, as from a terminal.
set -m
for signal in INT TERM HUP; do
  before=$(snapshot "$work/signed")
  rm -f "$work/passphrase.fifo" && mkfifo "$work/passphrase.fifo"
  "$sign" --passphrase-fd 3 "$work/db-protected.key" "$work/db.pem" "$work/signed" "${images[@]}" \
    3<>"$work/passphrase.fifo" >"$work/out.txt" 2>&1 &
  pid=$!
  for _ in $(seq 100); do
    [ -n "$(find "$TMPDIR" -mindepth 1 -maxdepth 1 -name 'tessaly-sign.*')" ] && break
    sleep 0.1
  done
  leftovers "$work/signed" | grep -qF .new- || fail "SIG$signal: no fresh directory while the passphrase was awaited"
  [ -n "$(find "$TMPDIR" -mindepth 1 -maxdepth 1 -name 'tessaly-sign.*')" ] || fail "SIG$signal: no key directory while the passphrase was awaited"
  sleep 0.2
  kill "-$signal" -- "-$pid"
  wait "$pid"
  status=$?
  [ "$status" -eq $((128 + $(kill -l "$signal"))) ] || fail "SIG$signal: status $status"
  grep -qF "interrupted (SIG$signal): $work/signed is as it was" "$work/out.txt" ||
    fail "SIG$signal: no word of the interruption: $(cat "$work/out.txt")"
  [ "$(snapshot "$work/signed")" = "$before" ] || fail "SIG$signal: $work/signed changed"
  [ -z "$(leftovers "$work/signed")" ] || fail "SIG$signal: left behind: $(leftovers "$work/signed")"
done
set +m
rm -f "$work/passphrase.fifo"

# --- A key with a passphrase through make sign --------------------------------------------------
# on_terminal NAME ANSWER ARGUMENT...: make sign with ARGUMENTs on a
# terminal (a pty made by script), without TMPDIR; a typist types ANSWER at
# every prompt that appears, so that a second one is counted, not waited
# for. NAME.log is the terminal's transcript, NAME.status make's status
# and then the terminal's echo setting as stty shows it.
on_terminal() {
  local name=$work/$1 answer=$2 command
  shift 2
  rm -f "$name.log" "$name.status" "$name.done"
  # The shell ignores SIGINT, so that a Ctrl-C ends make and not the
  # report after it.
  command=$(printf '%q ' env -u TMPDIR make -s -C "$source_dir" -o efi -o efi-aa64 -o efi-ia32 -o efi-arm \
    -o sign-deps EFI_IMAGES="${images[*]}" sign "$@")
  command="trap '' INT; (trap - INT; exec $command); echo status \$? >$name.status; stty -a | grep -o -- ' -*echo ' >>$name.status; touch $name.done"
  {
    local answered=0 asked
    for _ in $(seq 600); do
      [ -e "$name.done" ] && break
      asked=$(grep -aio 'pass phrase' "$name.log" 2>/dev/null | wc -l)
      while [ "$answered" -lt "$asked" ]; do
        printf '%b' "$answer"
        answered=$((answered + 1))
      done
      sleep 0.1
    done
  } | env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL SHELL=/bin/bash script -q -f -c "$command" "$name.log" >/dev/null
}

out=$work/signed-tty
rm -f "$work/keys-used.txt"
on_terminal tty "$passphrase\\n" KEY="$work/db-protected.key" CERT="$work/db.pem" SIGNED_DIR="$out"
grep -q '^status 0$' "$work/tty.status" 2>/dev/null || fail "make sign on a terminal failed: $(cat "$work/tty.log")"
asked=$(grep -aio 'pass phrase' "$work/tty.log" | wc -l)
[ "$asked" -eq 1 ] || fail "make sign asked for the passphrase $asked times: $(cat "$work/tty.log")"
grep -aq "$passphrase" "$work/tty.log" && fail "the passphrase was echoed on the terminal"
grep -q '^ echo $' "$work/tty.status" || fail "the terminal's echo is off after make sign: $(cat "$work/tty.status")"
check_signed "$out"
check_key_use "make sign on a terminal"
# Without TMPDIR the key went to /dev/shm, memory, where it is tmpfs.
if [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ]; then
  grep -q '^/dev/shm/tessaly-sign\.' "$work/keys-used.txt" || fail "without TMPDIR the key was not in /dev/shm: $(cat "$work/keys-used.txt")"
fi

# Ctrl-C at the prompt ends make sign at once (openssl's own prompt would
# ask again), with the terminal's echo back and nothing left.
before=$(snapshot "$work/signed-tty")
rm -f "$work/keys-used.txt"
on_terminal interrupted '\003' KEY="$work/db-protected.key" CERT="$work/db.pem" SIGNED_DIR="$work/signed-tty"
grep -q '^status 130$' "$work/interrupted.status" 2>/dev/null ||
  fail "Ctrl-C at the prompt: make's status is not 130: $(cat "$work/interrupted.status" "$work/interrupted.log")"
[ "$(grep -aio 'pass phrase' "$work/interrupted.log" | wc -l)" -eq 1 ] ||
  fail "Ctrl-C at the prompt: asked again: $(cat "$work/interrupted.log")"
grep -aqF "interrupted (SIGINT): $work/signed-tty is as it was" "$work/interrupted.log" ||
  fail "Ctrl-C at the prompt: no word of it: $(cat "$work/interrupted.log")"
grep -q '^ echo $' "$work/interrupted.status" || fail "Ctrl-C at the prompt left the echo off: $(cat "$work/interrupted.status")"
[ "$(snapshot "$work/signed-tty")" = "$before" ] || fail "Ctrl-C at the prompt: $work/signed-tty changed"
[ -z "$(leftovers "$work/signed-tty")" ] || fail "Ctrl-C at the prompt: left behind: $(leftovers "$work/signed-tty")"
[ -e "$work/keys-used.txt" ] && fail "Ctrl-C at the prompt: sbsign ran"

# With no terminal to ask on, and no descriptor, a plain refusal.
setsid -w "$sign" "$work/db-protected.key" "$work/db.pem" "$work/signed" "${images[@]}" </dev/null >"$work/out.txt" 2>&1 &&
  fail "a protected key was taken with no terminal and no passphrase"
grep -qF "is protected by a passphrase and there is no terminal to ask it on" "$work/out.txt" ||
  fail "no terminal: not said: $(cat "$work/out.txt")"
[ -z "$(leftovers "$work/signed")" ] || fail "no terminal: left behind: $(leftovers "$work/signed")"

# From a file descriptor; the key and certificate named relative to the
# caller's directory, as make -C is used from elsewhere.
out=$work/signed-fd
rm -f "$work/keys-used.txt"
(cd "$work" && make_in_tree sign KEY=db-protected.key CERT=db.pem SIGNED_DIR="$out" PASSPHRASE_FD=3) \
  3<"$work/passphrase.txt" >"$work/out.txt" 2>&1 </dev/null || fail "make sign PASSPHRASE_FD=3 failed: $(cat "$work/out.txt")"
check_signed "$out"
check_key_use "make sign PASSPHRASE_FD=3"
[ -z "$(leftovers "$out")" ] || fail "make sign PASSPHRASE_FD=3 left behind: $(leftovers "$out")"

# --- What make usb says it wrote ----------------------------------------------------------------
# usb_says LABEL SIGNED_DIR WORDS: make usb with SIGNED_DIR succeeds and its
# last line says WORDS.
usb_says() {
  local label=$1 signed=$2 words=$3
  rm -f "$work/stick.img"
  if ! make_in_tree usb USB_IMAGE="$work/stick.img" SIGNED_DIR="$signed" >"$work/out.txt" 2>&1; then
    fail "$label: make usb failed: $(cat "$work/out.txt")"
    return
  fi
  tail -n 1 "$work/out.txt" | grep -qF -- "$words" || fail "$label: make usb's last line lacks '$words': $(cat "$work/out.txt")"
}
signed_words="usb: wrote $work/stick.img with the signed images ($work/signed-fd)"
unsigned_words="usb: wrote $work/stick.img with unsigned images: a machine with Secure Boot on refuses them"

usb_says "no signing" "$work/never-signed" "$unsigned_words"
MTOOLS_SKIP_CHECK=1 mcopy -n -i "$work/stick.img@@1M" ::/EFI/BOOT/BOOTX64.EFI "$work/boot.efi" &&
  cmp -s "$work/boot.efi" "${images[0]}" || fail "the unsigned stick does not hold ${images[0]}"

usb_says "a good signing" "$work/signed-fd" "$signed_words"
MTOOLS_SKIP_CHECK=1 mcopy -n -i "$work/stick.img@@1M" ::/EFI/BOOT/BOOTX64.EFI "$work/boot.efi" &&
  cmp -s "$work/boot.efi" "$work/signed-fd/$(basename "$(dirname "${images[0]}")")/$(basename "${images[0]}")" ||
  fail "the signed stick does not hold the signed copy"
cp "$work/stick.img" "$work/good-stick.img"

# A failed make sign over the good signing: the stick is the same, signed.
make_in_tree sign KEY="$work/db.key" CERT="$work/other.pem" SIGNED_DIR="$work/signed-fd" >"$work/out.txt" 2>&1 &&
  fail "make sign with a key of another certificate succeeded"
usb_says "a failed signing over a good one" "$work/signed-fd" "$signed_words"
cmp -s "$work/stick.img" "$work/good-stick.img" || fail "after a failed signing the stick differs from the one before it"

# A failed make sign with no signing before: unsigned.
make_in_tree sign KEY="$work/db.key" CERT="$work/other.pem" SIGNED_DIR="$work/failed-signed" >"$work/out.txt" 2>&1 &&
  fail "make sign with a key of another certificate succeeded"
[ -e "$work/failed-signed" ] && fail "a failed make sign made $work/failed-signed"
usb_says "a failed signing" "$work/failed-signed" "$unsigned_words"

# Signed copies without their list, as an interrupted signing of old left
# them: refused, not taken for an unsigned stick.
mkdir -p "$work/listless" && cp -r "$work/signed-fd/." "$work/listless/" && rm "$work/listless/SOURCES"
rm -f "$work/stick.img"
make_in_tree usb USB_IMAGE="$work/stick.img" SIGNED_DIR="$work/listless" >"$work/out.txt" 2>&1 &&
  fail "make usb took signed copies without SOURCES"
grep -qF "$work/listless holds no list of what make sign signed (SOURCES)" "$work/out.txt" ||
  fail "make usb refused the listless directory without saying why: $(cat "$work/out.txt")"
[ -e "$work/stick.img" ] && fail "a refused make usb wrote $work/stick.img"

if [ "$failures" -ne 0 ]; then
  echo "$failures checks failed (work files in $work)" >&2
  exit 1
fi
rm -rf "$work"
echo "make sign replaces its directory only when every image verifies, asks for a passphrase once; make usb says signed or unsigned"
