#!/usr/bin/env bash
# Signs a release tree for the download server.
#
#   sign_release.sh [--release N] [--expires-in DAYS | --expires TIME] PRIVATE_KEY.pem SETUP_INSTALL_DIR
#       writes SETUP_INSTALL_DIR/SHA256SUMS (one line per file, as sha256sum prints it, with
#       paths relative to the folder; SHA256SUMS and SHA256SUMS.sig themselves excluded) and
#       SETUP_INSTALL_DIR/SHA256SUMS.sig (the raw 64-byte Ed25519 signature of SHA256SUMS),
#       checks the signature and prints the public key. The list begins with two comment lines
#       (sha256sum -c skips them): "# release N" and "# expires YYYY-MM-DDTHH:MM:SSZ" (UTC).
#       The release number only grows: by default it is the tree's earlier one when no file
#       changed (signing again renews the expiry) and one more when a file changed (1 for a
#       first list). --release N sets it; it may not be lower, nor equal when a file changed.
#       The list expires DAYS days from now (--expires-in, default 30) or at TIME (--expires).
#       After the digests the list gives each file's size in a comment line that sha256sum -c
#       skips: "# size BYTES PATH" (the installer's progress knows the whole run's size from
#       them before it fetches anything).
#   sign_release.sh --public-key PRIVATE_KEY.pem
#       prints the raw 32-byte public key as lower-case hexadecimal: the value the installer
#       takes as SETUP_PUBLIC_KEY (environment) or -DSETUP_PUBLIC_KEY (build).
#
# A key pair is made once with: openssl genpkey -algorithm ed25519 -out release_key.pem
# Keep that file private; only the public key goes into the installer.
set -euo pipefail

usage() {
  sed -n '2,22p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

public_key_hex() {
  # The DER form of an Ed25519 public key ends with the 32 raw key bytes.
  openssl pkey -in "$1" -pubout -outform DER | tail -c 32 | od -An -v -tx1 | tr -d ' \n'
}

[ $# -ge 1 ] || usage
if [ "$1" = "--public-key" ]; then
  [ $# -eq 2 ] || usage
  hex=$(public_key_hex "$2")
  [ ${#hex} -eq 64 ] || { echo "sign_release: $2 is not an Ed25519 private key" >&2; exit 1; }
  echo "$hex"
  exit 0
fi
die() {
  echo "sign_release: $*" >&2
  exit 1
}

# The value of a "# NAME value" line of the list $1 (empty: none).
list_header() {
  [ -f "$1" ] || return 0
  sed -n "s/^# $2 \([^ ]*\)\$/\1/p" "$1" | head -n 1
}

# The digest lines of the list $1, without the comment lines.
list_sums() {
  [ -f "$1" ] && grep -v '^#' "$1" || true
}

# The release number for the new list $2, given the tree's earlier list $1 and the number asked
# for ($3, empty: none).
choose_release() {
  local previous changed
  previous=$(list_header "$1" release)
  changed=yes
  if [ -n "$previous" ] && [ "$(list_sums "$1")" = "$(list_sums "$2")" ]; then
    changed=no
  fi
  if [ -z "$3" ]; then
    if [ -z "$previous" ]; then echo 1
    elif [ $changed = yes ]; then echo $((previous + 1))
    else echo "$previous"; fi
    return
  fi
  if [ -n "$previous" ]; then
    [ "$3" -ge "$previous" ] || die "release $3 is lower than the tree's release $previous"
    [ "$3" -gt "$previous" ] || [ $changed = no ] || die "files changed since release $previous: the release number must grow"
  fi
  echo "$3"
}

release=
expires=
expires_in=30
while [ $# -gt 2 ]; do
  case $1 in
    --release) [[ ${2:-} =~ ^[0-9]{1,18}$ ]] || die "--release needs a number"; release=$((10#$2)); shift 2 ;;
    --expires) [[ ${2:-} =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z$ ]] \
                 || die "--expires needs a time such as 2027-01-31T00:00:00Z"; expires=$2; shift 2 ;;
    --expires-in) [[ ${2:-} =~ ^[0-9]{1,5}$ ]] || die "--expires-in needs a number of days"; expires_in=$2; shift 2 ;;
    *) usage ;;
  esac
done
[ $# -eq 2 ] || usage
[ -n "$expires" ] || expires=$(date -u -d "+$expires_in days" +%Y-%m-%dT%H:%M:%SZ)
key=$1
tree=$2
[ -f "$key" ] || { echo "sign_release: no key file $key" >&2; exit 1; }
[ -d "$tree" ] || { echo "sign_release: no folder $tree" >&2; exit 1; }
key=$(cd "$(dirname "$key")" && pwd)/$(basename "$key")

hex=$(public_key_hex "$key")
[ ${#hex} -eq 64 ] || { echo "sign_release: $key is not an Ed25519 private key" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cd "$tree"
# File names with a line feed or a backslash would be escaped by sha256sum; a release never
# needs them, so they are refused rather than listed in a form a reader might misparse.
if find . -type f \( -name '*
*' -o -name '*\\*' \) -print -quit | grep -q .; then
  echo "sign_release: file names with line feeds or backslashes are not supported" >&2
  exit 1
fi
find . -type f ! -path ./SHA256SUMS ! -path ./SHA256SUMS.sig -printf '%P\0' \
  | LC_ALL=C sort -z \
  | xargs -0 --no-run-if-empty sha256sum -- > "$work/sums"
[ -s "$work/sums" ] || { echo "sign_release: $tree holds no files" >&2; exit 1; }
release=$(choose_release SHA256SUMS "$work/sums" "$release")
{ echo "# release $release"; echo "# expires $expires"; cat "$work/sums"; } > "$work/SHA256SUMS"
find . -type f ! -path ./SHA256SUMS ! -path ./SHA256SUMS.sig -printf '%P\0' \
  | LC_ALL=C sort -z \
  | xargs -0 --no-run-if-empty stat --printf '# size %s %n\n' -- >> "$work/SHA256SUMS"

openssl pkeyutl -sign -rawin -inkey "$key" -in "$work/SHA256SUMS" -out "$work/SHA256SUMS.sig"
openssl pkey -in "$key" -pubout -out "$work/public.pem"
openssl pkeyutl -verify -rawin -pubin -inkey "$work/public.pem" \
  -in "$work/SHA256SUMS" -sigfile "$work/SHA256SUMS.sig" > /dev/null
[ "$(stat -c %s "$work/SHA256SUMS.sig")" -eq 64 ] || { echo "sign_release: unexpected signature size" >&2; exit 1; }

mv -f "$work/SHA256SUMS" SHA256SUMS
mv -f "$work/SHA256SUMS.sig" SHA256SUMS.sig
echo "Signed $(grep -vc '^#' SHA256SUMS) files in $tree as release $release, valid until $expires"
echo "Public key: $hex"
