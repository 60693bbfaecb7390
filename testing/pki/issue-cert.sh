#!/usr/bin/env bash
# Issues test certificates and CRLs at run time from the committed test PKI keys.
#
#   issue-cert.sh OUTDIR NAME [options]        -> OUTDIR/NAME.pem, NAME.der, NAME.key
#   issue-cert.sh --crl OUTFILE [crl options]  -> a DER CRL (OUTFILE) and OUTFILE.pem
#
# Certificate options:
#   --issuer ca|root|self     issuing authority (default ca; self = self-signed, an untrusted root)
#   --ca                      make a CA certificate (basicConstraints CA:true, keyCertSign, cRLSign)
#   --cdp URL                 CRL distribution point (repeatable; default none)
#   --ku LIST                 keyUsage (default digitalSignature,nonRepudiation,keyEncipherment)
#   --no-ku                   no keyUsage extension
#   --policy OID              certificate policy (default 2.16.76.1.2.1.99; "none" for no policies)
#   --policies OID,OID        several policies, in this order
#   --subject DN              subject in openssl's /K=V form (default /C=BR/O=ICP-Brasil Teste/CN=NAME)
#   --san LINE                subjectAltName value in openssl's syntax, e.g.
#                             'email:x@y.br,otherName:2.16.76.1.3.1;OCT:1503...' (ASCII text;
#                             a comma cannot appear in an inline value)
#   --not-before YYYYMMDDHHMMSSZ   (default 20250101000000Z)
#   --not-after  YYYYMMDDHHMMSSZ   (default 20400101000000Z)
#   --key FILE                use this key instead of a new RSA-2048 key
#   --serial HEX              serial number (default random)
#   --md sha1|sha256          signature hash (default sha256)
#   --eku LIST                extendedKeyUsage in openssl's syntax, e.g. 'critical,timeStamping'
#                             or 'clientAuth,emailProtection' (default none)
#   --ext LINE                one more extension line for the certificate, e.g.
#                             'basicConstraints = critical,CA:true' (repeatable; a basicConstraints
#                             line replaces the default CA:false of an end entity)
#   --no-bc                   no basicConstraints extension (end entities only)
#
# CRL options:
#   --issuer ca|root          signer of the list (default ca)
#   --revoke CERT.pem         a certificate to list (repeatable)
#   --reason REASON           reason of the listed certificates (default keyCompromise)
#   --hours N                 nextUpdate N hours from now (default 24*3650)
#   --crl-ext LINE            one more CRL extension line in openssl's syntax, e.g.
#                             '2.5.29.27 = critical,DER:020101' (a delta list) (repeatable)
set -euo pipefail
pki=$(cd "$(dirname "$0")" && pwd)

usage() { sed -n '2,32p' "$0" | sed 's/^# \{0,1\}//'; exit "${1:-0}"; }
[ $# -ge 1 ] || usage 2
[ "$1" = "--help" ] && usage 0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/new"
: > "$work/index.txt"
echo 01 > "$work/crlnumber"

write_cnf() {
  cat > "$work/ca.cnf" <<EOF
[ ca ]
default_ca = ca_default
[ ca_default ]
dir = $work
database = \$dir/index.txt
new_certs_dir = \$dir/new
serial = \$dir/serial
crlnumber = \$dir/crlnumber
default_md = $1
policy = policy_any
unique_subject = no
copy_extensions = none
default_crl_days = 3650
email_in_dn = no
[ policy_any ]
countryName = optional
organizationName = optional
organizationalUnitName = optional
commonName = supplied
[ req ]
distinguished_name = dn
prompt = no
[ dn ]
CN = unused
[ crl_ext ]
authorityKeyIdentifier = keyid
EOF
}

if [ "$1" = "--crl" ]; then
  out=$2; shift 2
  issuer=ca; reason=keyCompromise; hours=$((24 * 3650)); revoke=(); crlexts=()
  while [ $# -gt 0 ]; do
    case $1 in
      --issuer) issuer=$2; shift 2 ;;
      --revoke) revoke+=("$2"); shift 2 ;;
      --reason) reason=$2; shift 2 ;;
      --hours) hours=$2; shift 2 ;;
      --crl-ext) crlexts+=("$2"); shift 2 ;;
      *) echo "unknown option $1" >&2; exit 2 ;;
    esac
  done
  write_cnf sha256
  for l in "${crlexts[@]}"; do echo "$l" >> "$work/ca.cnf"; done
  echo 01 > "$work/serial"
  for c in "${revoke[@]}"; do
    openssl ca -config "$work/ca.cnf" -cert "$pki/$issuer.pem" -keyfile "$pki/$issuer.key" \
      -revoke "$c" -crl_reason "$reason" 2>/dev/null
  done
  openssl ca -gencrl -config "$work/ca.cnf" -cert "$pki/$issuer.pem" -keyfile "$pki/$issuer.key" \
    -crlexts crl_ext -crlhours "$hours" -out "$out.pem" 2>/dev/null
  openssl crl -in "$out.pem" -outform DER -out "$out"
  exit 0
fi

[ $# -ge 2 ] || usage 2
outdir=$1; name=$2; shift 2
issuer=ca; isca=""; cdps=(); ku="digitalSignature,nonRepudiation,keyEncipherment"; policies="2.16.76.1.2.1.99"
subject=""; san=""; nb=20250101000000Z; na=20400101000000Z; key=""; serial=""; md=sha256; eku=""; exts=(); nobc=""
while [ $# -gt 0 ]; do
  case $1 in
    --issuer) issuer=$2; shift 2 ;;
    --ca) isca=1; shift ;;
    --cdp) cdps+=("$2"); shift 2 ;;
    --ku) ku=$2; shift 2 ;;
    --no-ku) ku=""; shift ;;
    --policy) policies=$2; shift 2 ;;
    --policies) policies=$2; shift 2 ;;
    --subject) subject=$2; shift 2 ;;
    --san) san=$2; shift 2 ;;
    --not-before) nb=$2; shift 2 ;;
    --not-after) na=$2; shift 2 ;;
    --key) key=$2; shift 2 ;;
    --serial) serial=$2; shift 2 ;;
    --md) md=$2; shift 2 ;;
    --eku) eku=$2; shift 2 ;;
    --ext) exts+=("$2"); shift 2 ;;
    --no-bc) nobc=1; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
[ -n "$subject" ] || subject="/C=BR/O=ICP-Brasil Teste/CN=$name"
[ -n "$serial" ] || serial=$(openssl rand -hex 8 | sed 's/^[89a-f]/1/')
echo "$serial" > "$work/serial"
mkdir -p "$outdir"
if [ -n "$key" ]; then cp "$key" "$outdir/$name.key"; else
  openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$outdir/$name.key" 2>/dev/null
fi
write_cnf "$md"
{
  echo "[ ext ]"
  if [ -n "$isca" ]; then
    echo "basicConstraints = critical,CA:true"
    echo "keyUsage = critical,keyCertSign,cRLSign"
  else
    ownbc=""
    for l in "${exts[@]}"; do case $l in basicConstraints*) ownbc=1 ;; esac; done
    [ -n "$ownbc" ] || [ -n "$nobc" ] || echo "basicConstraints = critical,CA:false"
    [ -n "$ku" ] && echo "keyUsage = critical,$ku"
  fi
  echo "subjectKeyIdentifier = hash"
  [ "$issuer" != self ] && echo "authorityKeyIdentifier = keyid"
  [ "$policies" != none ] && echo "certificatePolicies = $policies"
  if [ ${#cdps[@]} -gt 0 ]; then
    line=""
    for u in "${cdps[@]}"; do line="${line:+$line,}URI:$u"; done
    echo "crlDistributionPoints = $line"
  fi
  [ -n "$san" ] && echo "subjectAltName = $san"
  [ -n "$eku" ] && echo "extendedKeyUsage = $eku"
  for l in "${exts[@]}"; do echo "$l"; done
} >> "$work/ca.cnf"
openssl req -new -key "$outdir/$name.key" -subj "$subject" -utf8 -config "$work/ca.cnf" -out "$work/req.csr"
if [ "$issuer" = self ]; then
  openssl ca -batch -notext -utf8 -config "$work/ca.cnf" -selfsign -keyfile "$outdir/$name.key" -extensions ext \
    -startdate "$nb" -enddate "$na" -in "$work/req.csr" -out "$outdir/$name.pem" 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
else
  openssl ca -batch -notext -utf8 -config "$work/ca.cnf" -cert "$pki/$issuer.pem" -keyfile "$pki/$issuer.key" -extensions ext \
    -startdate "$nb" -enddate "$na" -in "$work/req.csr" -out "$outdir/$name.pem" 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
fi
openssl x509 -in "$outdir/$name.pem" -outform DER -out "$outdir/$name.der"
