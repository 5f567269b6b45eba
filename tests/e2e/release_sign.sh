#!/usr/bin/env bash
# The release script on an exe that is already built, with a throwaway code-signing
# certificate: the signature verifies, one changed byte breaks it, the signed exe
# still runs under Wine, SHA256SUMS matches, and without a certificate the release
# is the unsigned exe and says so.
# Usage: release_sign.sh <quillo-tervan.exe>
set -u
exe=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fails=0 passed=0
ok() { echo "ok   $1"; passed=$((passed + 1)); }
fail() { echo "FAIL $1"; fails=$((fails + 1)); }

# The throwaway certificate; its password lives only in a file.
head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$tmp/pass"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Quillo Tervan test signing" \
  -addext "extendedKeyUsage=codeSigning" -addext "keyUsage=digitalSignature" \
  -keyout "$tmp/key.pem" -out "$tmp/cert.pem" >/dev/null 2>&1 || { echo "FAIL openssl req"; exit 1; }
openssl pkcs12 -export -inkey "$tmp/key.pem" -in "$tmp/cert.pem" -passout "file:$tmp/pass" \
  -out "$tmp/sign.p12" >/dev/null 2>&1 || { echo "FAIL openssl pkcs12"; exit 1; }

# Signed release.
if TERVAN_SIGN_P12=$tmp/sign.p12 TERVAN_SIGN_PASSWORD_FILE=$tmp/pass TERVAN_SIGN_CA=$tmp/cert.pem \
    bash "$root/scripts/release.sh" --exe "$exe" --out "$tmp/signed" >"$tmp/signed.log" 2>&1; then
  ok "release with a certificate"
else
  fail "release with a certificate: $(cat "$tmp/signed.log")"
fi
signed=$tmp/signed/quillo-tervan.exe
if grep -q "signed and verified" "$tmp/signed.log" && ! grep -qFf "$tmp/pass" "$tmp/signed.log"; then
  ok "says it signed, never shows the password"
else
  fail "release output: $(cat "$tmp/signed.log")"
fi
if cmp -s "$exe" "$signed"; then fail "the released exe is the unsigned one"; else ok "the released exe differs from the unsigned one"; fi

# The signature is verified independently of the script, and it carries SHA-256 and the product's name.
osslsigncode verify -CAfile "$tmp/cert.pem" -in "$signed" >"$tmp/verify.log" 2>&1
if [ $? -eq 0 ] && grep -q "Signature verification: ok" "$tmp/verify.log"; then
  ok "signature verifies"
else
  fail "signature verification: $(cat "$tmp/verify.log")"
fi
if grep -q "^Message digest algorithm *: SHA256" "$tmp/verify.log" &&
    grep -q "Text description: Quillo Tervan$" "$tmp/verify.log" &&
    grep -q "URL description: https://" "$tmp/verify.log"; then
  ok "SHA-256 digest, product name and address in the signature"
else
  fail "digest or name missing: $(cat "$tmp/verify.log")"
fi

# One changed byte in the middle of the signed content.
cp "$signed" "$tmp/tampered.exe"
size=$(stat -c %s "$tmp/tampered.exe")
at=$((size / 3))
byte=$(od -An -tu1 -j "$at" -N1 "$tmp/tampered.exe" | tr -d ' ')
printf "$(printf '\\%03o' $(((byte + 1) % 256)))" | dd of="$tmp/tampered.exe" bs=1 seek="$at" conv=notrunc status=none
if cmp -s "$signed" "$tmp/tampered.exe"; then
  fail "the byte was not changed"
elif osslsigncode verify -CAfile "$tmp/cert.pem" -in "$tmp/tampered.exe" >"$tmp/tampered.log" 2>&1; then
  fail "a changed byte still verifies"
else
  ok "a changed byte fails verification"
fi

# SHA256SUMS beside the exe matches it.
if (cd "$tmp/signed" && sha256sum --quiet -c SHA256SUMS) >/dev/null 2>&1; then
  ok "SHA256SUMS matches"
else
  fail "SHA256SUMS: $(cat "$tmp/signed/SHA256SUMS" 2>&1)"
fi

# The signature leaves the program intact: it still starts and prints its version.
got=$("$root/scripts/wine-run.sh" "$signed" -version </dev/null 2>/dev/null)
want=$("$root/scripts/wine-run.sh" "$exe" -version </dev/null 2>/dev/null)
if [ -n "$got" ] && [ "$got" = "$want" ]; then ok "signed exe prints its version ($got)"; else fail "signed -version: [$got], unsigned: [$want]"; fi

# A wrong password fails the release and leaves no exe behind.
echo "not-the-password" >"$tmp/wrong"
if TERVAN_SIGN_P12=$tmp/sign.p12 TERVAN_SIGN_PASSWORD_FILE=$tmp/wrong \
    bash "$root/scripts/release.sh" --exe "$exe" --out "$tmp/wrong-out" >"$tmp/wrong.log" 2>&1; then
  fail "a wrong password still released"
elif [ -e "$tmp/wrong-out/quillo-tervan.exe" ]; then
  fail "a failed signing left an exe"
else
  ok "a wrong password fails and releases nothing"
fi

# Without a certificate: the unsigned exe, and one line that says so.
if bash "$root/scripts/release.sh" --exe "$exe" --out "$tmp/plain" >"$tmp/plain.log" 2>&1 &&
    [ "$(wc -l <"$tmp/plain.log")" -eq 1 ] && grep -q "NOT signed" "$tmp/plain.log" &&
    cmp -s "$exe" "$tmp/plain/quillo-tervan.exe"; then
  ok "without a certificate the unsigned exe, said in one line"
else
  fail "unsigned release: $(cat "$tmp/plain.log")"
fi

echo "$passed passed, $fails failed"
[ "$fails" -eq 0 ]
