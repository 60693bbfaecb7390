#!/usr/bin/env python3
"""Small DER helper for make-corpus.sh: picks parts out of certificates,
CRLs and CMS signed data, and adds unsigned attributes to a signer (what
openssl's command line cannot do), so that the seeds are real structures.

  dertool.py ext FILE OID            value (OCTET STRING contents) of a certificate or CRL extension
  dertool.py entry-ext FILE OID      the same for the first CRL entry that has it
  dertool.py name FILE issuer|subject  the DER name of a certificate
  dertool.py spki FILE               a certificate's SubjectPublicKeyInfo
  dertool.py sigalg FILE             a certificate's signature AlgorithmIdentifier
  dertool.py validity FILE           a certificate's Validity (SEQUENCE of two times)
  dertool.py oid TEXT                an OBJECT IDENTIFIER (tag, length, contents)
  dertool.py signature CMS INDEX     the signature value of the signer at INDEX
  dertool.py add-unsigned CMS INDEX OID VALUEFILE...
                                     CMS with one unsigned attribute (one value a
                                     file) appended to the signer at INDEX
  dertool.py add-crl CMS CRLFILE     CMS with the CRL added to its revocation lists
  dertool.py selector K [K2]         a byte whose value % 13 is K and whose high nibble
                                     % 13 is K2 (default K): the two entries of
                                     fuzz_engine_x509's extension table it picks
Binary output goes to standard output.
"""
import sys


def header(b, off):
    """(tag, header length, content length) of the element at off."""
    tag = b[off]
    n = b[off + 1]
    if n < 0x80:
        return tag, 2, n
    k = n & 0x7F
    return tag, 2 + k, int.from_bytes(b[off + 2:off + 2 + k], "big")


def children(b, start=0, end=None):
    """The elements between start and end as (tag, offset, content offset, end)."""
    end = len(b) if end is None else end
    out = []
    off = start
    while off < end:
        tag, h, n = header(b, off)
        out.append((tag, off, off + h, off + h + n))
        off += h + n
    return out


def inner(b, elem):
    return children(b, elem[2], elem[3])


def whole(b, elem):
    return b[elem[1]:elem[3]]


def content(b, elem):
    return b[elem[2]:elem[3]]


def length(n):
    if n < 0x80:
        return bytes([n])
    raw = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(raw)]) + raw


def tlv(tag, body):
    return bytes([tag]) + length(len(body)) + body


def oid_contents(text):
    arcs = [int(a) for a in text.split(".")]
    values = [arcs[0] * 40 + arcs[1]] + arcs[2:]
    out = bytearray()
    for v in values:
        chunk = [v & 0x7F]
        v >>= 7
        while v:
            chunk.append(0x80 | (v & 0x7F))
            v >>= 7
        out += bytes(reversed(chunk))
    return bytes(out)


def tbs_fields(b):
    """The fields of a certificate's or CRL's to-be-signed part."""
    outer = children(b)[0]
    return inner(b, inner(b, outer)[0])


def extensions_of(b, fields):
    """Extension records (oid contents, value contents) of a [0]/[3] list."""
    out = []
    for f in fields:
        if f[0] in (0xA0, 0xA3):
            seq = inner(b, f)[0]
            for ext in inner(b, seq):
                parts = inner(b, ext)
                out.append((content(b, parts[0]), content(b, parts[-1])))
    return out


def find_ext(records, oid):
    want = oid_contents(oid)
    for o, v in records:
        if o == want:
            return v
    sys.exit("no extension " + oid)


def cert_parts(b):
    fields = tbs_fields(b)
    if fields[0][0] == 0xA0:
        fields = fields[1:]
    # serial, signature, issuer, validity, subject, spki, extras
    return fields


def signer_infos(b):
    """The signed data's elements and its signerInfos SET."""
    ci = children(b)[0]
    explicit = inner(b, ci)[1]
    sd = inner(b, explicit)[0]
    return sd, inner(b, sd)[-1]


def rebuild(b, elem, body):
    """The element with new contents, keeping its tag."""
    return tlv(b[elem[1]], body)


def add_unsigned(b, index, oid, values):
    ci = children(b)[0]
    ci_parts = inner(b, ci)
    explicit = ci_parts[1]
    sd = inner(b, explicit)[0]
    sd_parts = inner(b, sd)
    sis = sd_parts[-1]
    signers = inner(b, sis)
    si = signers[index]
    si_parts = inner(b, si)
    attr = tlv(0x30, tlv(0x06, oid_contents(oid)) + tlv(0x31, b"".join(values)))
    if si_parts[-1][0] == 0xA1:
        new_si_body = b"".join(whole(b, p) for p in si_parts[:-1]) + tlv(0xA1, content(b, si_parts[-1]) + attr)
    else:
        new_si_body = b"".join(whole(b, p) for p in si_parts) + tlv(0xA1, attr)
    new_si = tlv(0x30, new_si_body)
    new_sis = rebuild(b, sis, b"".join(new_si if i == index else whole(b, s) for i, s in enumerate(signers)))
    new_sd = tlv(0x30, b"".join(whole(b, p) for p in sd_parts[:-1]) + new_sis)
    return tlv(0x30, whole(b, ci_parts[0]) + tlv(0xA0, new_sd))


def add_crl(b, crl):
    ci = children(b)[0]
    ci_parts = inner(b, ci)
    sd = inner(b, ci_parts[1])[0]
    sd_parts = inner(b, sd)
    body = b""
    done = False
    for p in sd_parts:
        if p[0] == 0xA1:
            body += tlv(0xA1, content(b, p) + crl)
            done = True
        elif p is sd_parts[-1] and not done:
            body += tlv(0xA1, crl) + whole(b, p)
        else:
            body += whole(b, p)
    return tlv(0x30, whole(b, ci_parts[0]) + tlv(0xA0, tlv(0x30, body)))


def main(argv):
    out = sys.stdout.buffer
    cmd = argv[1]
    if cmd == "oid":
        out.write(tlv(0x06, oid_contents(argv[2])))
        return
    if cmd == "selector":
        k = int(argv[2])
        k2 = int(argv[3]) if len(argv) > 3 else k
        for v in range(256):
            if v % 13 == k and (v >> 4) % 13 == k2:
                print(v)
                return
        sys.exit("no selector byte for %d %d" % (k, k2))
    b = open(argv[2], "rb").read()
    if cmd == "ext":
        out.write(find_ext(extensions_of(b, tbs_fields(b)), argv[3]))
    elif cmd == "entry-ext":
        want = oid_contents(argv[3])
        for f in tbs_fields(b):
            entries = inner(b, f) if f[0] == 0x30 else []
            # revokedCertificates: entries that start with a serial INTEGER
            if not entries or entries[0][0] != 0x30 or inner(b, entries[0])[0][0] != 0x02:
                continue
            for entry in entries:
                parts = inner(b, entry)
                if len(parts) < 3:
                    continue
                for e in inner(b, parts[2]):
                    ep = inner(b, e)
                    if content(b, ep[0]) == want:
                        out.write(content(b, ep[-1]))
                        return
        sys.exit("no entry extension " + argv[3])
    elif cmd in ("name", "spki", "sigalg", "validity"):
        p = cert_parts(b)
        pick = {"sigalg": 1, "validity": 3, "spki": 5}.get(cmd)
        if cmd == "name":
            pick = 2 if argv[3] == "issuer" else 4
        out.write(whole(b, p[pick]))
    elif cmd == "signature":
        _, sis = signer_infos(b)
        si = inner(b, sis)[int(argv[3])]
        parts = inner(b, si)
        sig = parts[-2] if parts[-1][0] == 0xA1 else parts[-1]
        out.write(content(b, sig))
    elif cmd == "add-unsigned":
        values = [open(f, "rb").read() for f in argv[5:]]
        out.write(add_unsigned(b, int(argv[3]), argv[4], values))
    elif cmd == "add-crl":
        out.write(add_crl(b, open(argv[3], "rb").read()))
    else:
        sys.exit("unknown command " + cmd)


if __name__ == "__main__":
    main(sys.argv)
