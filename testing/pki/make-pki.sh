#!/usr/bin/env bash
# Makes the committed test PKI: an ICP-Brasil-shaped hierarchy (root,
# intermediate, end entities with ICP-Brasil policies and holder fields in the
# subject alternative name, a revoked one, an expired one) with CRLs.
# Tests never run this; they use the committed files and issue-cert.sh.
# Keys that exist are kept, so that a run makes the same certificates again
# (the CRLs get new dates and the PKCS #12 files new salts).
set -euo pipefail
cd "$(dirname "$0")"
here=$(pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

rm -f ./*.pem ./*.der ./*.crl ./*.p12 ./*.p12.pass

newkey() { [ -f "$1.key" ] || openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1.key" 2>/dev/null; }

# Holder-field values at their layouts' full widths.
# 2.16.76.1.3.1: birth date (8) CPF (11) NIS (11) RG and issuing body (15+6)
PF_A1="15031980123456789011234567890112345678SSPSP"
PF_A3="010119759876543210010987654321000000001234567SSP MG"
# 2.16.76.1.3.5: voter number (12) zone (3) section (4) city and state (22)
VOTER_A1="1234567890121230456SAO PAULO SP"
VOTER_A3="9876543210980450012BELO HORIZONTE MG"
CEI_PF="123456789012"
# Company: responsible's name, CNPJ (14), responsible's data, CEI (12)
RESP_NAME="MARIA DA SILVA"
CNPJ="12345678000195"
PF_RESP="201119701112223334400000000000223344556677889SSP RJ"
CEI_PJ="998877665544"

cat > "$work/ca.cnf" <<EOF
[ ca ]
default_ca = ca_default
[ ca_default ]
dir = $work/CADIR
database = \$dir/index.txt
new_certs_dir = \$dir/new
serial = \$dir/serial
crlnumber = \$dir/crlnumber
default_md = sha256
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
[ v3_root ]
basicConstraints = critical,CA:true
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
certificatePolicies = 2.16.76.1.1.0
[ v3_ca ]
basicConstraints = critical,CA:true,pathlen:0
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
certificatePolicies = 2.16.76.1.1.99
crlDistributionPoints = URI:http://127.0.0.1:1/root.crl
[ v3_a1 ]
basicConstraints = critical,CA:false
keyUsage = critical,digitalSignature,nonRepudiation,keyEncipherment
extendedKeyUsage = clientAuth,emailProtection
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
certificatePolicies = 2.16.76.1.2.1.99
crlDistributionPoints = URI:http://127.0.0.1:1/ca.crl
subjectAltName = @san_a1
[ san_a1 ]
email = fulano@exemplo.com.br
otherName.1 = 2.16.76.1.3.1;FORMAT:ASCII,OCT:$PF_A1
otherName.2 = 2.16.76.1.3.6;FORMAT:ASCII,OCT:$CEI_PF
otherName.3 = 2.16.76.1.3.5;FORMAT:ASCII,OCT:$VOTER_A1
[ v3_a3 ]
basicConstraints = critical,CA:false
keyUsage = critical,digitalSignature,nonRepudiation,keyEncipherment
extendedKeyUsage = clientAuth,emailProtection
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
certificatePolicies = 2.16.76.1.2.3.99
crlDistributionPoints = URI:http://127.0.0.1:1/ca.crl
subjectAltName = @san_a3
[ san_a3 ]
email = beltrana@exemplo.com.br
otherName.1 = 2.16.76.1.3.1;FORMAT:ASCII,OCT:$PF_A3
otherName.2 = 2.16.76.1.3.6;FORMAT:ASCII,OCT:$CEI_PF
otherName.3 = 2.16.76.1.3.5;FORMAT:ASCII,OCT:$VOTER_A3
[ v3_company ]
basicConstraints = critical,CA:false
keyUsage = critical,digitalSignature,nonRepudiation,keyEncipherment
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
certificatePolicies = 2.16.76.1.2.1.98
crlDistributionPoints = URI:http://127.0.0.1:1/ca.crl
subjectAltName = @san_company
[ san_company ]
email = contato@empresa.com.br
otherName.1 = 2.16.76.1.3.4;FORMAT:ASCII,OCT:$PF_RESP
otherName.2 = 2.16.76.1.3.2;FORMAT:ASCII,OCT:$RESP_NAME
otherName.3 = 2.16.76.1.3.3;FORMAT:ASCII,OCT:$CNPJ
otherName.4 = 2.16.76.1.3.7;FORMAT:ASCII,OCT:$CEI_PJ
[ v3_nosig ]
basicConstraints = critical,CA:false
keyUsage = critical,keyEncipherment
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
certificatePolicies = 2.16.76.1.2.1.99
crlDistributionPoints = URI:http://127.0.0.1:1/ca.crl
subjectAltName = @san_a1
[ crl_ext ]
authorityKeyIdentifier = keyid
EOF

setup_ca_dir() {
  rm -rf "$work/CADIR"; mkdir -p "$work/CADIR/new"
  : > "$work/CADIR/index.txt"
  echo "$1" > "$work/CADIR/serial"
  echo 01 > "$work/CADIR/crlnumber"
}

# Signs a request with the given CA key/cert and extensions section.
sign() { # name ca_cert ca_key ext subject startdate enddate [selfsign]
  local name=$1 cacert=$2 cakey=$3 ext=$4 subj=$5 start=$6 end=$7 self=${8:-}
  openssl req -new -key "$name.key" -subj "$subj" -utf8 -config "$work/ca.cnf" -out "$work/$name.csr"
  if [ -n "$self" ]; then
    openssl ca -batch -notext -utf8 -config "$work/ca.cnf" -selfsign -keyfile "$name.key" \
      -extensions "$ext" -startdate "$start" -enddate "$end" -in "$work/$name.csr" -out "$name.pem" 2>/dev/null
  else
    openssl ca -batch -notext -utf8 -config "$work/ca.cnf" -cert "$cacert" -keyfile "$cakey" \
      -extensions "$ext" -startdate "$start" -enddate "$end" -in "$work/$name.csr" -out "$name.pem" 2>/dev/null
  fi
  openssl x509 -in "$name.pem" -outform DER -out "$name.der"
}

# Root: self-signed.
newkey root
setup_ca_dir 01
sign root "" "" v3_root "/C=BR/O=ICP-Brasil Teste/OU=Instituto de Teste/CN=AC Raiz de Teste" \
  20200101000000Z 20450101000000Z self
cp -r "$work/CADIR" "$work/ROOTDIR"

# Intermediate, issued by the root.
newkey ca
sign ca root.pem root.key v3_ca "/C=BR/O=ICP-Brasil Teste/OU=AC Raiz de Teste/CN=AC Intermediária de Teste" \
  20200101000000Z 20440101000000Z
cp "$work/CADIR/index.txt" "$work/root.index"; cp "$work/CADIR/serial" "$work/root.serial"

# The root's CRL (empty).
openssl ca -gencrl -config "$work/ca.cnf" -cert root.pem -keyfile root.key -crlexts crl_ext \
  -out "$work/root.crl.pem" 2>/dev/null
openssl crl -in "$work/root.crl.pem" -outform DER -out root.crl

# End entities, issued by the intermediate.
setup_ca_dir 1001
OU="/C=BR/O=ICP-Brasil Teste/OU=AC Intermediária de Teste/OU=Presencial"
newkey a1;      sign a1 ca.pem ca.key v3_a1 "$OU/CN=FULANO DE TAL:12345678901" 20250101000000Z 20400101000000Z
newkey a3;      sign a3 ca.pem ca.key v3_a3 "$OU/CN=BELTRANA DE SOUZA:98765432100" 20250101000000Z 20400101000000Z
newkey company; sign company ca.pem ca.key v3_company "$OU/CN=EMPRESA EXEMPLO LTDA:12345678000195" 20250101000000Z 20400101000000Z
newkey revoked; sign revoked ca.pem ca.key v3_a1 "$OU/CN=CICLANO REVOGADO:11122233344" 20250101000000Z 20400101000000Z
newkey expired; sign expired ca.pem ca.key v3_a1 "$OU/CN=SICRANO EXPIRADO:55566677788" 20150101000000Z 20160101000000Z
newkey nosig;   sign nosig ca.pem ca.key v3_nosig "$OU/CN=SEM ASSINATURA:99988877766" 20250101000000Z 20400101000000Z

openssl ca -config "$work/ca.cnf" -cert ca.pem -keyfile ca.key -revoke revoked.pem -crl_reason keyCompromise \
  -revoke_date 20250601000000Z 2>/dev/null || \
openssl ca -config "$work/ca.cnf" -cert ca.pem -keyfile ca.key -revoke revoked.pem -crl_reason keyCompromise 2>/dev/null
openssl ca -gencrl -config "$work/ca.cnf" -cert ca.pem -keyfile ca.key -crlexts crl_ext -out ca.crl.pem 2>/dev/null
openssl crl -in ca.crl.pem -outform DER -out ca.crl

# PKCS #12 of a1 with its chain.
echo "teste123" > a1.p12.pass
openssl pkcs12 -export -in a1.pem -inkey a1.key -certfile <(cat ca.pem root.pem) -name "FULANO DE TAL" \
  -passout file:a1.p12.pass -out a1.p12

# PKCS #12 of a3 (the second holder, for co-signatures by hand) with its chain.
echo "teste456" > a3.p12.pass
openssl pkcs12 -export -in a3.pem -inkey a3.key -certfile <(cat ca.pem root.pem) -name "BELTRANA DE SOUZA" \
  -passout file:a3.p12.pass -out a3.p12

# Private keys as PKCS #8 PEM (genpkey already writes that).
chmod 0644 ./*.key
echo "Test PKI written to $here"
