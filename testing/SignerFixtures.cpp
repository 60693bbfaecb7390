/*
 * Builds CMS SignedData files from a FixtureMessage, with OpenSSL making digests and signatures
 * and der::Writer the encoding. The element helpers return whole encoded elements, which a test
 * puts into a signer's attribute list, in any order and number. BuildSignedData then loads each
 * signer's certificate and key by path, fills in the messageDigest, signs through Sign and appends
 * a signerInfo, and last wraps all of them with the content and certificates. TwinCertificate and
 * WriteKey write PEM files that can serve as its input. Neither attributes nor signers are sorted
 * on the way out, so a test decides the order that is sent.
 */
#include "SignerFixtures.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "platform/der.h"
#include "platform/dervalues.h"

namespace testsupport {

X509Ptr ReadCert(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "r");
    X509* x = f ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr;
    if (f) std::fclose(f);
    return X509Ptr(x);
}

// With no password callback OpenSSL would ask on the terminal for an encrypted key, so fixture
// keys have to be unencrypted, as WriteKey makes them.
KeyPtr ReadKey(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "r");
    EVP_PKEY* k = f ? PEM_read_PrivateKey(f, nullptr, nullptr, nullptr) : nullptr;
    if (f) std::fclose(f);
    return KeyPtr(k);
}

bool TwinCertificate(const std::string& from, EVP_PKEY* key, EVP_PKEY* signer, const std::string& to) {
    X509Ptr x = ReadCert(from);
    // The key is replaced before signing so that the new signature covers it. Extensions stay as
    // they were, including any key identifier derived from the old key. X509_sign returns the
    // signature's size, hence the test for <= 0. The fixed SHA-256 rules out an Ed25519 `signer`,
    // which takes no separate digest.
    if (!x || X509_set_pubkey(x.get(), key) != 1 || X509_sign(x.get(), signer, EVP_sha256()) <= 0) return false;
    FILE* f = std::fopen(to.c_str(), "w");
    bool ok = f && PEM_write_X509(f, x.get()) == 1;
    if (f) std::fclose(f);
    return ok;
}

bool WriteKey(EVP_PKEY* key, const std::string& to) {
    FILE* f = std::fopen(to.c_str(), "w");
    bool ok = f && PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    if (f) std::fclose(f);
    return ok;
}

FixtureSigner SignerOf(const std::string& certPem, const std::string& keyPem) {
    FixtureSigner s;
    s.certPem = certPem;
    s.keyPem = keyPem;
    return s;
}

namespace {

// Returns the contents octets only; callers add tag and length through Writer::Add with der::kOid.
Bytes Oid(const std::string& text) {
    Bytes out;
    der::OidFromText(text.c_str(), out);
    return out;
}

Bytes CertDer(X509* x) {
    // A null pointer makes i2d allocate the buffer, which must go back through OPENSSL_free. On
    // failure nothing is copied and the result is empty.
    unsigned char* p = nullptr;
    int n = i2d_X509(x, &p);
    Bytes out;
    if (n > 0) out.assign(p, p + n);
    OPENSSL_free(p);
    return out;
}

Bytes NameDer(const X509_NAME* name) {
    unsigned char* p = nullptr;
    int n = i2d_X509_NAME(name, &p);
    Bytes out;
    if (n > 0) out.assign(p, p + n);
    OPENSSL_free(p);
    return out;
}

Bytes SerialContents(X509* x) {
    unsigned char* p = nullptr;
    int n = i2d_ASN1_INTEGER(X509_get_serialNumber(x), &p);
    Bytes out;
    // Drops tag and length: 02 03 00 9A 01 gives 00 9A 01. The leading 00 stays, since the result
    // is written back as INTEGER contents.
    if (n > 2) out.assign(p + 2, p + n);  // short serials: one length octet
    OPENSSL_free(p);
    return out;
}

Bytes Digest(const std::string& name, const Bytes& data) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned len = 0;
    EVP_MD* md = EVP_MD_fetch(nullptr, name.c_str(), nullptr);
    // An unknown digest name or a failed digest sets len to 0, so the caller gets an empty result
    // and not a buffer of zeros.
    if (!md || !EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr)) len = 0;
    EVP_MD_free(md);
    out.resize(len);
    return out;
}

// The order DER prescribes for a SET OF: octet by octet, with the shorter encoding padded by zeros
// at its end. Thus 31 01 sorts before 31 01 05.
bool DerLess(const Bytes& a, const Bytes& b) {
    const size_t n = std::max(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        uint8_t x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
        if (x != y) return x < y;
    }
    return false;
}

// Keeps the order it is given. Callers that want DER order sort with DerLess first; the others
// send an unsorted set on purpose.
Bytes SetOf(const std::vector<Bytes>& elements) {
    der::Writer w;
    w.Begin(der::kSet);
    for (const auto& e : elements) w.Raw(e);
    w.End();
    return w.Take();
}

const char* DigestOid(const std::string& name) {
    if (name == "SHA1") return "1.3.14.3.2.26";
    if (name == "SHA256") return "2.16.840.1.101.3.4.2.1";
    if (name == "SHA384") return "2.16.840.1.101.3.4.2.2";
    if (name == "SHA512") return "2.16.840.1.101.3.4.2.3";
    if (name == "MD5") return "1.2.840.113549.2.5";
    return nullptr;
}

// Knows the same names as DigestOid, so a digest that passed the check there has an entry here
// too.
const char* RsaSignatureOid(const std::string& name) {
    if (name == "SHA1") return "1.2.840.113549.1.1.5";
    if (name == "SHA256") return "1.2.840.113549.1.1.11";
    if (name == "SHA384") return "1.2.840.113549.1.1.12";
    if (name == "SHA512") return "1.2.840.113549.1.1.13";
    if (name == "MD5") return "1.2.840.113549.1.1.4";
    return nullptr;
}

void Algorithm(der::Writer& w, const char* oid, bool nullParams) {
    w.Begin(der::kSequence);
    w.Add(der::kOid, Oid(oid));
    if (nullParams) w.Null();
    w.End();
}

// RSASSA-PSS-params with the digest, MGF1 with the same digest, a salt as
// long as the digest, as OpenSSL and Bouncy Castle write them.
Bytes PssAlgorithm(const std::string& digest, size_t saltLength) {
    der::Writer w;
    w.Begin(der::kSequence);
    w.Add(der::kOid, Oid("1.2.840.113549.1.1.10"));
    w.Begin(der::kSequence);
    w.Begin(0xA0);
    Algorithm(w, DigestOid(digest), true);
    w.End();
    w.Begin(0xA1);
    w.Begin(der::kSequence);
    w.Add(der::kOid, Oid("1.2.840.113549.1.1.8"));
    Algorithm(w, DigestOid(digest), true);
    w.End();
    w.End();
    // The salt length is an INTEGER in an explicit [2]: 32 for SHA-256 gives A2 03 02 01 20. It
    // must equal the length that Sign sets, or the signature will not verify.
    w.Begin(0xA2);
    w.Uint(saltLength);
    w.End();
    w.End();
    w.End();
    return w.Take();
}

// With `prehashed`, `data` is already the digest and is signed as it stands; otherwise it is
// hashed here. Ed25519 ignores the flag and needs the full message.
bool Sign(EVP_PKEY* key, const FixtureSigner& s, const Bytes& data, bool prehashed, Bytes& out) {
    size_t len = 0;
    if (s.scheme == FixtureScheme::Ed25519) {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        // Ed25519 has its hash built in, so no digest is named. The first EVP_DigestSign only asks
        // for the length, the second signs.
        if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key) != 1 ||
            EVP_DigestSign(ctx.get(), nullptr, &len, data.data(), data.size()) != 1)
            return false;
        out.resize(len);
        if (EVP_DigestSign(ctx.get(), out.data(), &len, data.data(), data.size()) != 1) return false;
        out.resize(len);
        return true;
    }
    // A separate PSS hash applies only where this function does the hashing. Prehashed data was
    // made with s.digest, so its length would not fit another hash.
    const std::string& hash = s.scheme == FixtureScheme::Pss && !s.pssDigest.empty() ? s.pssDigest : s.digest;
    const Bytes digest = prehashed ? data : Digest(hash, data);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key, nullptr),
                                                                    EVP_PKEY_CTX_free);
    EVP_MD* md = EVP_MD_fetch(nullptr, hash.c_str(), nullptr);
    bool ok = ctx && md && EVP_PKEY_sign_init(ctx.get()) == 1 && EVP_PKEY_CTX_set_signature_md(ctx.get(), md) == 1;
    // The padding comes first because OpenSSL accepts the MGF1 digest and salt length only once
    // PSS padding is set.
    if (ok && s.scheme == FixtureScheme::Pss)
        ok = EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PSS_PADDING) == 1 &&
             EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), md) == 1 &&
             EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), (int)digest.size()) == 1;
    else if (ok)
        ok = EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1;
    ok = ok && EVP_PKEY_sign(ctx.get(), nullptr, &len, digest.data(), digest.size()) == 1;
    if (ok) {
        out.resize(len);
        ok = EVP_PKEY_sign(ctx.get(), out.data(), &len, digest.data(), digest.size()) == 1;
        out.resize(len);
    }
    EVP_MD_free(md);
    return ok;
}

}  // namespace

// An empty SEQUENCE cannot be a real attribute, which has at least a type, so the placeholder
// never collides with one that AttributeElement makes.
const Bytes kMessageDigestHere = {0x30, 0x00};

Bytes AttributeElement(const std::string& oid, const std::vector<Bytes>& values) {
    der::Writer w;
    w.Begin(der::kSequence);
    w.Add(der::kOid, Oid(oid));
    w.Raw(SetOf(values));
    w.End();
    return w.Take();
}

Bytes OidValue(const std::string& oid) {
    der::Writer w;
    w.Add(der::kOid, Oid(oid));
    return w.Take();
}

Bytes OctetsValue(const Bytes& octets) {
    der::Writer w;
    w.Add(der::kOctetString, octets);
    return w.Take();
}

Bytes UtcTimeValue(const std::string& text) {
    der::Writer w;
    w.Add(der::kUtcTime, text);
    return w.Take();
}

// Copies each relative name whole and reverses only their sequence, so C, O, CN becomes CN, O, C.
// The empty result of a failure, passed on as issuerOverride, would select the certificate's own
// issuer.
Bytes ReversedIssuerName(const Bytes& certDer) {
    const unsigned char* p = certDer.data();
    X509Ptr x(d2i_X509(nullptr, &p, (long)certDer.size()));
    if (!x) return {};
    const Bytes name = NameDer(X509_get_issuer_name(x.get()));
    der::Reader top(name.data(), name.size());
    der::Reader rdns;
    if (!top.Read(der::kSequence, rdns)) return {};
    std::vector<Bytes> parts;
    der::Reader::Element e;
    while (!rdns.empty() && rdns.Next(e)) parts.push_back(e.bytes());
    der::Writer w;
    w.Begin(der::kSequence);
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) w.Raw(*it);
    w.End();
    return w.Take();
}

Bytes SigningCertificateValue(const Bytes& certDer, bool v2, bool issuerSerial, const Bytes& serialOverride,
                              const Bytes& issuerOverride) {
    const unsigned char* p = certDer.data();
    X509Ptr x(d2i_X509(nullptr, &p, (long)certDer.size()));
    der::Writer w;
    w.Begin(der::kSequence);      // SigningCertificate(V2)
    w.Begin(der::kSequence);      // certs
    w.Begin(der::kSequence);      // ESSCertID(v2), SHA-256 by default in v2
    // The hash is taken over the bytes as given, even if they do not parse as a certificate; in
    // that case only the issuerSerial below is left out.
    w.Add(der::kOctetString, Digest(v2 ? "SHA256" : "SHA1", certDer));
    if (issuerSerial && x) {
        w.Begin(der::kSequence);  // IssuerSerial
        w.Begin(der::kSequence);  // GeneralNames
        // The tag is explicit, around the whole Name, because Name is a CHOICE and cannot be
        // tagged implicitly.
        w.Begin(0xA4);            // directoryName
        w.Raw(issuerOverride.empty() ? NameDer(X509_get_issuer_name(x.get())) : issuerOverride);
        w.End();
        w.End();
        w.Add(der::kInteger, serialOverride.empty() ? SerialContents(x.get()) : serialOverride);
        w.End();
    }
    w.End();
    w.End();
    w.End();
    return w.Take();
}

Bytes CertificateDer(const std::string& pemPath) {
    X509Ptr x = ReadCert(pemPath);
    return x ? CertDer(x.get()) : Bytes{};
}

Bytes BuildSignedData(const FixtureMessage& m, std::string* error) {
    // Clears OpenSSL's error queue as well, so that a fixture's failure does not show up in a
    // later check that reads the queue.
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        ERR_clear_error();
        return Bytes{};
    };
    der::Writer sis;
    std::vector<Bytes> digestAlgs;
    for (const auto& s : m.signers) {
        X509Ptr cert = ReadCert(s.certPem);
        KeyPtr key = ReadKey(s.keyPem);
        if (!cert || !key) return fail("cannot read " + s.certPem + " or " + s.keyPem);
        const char* digestOid = DigestOid(s.digest);
        if (!digestOid) return fail("unknown digest " + s.digest);
        // Made with the signer's digest algorithm even when pssDigest names another hash for the
        // signature.
        const Bytes contentDigest = Digest(s.digest, m.content);
        Bytes signedSet, sortedSet;
        if (s.signedAttributes) {
            std::vector<Bytes> attrs = s.attributes;
            const Bytes md = AttributeElement("1.2.840.113549.1.9.4", {OctetsValue(contentDigest)});
            // The fixed signing time makes the default attributes the same on each run; PKCS #1
            // and Ed25519 signatures over them then repeat too, while PSS has a random salt.
            if (attrs.empty()) {
                attrs = {AttributeElement("1.2.840.113549.1.9.3", {OidValue(m.contentType)}),
                         AttributeElement("1.2.840.113549.1.9.5", {UtcTimeValue("261218100000Z")}), md};
                std::sort(attrs.begin(), attrs.end(), DerLess);
            }
            // Done before either set is built, so both hold the real digest. A list may have the
            // placeholder several times, or not at all for a missing messageDigest.
            for (auto& a : attrs)
                if (a == kMessageDigestHere) a = md;
            // Must come before the sort: signedSet keeps the order the test listed, sortedSet has
            // the DER order.
            signedSet = SetOf(attrs);
            std::sort(attrs.begin(), attrs.end(), DerLess);
            sortedSet = SetOf(attrs);
        }
        Bytes signature;
        const Bytes& toSign = s.signSorted ? sortedSet : signedSet;
        // Without attributes the signature covers the content directly: RSA receives the digest
        // already made, Ed25519 the content itself.
        bool ok = s.signedAttributes ? Sign(key.get(), s, toSign, false, signature)
                                     : Sign(key.get(), s, s.scheme == FixtureScheme::Ed25519 ? m.content : contentDigest,
                                            s.scheme != FixtureScheme::Ed25519, signature);
        if (!ok) return fail("signing failed");

        der::Writer w;
        w.Begin(der::kSequence);
        w.Uint(1);
        w.Begin(der::kSequence);
        w.Raw(NameDer(X509_get_issuer_name(cert.get())));
        w.Add(der::kInteger, SerialContents(cert.get()));
        w.End();
        der::Writer alg;
        Algorithm(alg, digestOid, s.scheme != FixtureScheme::Ed25519);
        const Bytes digestAlg = alg.Take();
        w.Raw(digestAlg);
        // Compared as encoded bytes, so two RSA signers with SHA-256 share one entry, while an
        // Ed25519 signer with SHA-256 adds a second, having no NULL parameters.
        if (std::find(digestAlgs.begin(), digestAlgs.end(), digestAlg) == digestAlgs.end())
            digestAlgs.push_back(digestAlg);
        if (s.signedAttributes) {
            // The signature covers the attributes under the SET tag 0x31, but the file carries
            // them under [0]. Only the first byte differs. The listed order is sent even when
            // signSorted made the signature over the sorted one.
            Bytes implicit = signedSet;
            implicit[0] = 0xA0;
            w.Raw(implicit);
        }
        if (s.scheme == FixtureScheme::Pss) {
            const std::string& pss = s.pssDigest.empty() ? s.digest : s.pssDigest;
            // Digests empty input just to learn the length, for example 32 for SHA256, which Sign
            // uses as salt length.
            w.Raw(PssAlgorithm(pss, Digest(pss, {}).size()));
        } else if (s.scheme == FixtureScheme::Ed25519) {
            Algorithm(w, "1.3.101.112", false);
        } else {
            Algorithm(w, RsaSignatureOid(s.digest), true);
        }
        w.Add(der::kOctetString, signature);
        w.End();
        sis.Raw(w.Take());
    }
    der::Writer w;
    w.Begin(der::kSequence);
    w.Add(der::kOid, Oid("1.2.840.113549.1.7.2"));
    w.Begin(0xA0);
    w.Begin(der::kSequence);
    w.Uint(1);
    std::sort(digestAlgs.begin(), digestAlgs.end(), DerLess);
    w.Raw(SetOf(digestAlgs));
    w.Begin(der::kSequence);
    w.Add(der::kOid, Oid(m.contentType));
    // A detached file leaves out the whole [0] element and does not hold an empty one; the
    // signers' digests still cover m.content.
    if (!m.detached) {
        w.Begin(0xA0);
        w.Add(der::kOctetString, m.content);
        w.End();
    }
    w.End();
    w.Begin(0xA0);
    for (const auto& c : m.certPems) {
        Bytes d = CertificateDer(c);
        // One unreadable certificate discards the whole message, signatures included, so a test
        // never gets a file with a certificate silently absent.
        if (d.empty()) return fail("cannot read " + c);
        w.Raw(d);
    }
    w.End();
    // Signers stand in the order of m.signers, unsorted, so a signer's index there is also its
    // position in the SET.
    w.Begin(der::kSet);
    w.Raw(sis.Take());
    w.End();
    w.End();
    w.End();
    w.End();
    return w.Take();
}

}  // namespace testsupport
