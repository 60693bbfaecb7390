#!/usr/bin/env bash
# Issues a short-lived certificate of a1's holder with a1's key, for trying
# co-signatures under a signature policy (which allows an A1 certificate at
# most a year of validity; the committed a1 is valid for 15 years).
#
#   issue-short-a1.sh OUTDIR [DAYS]
#
# Writes OUTDIR/a1-curto.pem, .der, .key, the PKCS #12 file a1-curto.p12
# (certificate, key and the intermediate) and its password in a1-curto.pass.
# The certificate is valid from a day ago for DAYS days (default 300), with
# a1's subject, holder fields, policy and extended key usage, issued by the
# test intermediate.
set -euo pipefail
pki=$(cd "$(dirname "$0")" && pwd)
usage() { sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; }
case ${1:-} in -h | --help) usage; exit 0 ;; esac
if [ $# -lt 1 ] || [ $# -gt 2 ]; then usage >&2; exit 2; fi
out=$1
days=${2:-300}
case $days in '' | *[!0-9]*) echo "issue-short-a1.sh: DAYS must be a number of days" >&2; exit 2 ;; esac
mkdir -p "$out"
nb=$(date -u -d '-1 day' +%Y%m%d%H%M%SZ)
na=$(date -u -d "+$days days" +%Y%m%d%H%M%SZ)
"$pki/issue-cert.sh" "$out" a1-curto --key "$pki/a1.key" \
  --subject '/C=BR/O=ICP-Brasil Teste/OU=AC Intermediária de Teste/OU=Presencial/CN=FULANO DE TAL:12345678901' \
  --policy 2.16.76.1.2.1.99 --eku clientAuth,emailProtection --cdp http://127.0.0.1:1/ca.crl \
  --san 'email:fulano@exemplo.com.br,otherName:2.16.76.1.3.1;OCT:15031980123456789011234567890112345678SSPSP,otherName:2.16.76.1.3.6;OCT:123456789012,otherName:2.16.76.1.3.5;OCT:1234567890121230456SAO PAULO SP' \
  --not-before "$nb" --not-after "$na"
echo curto > "$out/a1-curto.pass"
openssl pkcs12 -export -in "$out/a1-curto.pem" -inkey "$out/a1-curto.key" -certfile "$pki/ca.pem" \
  -name 'FULANO DE TAL' -passout "file:$out/a1-curto.pass" -out "$out/a1-curto.p12"
echo "$out/a1-curto.p12 (password in $out/a1-curto.pass), valid from $nb to $na"
