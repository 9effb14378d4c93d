#!/usr/bin/env bash
# sign-file.sh FILE: signs FILE in place with Authenticode (osslsigncode), with
# the certificate in $ORVI_SIGN_PFX (and its password in the file
# $ORVI_SIGN_PASSWORD_FILE, if set). scripts/package runs it, and makensis
# runs it on the uninstaller and the installer it writes.
set -euo pipefail
file=${1:?a file to sign}
args=(sign -pkcs12 "${ORVI_SIGN_PFX:?no certificate}" -n "${ORVI_SIGN_NAME:-Orvi}" -h sha256)
[ -n "${ORVI_SIGN_PASSWORD_FILE:-}" ] && args+=(-readpass "$ORVI_SIGN_PASSWORD_FILE")
rm -f "$file.signed"
osslsigncode "${args[@]}" -in "$file" -out "$file.signed" >/dev/null || { echo "signing $file failed" >&2; exit 1; }
mv -f "$file.signed" "$file"
