#!/bin/bash
# Writes the expected plain receipts by hand from the receipt's rules, with
# the values read off openssl's output for each certificate.
set -euo pipefail
out=$1; msgdir=$2; content=$3
RULE='--------------------------------------------------------'
crlf() { printf '%s\r\n' "$1"; }
field() { printf '%s: %s\r\n' "$1" "$2"; }
sighex() {  # the signer's signature value, formatted: CR LF first, 16 bytes a line
  openssl cms -cmsout -print -inform DER -in "$1" | sed -n '/signerInfos/,$p' | sed -n '/^        signature:/,/unsignedAttrs/p' \
    | grep -E '^ +[0-9a-f]{4} - ' | sed -E 's/^ +[0-9a-f]{4} - //' | cut -c1-44 | tr '-' ' ' | grep -oE '[0-9a-f]{2}' \
    | tr 'a-f' 'A-F' | awk 'BEGIN{printf "\r\n"} {n++; if (n>1) printf ((n-1)%16==0 ? "\r\n" : " "); printf "%s", $1}'
}
block() {  # cert mask
  local c=$1 m=$2
  crlf "$RULE"; field "Signatário" 1
  case $c in
    a1) crlf "ICP-Brasil"; field "Nome" "FULANO DE TAL:12345678901"
        cpf=12345678901 rg=12345678SSPSP pis=12345678901 birth=15031980
        vn=123456789012 vz=123 vs=0456 vc="SAO PAULO SP" email=fulano@exemplo.com.br serial=1001 ;;
    a3) crlf "ICP-Brasil"; field "Nome" "BELTRANA DE SOUZA:98765432100"
        cpf=98765432100 rg=G1234567SSPMG pis=9876543210M birth=01011975
        vn=987654321098 vz=045 vs=001B vc="ELO HORIZONTE MG" email=beltrana@exemplo.com.br serial=1002 ;;
    company) crlf "ICP-Brasil"; field "Razão Social" "EMPRESA EXEMPLO LTDA:12345678000195"
        field "CNPJ" 12345678000195; field "Nome do responsável" "MARIA DA SILVA"
        cpf=11122233344 rg="223344556677889SSP RJ" pis=00000000000 birth=20111970
        vn= vz= vs= vc= email=contato@empresa.com.br serial=1003 ;;
  esac
  (( m & 0x2 )) && field CPF "$cpf"
  (( m & 0x4 )) && field RG "$rg"
  (( m & 0x8 )) && field PIS "$pis"
  (( m & 0x10 )) && field "Data de nascimento" "$birth"
  if (( m & 0x20 )) && [ -n "$vn" ]; then
    crlf "Título de Eleitor"; field "  Número" "$vn"; field "  Zona" "$vz"; field "  Seção" "$vs"; field "  Cidade" "$vc"
  fi
  (( m & 0x40 )) && field "Emissor do certificado" "AC Intermediária de Teste"
  (( m & 0x80 )) && field "E-mail" "$email"
  (( m & 0x100 )) && field "Número serial do certificado" "$serial"
  (( m & 0x200 )) && field "Período de vigência do certificado" "01/01/2025 00:00:00 até 01/01/2040 00:00:00"
  field "Estado da assinatura" "válida"
  field "Estado da cadeia de certificação" "válida"
  field "Estado da verificação da LCR" "não realizada"
  field "Estado do propósito da chave" "válido"
  (( m & 0x400 )) && field "Hora acordada da assinatura (signingtime)" "31/01/26   23:59:59 GMT"
  if (( m & 0x800 )); then printf 'Bloco de assinatura: '; sighex "$msgdir/$c.p7s"; printf '\r\n'; fi
  return 0
}
for c in a1 a3 company; do
  for m in 0 0xFFFE 0x2 0x20 0x800; do
    eff=$(( m == 0 ? 0xFFFF : m ))
    {
      if (( eff & 0x1 )); then crlf "Documento"; crlf "$RULE"; cat "$content"; printf '\r\n'; crlf "$RULE"; printf '\r\n'; fi
      crlf "Signatários do documento:"
      block $c $eff
    } > "$out/$c-$m.txt"
  done
done
