#!/usr/bin/env bash
# Regenerates the seed corpora of the fuzz targets (fuzz/corpus/<target>/)
# from the committed test PKI (testing/pki) with OpenSSL's command line,
# Bouncy Castle's CAdES signer (testing/bc/CadesSign.java, when a JDK and the
# jars are installed) and fuzz/dertool.py. Every seed is a real structure the
# target reads, behind the selector byte(s) the target expects.
#
#   fuzz/make-corpus.sh            rewrite fuzz/corpus/ in place (inputs of
#                                  past findings, crash-*, are kept)
#
# Signatures, keys and names come from the committed keys; times of signing,
# CRL updates and time stamps are those of the run, so a new run gives the
# same structures with other times.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
pki=$here/../testing/pki
issue=$pki/issue-cert.sh
der=$here/dertool.py
out=$here/corpus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export OPENSSL_CONF=/dev/null  # no system openssl.cnf defaults in what we make

# Inputs kept from findings (crash-*) stay; everything else is made anew.
mkdir -p "$out"
find "$out" -type f ! -name 'crash-*' -delete

# seed TARGET NAME PREFIX FILE: PREFIX (printf %b escapes, e.g. '\x01') then FILE.
seed() {
  mkdir -p "$out/$1"
  { printf '%b' "$3"; cat "$4"; } > "$out/$1/$2"
}
# seedtext TARGET NAME PREFIX TEXT
seedtext() {
  mkdir -p "$out/$1"
  { printf '%b' "$3"; printf '%s' "$4"; } > "$out/$1/$2"
}
hex() { printf '\\x%02x' "$1"; }  # a byte value as a printf %b escape
t="$work"
content="$t/doc.txt"
printf 'documento de teste\n' > "$content"   # 19 bytes: fits the detached selector byte
T3=2.16.76.1.2.303.1

# ---- certificates and CRLs ----------------------------------------------
certs=(root ca a1 a3 company revoked expired nosig)
for c in "${certs[@]}"; do cp "$pki/$c.der" "$t/$c.der"; cp "$pki/$c.pem" "$t/$c.pem"; done
# More shapes, all from committed keys (fixed serials):
"$issue" "$t" tsa --key "$pki/company.key" --serial 7501 --ku digitalSignature --eku critical,timeStamping \
  --policy "$T3" --san email:carimbo@exemplo.com.br --not-before 20250101000000Z --not-after 20261201000000Z >/dev/null
"$issue" "$t" wide --key "$pki/a1.key" --serial 7502 --policies 2.16.76.1.2.1.99,2.16.76.1.2.3.99 \
  --cdp http://127.0.0.1:1/ca.crl --cdp http://127.0.0.1:2/ca.crl --eku clientAuth,emailProtection \
  --ext 'authorityInfoAccess = caIssuers;URI:http://127.0.0.1:1/ca.der,OCSP;URI:http://127.0.0.1:1/ocsp' \
  --san 'email:fulano@exemplo.com.br,DNS:exemplo.com.br,URI:http://exemplo.com.br/,IP:127.0.0.1' \
  --subject '/C=BR/ST=SP/L=São Paulo/O=ICP-Brasil Teste/OU=Secretaria da Receita Federal do Brasil - RFB/OU=AR Teste/CN=JOSÉ DA SILVA ÇÃO:12345678901/emailAddress=jose@exemplo.com.br' \
  --not-after 20510101000000Z >/dev/null
"$issue" "$t" bare --issuer self --key "$pki/nosig.key" --serial 7503 --no-ku --no-bc --policy none \
  --md sha1 --subject '/CN=sem extensões' >/dev/null
"$issue" "$t" subca --ca --key "$pki/ca.key" --serial 7504 --issuer root \
  --ext 'nameConstraints = critical,permitted;DNS:.br,excluded;email:.com' \
  --ext 'policyConstraints = critical,requireExplicitPolicy:0' --subject '/C=BR/O=ICP-Brasil Teste/CN=AC Sub de Teste' >/dev/null
# An elliptic-curve key (made here; its key is thrown away).
openssl ecparam -name prime256v1 -genkey -noout -out "$t/ec.raw" 2>/dev/null
openssl pkcs8 -topk8 -nocrypt -in "$t/ec.raw" -out "$t/ec.keyin"
"$issue" "$t" ec --key "$t/ec.keyin" --serial 7505 --ku digitalSignature >/dev/null
certs+=(tsa wide bare subca ec)

cp "$pki/ca.crl" "$t/ca.crl"; cp "$pki/root.crl" "$t/root.crl"
"$issue" --crl "$t/many.crl" --revoke "$pki/a1.pem" --revoke "$pki/a3.pem" --revoke "$pki/revoked.pem" \
  --reason cessationOfOperation >/dev/null
"$issue" --crl "$t/delta.crl" --revoke "$pki/revoked.pem" --crl-ext '2.5.29.27 = critical,DER:020101' >/dev/null
"$issue" --crl "$t/shortlived.crl" --issuer root --hours 1 >/dev/null
crls=(ca root many delta shortlived)

# ---- CMS signed data ----------------------------------------------------
sign() {  # sign NAME [openssl cms options...]
  local name=$1; shift
  openssl cms -sign -binary -outform DER -in "$content" -out "$t/$name.p7" "$@"
}
A1=(-signer "$pki/a1.pem" -inkey "$pki/a1.key")
A3=(-signer "$pki/a3.pem" -inkey "$pki/a3.key")
CO=(-signer "$pki/company.pem" -inkey "$pki/company.key")
sign attached -nodetach -md sha256 "${A1[@]}" -certfile "$pki/ca.pem"
sign detached -md sha256 "${A1[@]}" -certfile "$pki/ca.pem"
sign twosigners -nodetach -md sha256 "${A1[@]}" "${A3[@]}" -certfile "$pki/ca.pem"
sign withcrl0 -nodetach -md sha512 "${CO[@]}" -certfile "$pki/ca.pem"
"$der" add-crl "$t/withcrl0.p7" "$pki/ca.crl" > "$t/withcrl.p7"
sign nocerts -nodetach -md sha256 -nocerts "${A1[@]}"
sign sha1 -nodetach -md sha1 -nosmimecap "${A3[@]}"
sign noattr -nodetach -md sha256 -noattr "${A1[@]}"
sign keyid -nodetach -md sha256 -keyid "${CO[@]}" -certfile "$pki/root.pem"
sign ectype -nodetach -md sha256 -econtent_type 1.2.840.113549.1.9.16.1.4 "${A1[@]}"
sign ecsigner -nodetach -md sha256 -signer "$t/ec.pem" -inkey "$t/ec.keyin"
openssl cms -resign -binary -inform DER -outform DER -in "$t/attached.p7" -out "$t/cosigned.p7" "${A3[@]}" -md sha256
openssl crl2pkcs7 -nocrl -certfile "$pki/a1.pem" -certfile "$pki/ca.pem" -outform DER -out "$t/certsonly.p7"
openssl crl2pkcs7 -in "$pki/ca.crl.pem" -certfile "$pki/ca.pem" -outform DER -out "$t/certsandcrl.p7"
openssl cms -encrypt -binary -aes256 -outform DER -in "$content" -out "$t/enveloped.p7" "$pki/a1.pem"
openssl cms -data_create -binary -outform DER -in "$content" -out "$t/data.p7"
openssl cms -digest_create -binary -outform DER -in "$content" -out "$t/digested.p7"

# Time-stamp tokens from openssl's authority over a signer's signature value,
# added as the signer's signature time-stamp attribute.
echo 01 > "$t/tsaserial"
cat > "$t/ts.cnf" <<EOF
[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
dir = $t
serial = \$dir/tsaserial
crypto_device = builtin
signer_cert = \$dir/tsa.pem
signer_key = \$dir/tsa.key
signer_digest = sha256
certs = $pki/ca.pem
default_policy = $T3
digests = sha1, sha256, sha512
accuracy = secs:1, millisecs:500, microsecs:100
clock_precision_digits = 3
ordering = yes
tsa_name = yes
ess_cert_id_chain = no
ess_cert_id_alg = sha256
EOF
stamp() {  # stamp IN.p7 INDEX OUT.p7 [query options]
  local in=$1 index=$2 outp=$3; shift 3
  "$der" signature "$in" "$index" > "$t/sig.bin"
  openssl ts -query -data "$t/sig.bin" -cert "$@" -out "$t/q.tsq" 2>/dev/null
  openssl ts -reply -config "$t/ts.cnf" -queryfile "$t/q.tsq" -token_out -out "$t/tok.der" 2>/dev/null
  "$der" add-unsigned "$in" "$index" 1.2.840.113549.1.9.16.2.14 "$t/tok.der" > "$outp"
}
stamp "$t/attached.p7" 0 "$t/stamped.p7" -sha256
cp "$t/tok.der" "$t/token.p7"
stamp "$t/twosigners.p7" 1 "$t/stamped2.p7" -sha512 -no_nonce
stamp "$t/stamped2.p7" 0 "$t/stamped3.p7" -sha1
cms=(attached detached twosigners withcrl nocerts sha1 noattr keyid ectype ecsigner cosigned certsonly certsandcrl
     enveloped data digested stamped token stamped2 stamped3)

# CAdES signatures (signature policy, signing-certificate v2) from Bouncy Castle.
jars=/usr/share/java/bcprov.jar:/usr/share/java/bcpkix.jar:/usr/share/java/bcutil.jar
if command -v javac >/dev/null && [ -f /usr/share/java/bcpkix.jar ]; then
  mkdir -p "$t/bc"
  javac -nowarn -d "$t/bc" -cp "$jars" "$here/../testing/bc/CadesSign.java" 2>/dev/null
  java -cp "$t/bc:$jars" CadesSign \
    --cert "$pki/a1.pem" --key "$pki/a1.key" --chain "$pki/ca.pem" --in "$content" --out "$t/cades.p7" \
      --signing-time 20261218100000Z --policy-oid 2.16.76.1.7.1.1.2.3 --policy-hash 00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff \
      --policy-uri http://politicas.icpbrasil.gov.br/PA_AD_RB_v2_3.der \
    --then --cert "$pki/a3.pem" --key "$pki/a3.key" --chain "$pki/ca.pem" --in "$content" --out "$t/cadesdetached.p7" \
      --detached --signing-time 20261218100000Z --policy-oid 2.16.76.1.7.1.1.2.3 \
    --then --cert "$pki/company.pem" --key "$pki/company.key" --in "$content" --out "$t/cadescosign.p7" \
      --cosign "$t/cades.p7" --signing-time 20261218110000Z --policy-oid 2.16.76.1.7.1.2.2.3 --sha1 \
    --then --cert "$pki/a1.pem" --key "$pki/a1.key" --in "$content" --out "$t/cadesplain.p7" \
      --no-ess --no-signing-time --rsa-encryption
  stamp "$t/cades.p7" 0 "$t/cadesstamped.p7" -sha256
  cms+=(cades cadesdetached cadescosign cadesplain cadesstamped)
else
  echo "make-corpus: no JDK or Bouncy Castle jars; the CAdES seeds are left out" >&2
fi
detached=(detached cadesdetached)
is_detached() { local d; for d in "${detached[@]}"; do [ "$d" = "$1" ] && return 0; done; return 1; }

# OCSP responses (the codec reads them).
serial_a1=$(openssl x509 -in "$pki/a1.pem" -noout -serial | cut -d= -f2)
serial_rv=$(openssl x509 -in "$pki/revoked.pem" -noout -serial | cut -d= -f2)
printf 'V\t400101000000Z\t\t%s\tunknown\t/CN=a1\nR\t400101000000Z\t250601000000Z,keyCompromise\t%s\tunknown\t/CN=revoked\n' \
  "$serial_a1" "$serial_rv" > "$t/index.txt"
for who in a1 revoked; do
  openssl ocsp -issuer "$pki/ca.pem" -cert "$pki/$who.pem" -reqout "$t/$who.ocspreq" -no_nonce >/dev/null 2>&1
  openssl ocsp -index "$t/index.txt" -rsigner "$pki/ca.pem" -rkey "$pki/ca.key" -CA "$pki/ca.pem" -ndays 7 \
    -reqin "$t/$who.ocspreq" -respout "$t/$who.ocsp" >/dev/null 2>&1
done
printf '\x30\x03\x0a\x01\x01' > "$t/malformed.ocsp"   # status malformedRequest, no body

# ---- small DER values ---------------------------------------------------
mkval() { printf '%b' "$2" > "$t/$1.val"; }  # mkval NAME BYTES
mkval printable '\x13\x05Teste'
mkval utf8 '\x0c\x0aS\xc3\xa3o Paulo'
mkval ia5 '\x16\x13carimbo@exemplo.com'
mkval bmp '\x1e\x08\x00J\x00o\x00s\x00\xe9'
mkval utc '\x17\x0d261218100000Z'
mkval gen '\x18\x0f20261218100000Z'
mkval genfrac '\x18\x1320261218100000.125Z'
mkval gen2051 '\x18\x0f20510101000000Z'
mkval octets '\x04\x08\x01\x02\x03\x04\x05\x06\x07\x08'
mkval integer '\x02\x09\x00\x80\x00\x00\x00\x00\x00\x00\x01'
mkval negint '\x02\x01\x80'
mkval reason '\x0a\x01\x01'
mkval reasonhold '\x0a\x01\x06'
mkval crlnumber '\x02\x02\x10\x01'
mkval bits '\x03\x02\x07\x80'
mkval bitslong '\x03\x03\x00\xff\x01'
mkval null '\x05\x00'
mkval bool '\x01\x01\xff'
mkval seqany '\x30\x16\x02\x01\x01\x13\x02BR\x0c\x03S\xc3\xa3\x04\x01\x00\x06\x03\x55\x04\x03\x05\x00'
mkval seqempty '\x30\x00'
mkval tagged '\xa0\x0b\x30\x09\x06\x03\x55\x04\x06\x13\x02BR'
mkval algsha256 '\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01\x05\x00'
mkval algnoparam '\x30\x0b\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x03'
mkval algrsa '\x30\x0d\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0b\x05\x00'
mkval eku '\x30\x14\x06\x08\x2b\x06\x01\x05\x05\x07\x03\x02\x06\x08\x2b\x06\x01\x05\x05\x07\x03\x04'
mkval invalidity '\x18\x0f20250301120000Z'
mkval delta '\x02\x01\x01'

for c in "${certs[@]}"; do
  "$der" name "$t/$c.der" subject > "$t/$c.subject"
  "$der" name "$t/$c.der" issuer > "$t/$c.issuer"
done
ext() {  # ext CERT OID NAME: the extension value, when the certificate has it
  "$der" ext "$t/$1.der" "$2" > "$t/$3.val" 2>/dev/null || rm -f "$t/$3.val"
}
ext a1 2.5.29.15 ku;          ext ca 2.5.29.15 kuca
ext a1 2.5.29.19 bc;          ext ca 2.5.29.19 bcca;     ext subca 2.5.29.19 bcsub
ext a1 2.5.29.14 ski;         ext a1 2.5.29.35 aki
ext wide 2.5.29.37 ekuwide;   ext tsa 2.5.29.37 ekutsa
ext a1 2.5.29.32 policies;    ext wide 2.5.29.32 policieswide
ext a1 2.5.29.31 cdp;         ext wide 2.5.29.31 cdpwide
ext a1 2.5.29.17 san;         ext company 2.5.29.17 sancompany; ext wide 2.5.29.17 sanwide
ext wide 1.3.6.1.5.5.7.1.1 aia
ext subca 2.5.29.30 nameconstraints
"$der" ext "$t/ca.crl" 2.5.29.20 > "$t/crlnumber2.val"
"$der" ext "$t/ca.crl" 2.5.29.35 > "$t/crlaki.val"
"$der" entry-ext "$t/ca.crl" 2.5.29.21 > "$t/entryreason.val"
"$der" sigalg "$t/a1.der" > "$t/sigalg.val"
"$der" spki "$t/a1.der" > "$t/spki.val"
"$der" spki "$t/ec.der" > "$t/spkiec.val"
"$der" validity "$t/wide.der" > "$t/validity.val"

# ---- fuzz_certificate: 0 certificate, 1 CRL, 2 name (and RDN value) ------
for c in "${certs[@]}"; do seed fuzz_certificate "cert-$c" '\x00' "$t/$c.der"; done
for c in "${crls[@]}"; do seed fuzz_certificate "crl-$c" '\x01' "$t/$c.crl"; done
for c in root a1 company wide bare; do seed fuzz_certificate "name-$c" '\x02' "$t/$c.subject"; done
seed fuzz_certificate name-issuer-subca '\x02' "$t/subca.issuer"
seedtext fuzz_certificate rdnvalue-utf8 '\x02' 'AC Intermediária de Teste'
seed fuzz_certificate name-empty '\x02' "$t/seqempty.val"

# ---- fuzz_engine_x509: 0 certificate, 1 CRL, 2 extension ----------------
for c in "${certs[@]}"; do seed fuzz_engine_x509 "cert-$c" '\x00' "$t/$c.der"; done
for c in "${crls[@]}"; do seed fuzz_engine_x509 "crl-$c" '\x01' "$t/$c.crl"; done
# The extension table's order; the byte after the selector picks the entry.
engine_ext() {  # engine_ext INDEX VALUE-NAME...
  # The same entry twice (the second is a repeat), and the entry with the
  # next one (which reads the same value as its own type).
  local k=$1; shift
  local same other v
  same=$(hex "$("$der" selector "$k")"); other=$(hex "$("$der" selector "$k" $(((k + 1) % 13)))")
  for v in "$@"; do
    [ -f "$t/$v.val" ] || continue
    seed fuzz_engine_x509 "ext-$k-$v" "\\x02$same" "$t/$v.val"
    seed fuzz_engine_x509 "ext-$k-$v-next" "\\x02$other" "$t/$v.val"
  done
  return 0
}
engine_ext 0 ku kuca bits
engine_ext 1 bc bcca bcsub
engine_ext 2 ski
engine_ext 3 ekuwide ekutsa
engine_ext 4 policies policieswide
engine_ext 5 cdp cdpwide
engine_ext 6 san sancompany sanwide
engine_ext 7 aia
engine_ext 8 aki crlaki
engine_ext 9 crlnumber crlnumber2
engine_ext 10 reason entryreason reasonhold
engine_ext 11 invalidity
engine_ext 12 delta

# ---- fuzz_codec: the first byte picks the structure type (bit 7: also the
# allocating decode); the order is the table of the target.
codec() {  # codec INDEX VALUE-FILE...
  local k=$1; shift
  local plain alloc f
  plain=$(hex "$k"); alloc=$(hex $((128 + (k + 25 - 3) % 25)))
  for f in "$@"; do
    [ -f "$f" ] || continue
    local base; base=$(basename "$f"); base=${base%.*}
    seed fuzz_codec "$k-$base" "$plain" "$f"
    seed fuzz_codec "$k-$base-alloc" "$alloc" "$f"
  done
}
codec 0 "$t/printable.val" "$t/utf8.val" "$t/ia5.val" "$t/bmp.val"
codec 1 "$t/a1.subject" "$t/wide.subject" "$t/seqempty.val"
codec 2 "$t/san.val" "$t/sancompany.val" "$t/sanwide.val"
codec 3 "$t/ku.val" "$t/kuca.val"
codec 4 "$t/bc.val" "$t/bcsub.val"
codec 5 "$t/policies.val" "$t/policieswide.val"
codec 6 "$t/utc.val"
codec 7 "$t/octets.val" "$t/ski.val"
codec 8 "$t/integer.val" "$t/negint.val"
codec 9 "$t/reason.val" "$t/reasonhold.val"
codec 10 "$t/utc.val" "$t/gen2051.val"
codec 11 "$t/aki.val" "$t/crlaki.val"
codec 12 "$t/aia.val"
codec 13 "$t/attached.p7" "$t/certsonly.p7" "$t/data.p7"
codec 14 "$t/seqany.val" "$t/policieswide.val" "$t/validity.val"
codec 15 "$t/cdp.val" "$t/cdpwide.val"
codec 16 "$t/eku.val" "$t/ekutsa.val"
codec 17 "$t/a1.ocsp" "$t/revoked.ocsp" "$t/malformed.ocsp"
codec 18 "$t/ski.val"
codec 19 "$t/crlnumber.val" "$t/crlnumber2.val"
codec 20 "$t/ku.val"
codec 21 "$t/sanwide.val"
codec 22 "$t/invalidity.val" "$t/genfrac.val"
codec 23 "$t/utc.val" "$t/gen2051.val"
codec 24 "$t/bits.val" "$t/bitslong.val" "$t/kuca.val"

# ---- fuzz_der_types: any DER --------------------------------------------
for c in a1 company wide ec; do seed fuzz_der_types "cert-$c" '' "$t/$c.der"; done
for c in ca many; do seed fuzz_der_types "crl-$c" '' "$t/$c.crl"; done
for v in seqany tagged algsha256 algnoparam algrsa san sanwide sancompany aia cdpwide policieswide validity \
         sigalg spkiec eku; do
  seed fuzz_der_types "$v" '' "$t/$v.val"
done
seed fuzz_der_types name-wide '' "$t/wide.subject"
seed fuzz_der_types cms-stamped '' "$t/stamped.p7"
for v in utc gen genfrac printable utf8 integer; do   # one value inside a SEQUENCE
  python3 -c 'import sys; b=open(sys.argv[1],"rb").read(); sys.stdout.buffer.write(bytes([0x30,len(b)])+b)' \
    "$t/$v.val" > "$t/seq-$v.val"
  seed fuzz_der_types "seq-$v" '' "$t/seq-$v.val"
done

# ---- fuzz_cms_content_info and fuzz_message -----------------------------
for m in "${cms[@]}"; do
  seed fuzz_cms_content_info "$m" '' "$t/$m.p7"
  if is_detached "$m"; then
    # selector: bit 0 detached, bits 1-7 the content's length at the end
    seed fuzz_message "$m" "$(hex $(( $(wc -c < "$content") * 2 + 1 )))" "$t/$m.p7"
    cat "$content" >> "$out/fuzz_message/$m"
    seed fuzz_message "$m-nocontent" '\x01' "$t/$m.p7"
  else
    seed fuzz_message "$m" '\x00' "$t/$m.p7"
  fi
done

# ---- fuzz_oid: DER identifiers, contents only, and texts ----------------
for o in 2.16.76.1.2.1.99 1.2.840.113549.1.9.16.2.14 2.5.29.17 1.3.6.1.4.1.311.10.3.12 \
         2.999.18446744073709551617 0.9.2342.19200300.100.1.1 2.16.76.1.7.1.1.2.3; do
  "$der" oid "$o" > "$t/oid.der"
  seed fuzz_oid "der-$o" '' "$t/oid.der"
  tail -c +3 "$t/oid.der" > "$t/oid.contents"
  seed fuzz_oid "contents-$o" '' "$t/oid.contents"
  seedtext fuzz_oid "text-$o" '' "$o"
done

# ---- fuzz_policy_list: a list of signature policies, and Base64 texts ----
lpa() {  # lpa NAME VERSION-LINE: the list in openssl's generator syntax
  cat > "$t/$1.cnf" <<EOF
asn1 = SEQUENCE:lpa
[lpa]
$2
policies = SEQUENCE:policies
nextUpdate = GENTIME:20270101000000Z
[policies]
p1 = SEQUENCE:rb
p2 = SEQUENCE:rt
p3 = SEQUENCE:revoked
[period1]
notBefore = GENTIME:20120101000000Z
notAfter = GENTIME:20300621000000Z
[period2]
notBefore = GENTIME:20100101000000Z
[digest]
alg = SEQUENCE:sha256
value = FORMAT:HEX,OCTETSTRING:00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff
[sha256]
oid = OID:2.16.840.1.101.3.4.2.1
[rb]
period = SEQUENCE:period1
oid = OID:2.16.76.1.7.1.1.2.3
uri = IA5STRING:http://politicas.icpbrasil.gov.br/PA_AD_RB_v2_3.der
digest = SEQUENCE:digest
[rt]
period = SEQUENCE:period1
oid = OID:2.16.76.1.7.1.2.2.3
uri = IA5STRING:http://politicas.icpbrasil.gov.br/PA_AD_RT_v2_3.der
digest = SEQUENCE:digest
[revoked]
period = SEQUENCE:period2
revocationDate = GENTIME:20200101000000Z
oid = OID:2.16.76.1.7.1.1.1
uri = IA5STRING:http://politicas.icpbrasil.gov.br/PA_AD_RB.der
digest = SEQUENCE:digest
EOF
  openssl asn1parse -genconf "$t/$1.cnf" -out "$t/$1.der" -noout
}
lpa lpa-v2 'version = INTEGER:1'
lpa lpa-v1 ''
for l in lpa-v1 lpa-v2; do seed fuzz_policy_list "$l" '' "$t/$l.der"; done
base64 -w 64 "$t/lpa-v2.der" > "$t/lpa.b64"
seed fuzz_policy_list lpa-base64 '' "$t/lpa.b64"
seed fuzz_policy_list cert-pem '' "$pki/a1.pem"
seed fuzz_policy_list crl-pem '' "$pki/ca.crl.pem"
base64 -w 0 "$t/ca.crl" > "$t/crl.b64"
seed fuzz_policy_list crl-base64-oneline '' "$t/crl.b64"

# ---- fuzz_registry: hive texts and recipes -------------------------------
hive() { printf '%s' "$2" > "$t/$1.hive"; seed fuzz_registry "$1" '' "$t/$1.hive"; }
hive empty ''
hive header $'; lumidor registry hive 1\n'
hive settings $'; lumidor registry hive 1\n[SOFTWARE\\Davro\\LUMIDOR DAVRO QORT]\n"IECHECK"=dword:00000001\n"PROXYHOST"=sz:"proxy.local"\n"PROXYPORT"=sz:"3128"\n[K]\n"V"=sz:"valor com \\"aspas\\" e \\\\ barra"\n"BLOB"=hex:00ff10\n'
hive escapes $'; lumidor registry hive 1\n[K\\sub%5Bchave%5D%25]\n"nome\\x01"=sz:"S\xc3\xa3o Paulo\\x7f"\n"D"=dword:FFFFFFFF\n[K\\sub%5Bchave%5D%25\\mais]\n"E"=hex:\n'
hive many $'; lumidor registry hive 1\n[A]\n[A\\B]\n"x"=dword:00000000\n[A\\B\\C]\n[K]\n"V"=dword:0000002A\n"v2"=sz:""\n[Z]\n'
# Recipes: 'G', depth (3 bytes), 0xFF for a wide hive, siblings, name length, name byte, then raw text.
recipe() { printf '%b' "$2" > "$out/fuzz_registry/$1"; }
recipe recipe-deep513 'G\x00\x02\x01\x00\x00\x00a'
recipe recipe-deep512 'G\x00\x02\x00\x00\x02\x00b[K]\n"V"=dword:00000002\n'
recipe recipe-deep1500 'G\x00\x05\xdc\x00\x00\x00c'
recipe recipe-longname 'G\x00\x00\x01\x00\x05\xffn'
recipe recipe-name255 'G\x00\x00\x02\x00\x03\xfem'
recipe recipe-wide 'G\x00\x00\x01\xff\x64\x03w'

n=$(find "$out" -type f | wc -l)
size=$(du -sb "$out" | cut -f1)
echo "make-corpus: $n seeds, $size bytes in $out"
