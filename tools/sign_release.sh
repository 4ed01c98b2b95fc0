#!/usr/bin/env bash
# Signs a release tree for the download server.
#
#   sign_release.sh PRIVATE_KEY.pem SETUP_INSTALL_DIR
#       writes SETUP_INSTALL_DIR/SHA256SUMS (one line per file, as sha256sum prints it, with
#       paths relative to the folder; SHA256SUMS and SHA256SUMS.sig themselves excluded) and
#       SETUP_INSTALL_DIR/SHA256SUMS.sig (the raw 64-byte Ed25519 signature of SHA256SUMS),
#       checks the signature and prints the public key. After the digests the list gives each
#       file's size in a comment line that sha256sum -c skips: "# size BYTES PATH" (the
#       installer's progress knows the whole run's size from them before it fetches anything).
#   sign_release.sh --public-key PRIVATE_KEY.pem
#       prints the raw 32-byte public key as lower-case hexadecimal: the value the installer
#       takes as SETUP_PUBLIC_KEY (environment) or -DSETUP_PUBLIC_KEY (build).
#
# A key pair is made once with: openssl genpkey -algorithm ed25519 -out release_key.pem
# Keep that file private; only the public key goes into the installer.
set -euo pipefail

usage() {
  sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//' >&2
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
[ $# -eq 2 ] || usage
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
  | xargs -0 --no-run-if-empty sha256sum -- > "$work/SHA256SUMS"
[ -s "$work/SHA256SUMS" ] || { echo "sign_release: $tree holds no files" >&2; exit 1; }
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
echo "Signed $(grep -vc '^#' SHA256SUMS) files in $tree"
echo "Public key: $hex"
