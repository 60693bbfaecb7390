// CAdES-BES signatures made with Bouncy Castle, for end-to-end tests of what
// we read: an implementation independent of ours and of OpenSSL's.
//
// Usage: CadesSign (--cert FILE --key FILE | --p12 FILE --pass TEXT)
//                  --in CONTENT --out MESSAGE [options]
//   --cert FILE          signer certificate, PEM or DER
//   --key FILE           its private key, PEM (PKCS #8 or traditional)
//   --p12 FILE, --pass   certificate and key from a PKCS #12 file
//   --chain FILE         a further certificate to place in the message (repeatable)
//   --detached           the content stays outside the message
//   --sha1               SHA-1 with RSA (default SHA-256 with RSA)
//   --sig-alg NAME       the signature algorithm by its JCA name
//                        (SHA256withRSAandMGF1 for RSASSA-PSS, MD5withRSA...)
//   --no-content-type    no contentType attribute among the signed ones
//   --rsa-encryption     write rsaEncryption as the signature algorithm
//                        (default: the digest's shaNWithRSAEncryption)
//   --signing-time T     signing time, yyyyMMddHHmmssZ (default: now)
//   --no-signing-time    no signing-time attribute
//   --generalized-signing-time  write the signing time as a GeneralizedTime
//                        (as some producers do), not as a UTCTime
//   --policy-oid OID     add a signature-policy identifier with this policy
//   --policy-hash HEX    its hash value (default: empty)
//   --policy-hash-alg OID  its hash algorithm (default SHA-256)
//   --policy-uri URI     an SPuri qualifier (default: none)
//   --no-ess             no signing-certificate-v2 attribute
//   --ess-cert FILE      hash another certificate in the signing-certificate-v2
//   --ess-serial HEX     write this serial number in it instead of the signer's
//   --cosign FILE        add the signer to this existing signature (its
//                        signers, certificates and lists are kept; for a
//                        detached one --in gives its content)
// Several signatures are made in one run when their argument lists are
// separated by --then (each JVM start costs about a second).
// Exit status 0 on success, 1 on failure (the reason on standard error), 2
// for a usage error.
import java.io.FileInputStream;
import java.io.FileReader;
import java.math.BigInteger;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.security.KeyStore;
import java.security.MessageDigest;
import java.security.PrivateKey;
import java.security.Security;
import java.text.SimpleDateFormat;
import java.util.ArrayList;
import java.util.Base64;
import java.util.Date;
import java.util.Enumeration;
import java.util.Hashtable;
import java.util.List;
import java.util.Map;
import java.util.TimeZone;

import org.bouncycastle.asn1.ASN1EncodableVector;
import org.bouncycastle.asn1.ASN1Encoding;
import org.bouncycastle.asn1.ASN1Integer;
import org.bouncycastle.asn1.ASN1ObjectIdentifier;
import org.bouncycastle.asn1.DERGeneralizedTime;
import org.bouncycastle.asn1.DERIA5String;
import org.bouncycastle.asn1.DEROctetString;
import org.bouncycastle.asn1.DERSet;
import org.bouncycastle.asn1.cms.Attribute;
import org.bouncycastle.asn1.cms.AttributeTable;
import org.bouncycastle.asn1.cms.CMSAttributes;
import org.bouncycastle.asn1.cms.Time;
import org.bouncycastle.asn1.esf.OtherHashAlgAndValue;
import org.bouncycastle.asn1.esf.SigPolicyQualifierInfo;
import org.bouncycastle.asn1.esf.SigPolicyQualifiers;
import org.bouncycastle.asn1.esf.SignaturePolicyId;
import org.bouncycastle.asn1.esf.SignaturePolicyIdentifier;
import org.bouncycastle.asn1.ess.ESSCertIDv2;
import org.bouncycastle.asn1.ess.SigningCertificateV2;
import org.bouncycastle.asn1.pkcs.PKCSObjectIdentifiers;
import org.bouncycastle.asn1.pkcs.PrivateKeyInfo;
import org.bouncycastle.asn1.x509.AlgorithmIdentifier;
import org.bouncycastle.asn1.x509.GeneralName;
import org.bouncycastle.asn1.x509.GeneralNames;
import org.bouncycastle.asn1.x509.IssuerSerial;
import org.bouncycastle.cert.X509CertificateHolder;
import org.bouncycastle.cms.CMSAttributeTableGenerator;
import org.bouncycastle.cms.CMSProcessableByteArray;
import org.bouncycastle.cms.CMSSignedData;
import org.bouncycastle.cms.CMSSignedDataGenerator;
import org.bouncycastle.cms.CMSTypedData;
import org.bouncycastle.cms.SignerInfoGenerator;
import org.bouncycastle.cms.jcajce.JcaSignerInfoGeneratorBuilder;
import org.bouncycastle.jce.provider.BouncyCastleProvider;
import org.bouncycastle.openssl.PEMKeyPair;
import org.bouncycastle.openssl.PEMParser;
import org.bouncycastle.openssl.jcajce.JcaPEMKeyConverter;
import org.bouncycastle.operator.ContentSigner;
import org.bouncycastle.operator.jcajce.JcaContentSignerBuilder;
import org.bouncycastle.operator.jcajce.JcaDigestCalculatorProviderBuilder;
import org.bouncycastle.util.CollectionStore;
import org.bouncycastle.util.encoders.Hex;

public final class CadesSign {
    private static final String SHA256 = "2.16.840.1.101.3.4.2.1";

    private String certPath, keyPath, p12Path, p12Pass, inPath, outPath, cosignPath;
    private final List<String> chainPaths = new ArrayList<>();
    private boolean detached, sha1, rsaEncryption, noSigningTime, generalizedSigningTime, noEss, noContentType;
    private String sigAlgName;
    private String signingTime, policyOid, policyHash = "", policyHashAlg = SHA256, policyUri;
    private String essCertPath, essSerial;

    public static void main(String[] args) {
        Security.addProvider(new BouncyCastleProvider());
        List<CadesSign> jobs = new ArrayList<>();
        List<String> current = new ArrayList<>();
        try {
            for (int i = 0; i <= args.length; i++) {
                if (i == args.length || args[i].equals("--then")) {
                    CadesSign s = new CadesSign();
                    s.parse(current.toArray(new String[0]));
                    jobs.add(s);
                    current.clear();
                } else {
                    current.add(args[i]);
                }
            }
        } catch (IllegalArgumentException ex) {
            System.err.println("usage: " + ex.getMessage());
            System.exit(2);
        }
        for (CadesSign s : jobs) {
            try {
                s.run();
            } catch (Exception ex) {
                System.err.println("CadesSign: " + s.outPath + ": " + ex.getClass().getSimpleName() + ": " + ex.getMessage());
                System.exit(1);
            }
        }
    }

    private void parse(String[] args) {
        for (int i = 0; i < args.length; i++) {
            String a = args[i];
            switch (a) {
                case "--detached": detached = true; continue;
                case "--sha1": sha1 = true; continue;
                case "--rsa-encryption": rsaEncryption = true; continue;
                case "--no-signing-time": noSigningTime = true; continue;
                case "--generalized-signing-time": generalizedSigningTime = true; continue;
                case "--no-ess": noEss = true; continue;
                case "--no-content-type": noContentType = true; continue;
                default: break;
            }
            if (i + 1 >= args.length) throw new IllegalArgumentException(a + " needs a value");
            String v = args[++i];
            switch (a) {
                case "--cert": certPath = v; break;
                case "--key": keyPath = v; break;
                case "--p12": p12Path = v; break;
                case "--pass": p12Pass = v; break;
                case "--chain": chainPaths.add(v); break;
                case "--in": inPath = v; break;
                case "--out": outPath = v; break;
                case "--signing-time": signingTime = v; break;
                case "--policy-oid": policyOid = v; break;
                case "--policy-hash": policyHash = v; break;
                case "--policy-hash-alg": policyHashAlg = v; break;
                case "--policy-uri": policyUri = v; break;
                case "--ess-cert": essCertPath = v; break;
                case "--sig-alg": sigAlgName = v; break;
                case "--ess-serial": essSerial = v; break;
                case "--cosign": cosignPath = v; break;
                default: throw new IllegalArgumentException("unknown option " + a);
            }
        }
        if (outPath == null) throw new IllegalArgumentException("--out is required");
        if (p12Path == null && (certPath == null || keyPath == null))
            throw new IllegalArgumentException("--cert and --key, or --p12, are required");
        if (inPath == null && cosignPath == null) throw new IllegalArgumentException("--in is required");
    }

    private static byte[] readDerOrPem(String path) throws Exception {
        byte[] data = Files.readAllBytes(Paths.get(path));
        String head = new String(data, 0, Math.min(data.length, 11), StandardCharsets.US_ASCII);
        if (!head.equals("-----BEGIN ")) return data;
        StringBuilder b64 = new StringBuilder();
        boolean inside = false;
        for (String line : new String(data, StandardCharsets.US_ASCII).split("\r?\n")) {
            if (line.startsWith("-----BEGIN")) { inside = true; continue; }
            if (line.startsWith("-----END")) break;
            if (inside) b64.append(line.trim());
        }
        return Base64.getDecoder().decode(b64.toString());
    }

    private static X509CertificateHolder readCert(String path) throws Exception {
        return new X509CertificateHolder(readDerOrPem(path));
    }

    private static PrivateKey readKey(String path) throws Exception {
        try (PEMParser parser = new PEMParser(new FileReader(path))) {
            Object o = parser.readObject();
            JcaPEMKeyConverter conv = new JcaPEMKeyConverter().setProvider("BC");
            if (o instanceof PEMKeyPair) return conv.getPrivateKey(((PEMKeyPair) o).getPrivateKeyInfo());
            if (o instanceof PrivateKeyInfo) return conv.getPrivateKey((PrivateKeyInfo) o);
            throw new IllegalStateException("no private key in " + path);
        }
    }

    private void run() throws Exception {
        X509CertificateHolder cert;
        PrivateKey key;
        List<X509CertificateHolder> certs = new ArrayList<>();
        if (p12Path != null) {
            KeyStore ks = KeyStore.getInstance("PKCS12");
            char[] pass = p12Pass == null ? new char[0] : p12Pass.toCharArray();
            try (FileInputStream in = new FileInputStream(p12Path)) {
                ks.load(in, pass);
            }
            String alias = null;
            for (Enumeration<String> e = ks.aliases(); e.hasMoreElements();) {
                String a = e.nextElement();
                if (ks.isKeyEntry(a)) { alias = a; break; }
            }
            if (alias == null) throw new IllegalStateException("no key in " + p12Path);
            key = (PrivateKey) ks.getKey(alias, pass);
            cert = new X509CertificateHolder(ks.getCertificate(alias).getEncoded());
            java.security.cert.Certificate[] chain = ks.getCertificateChain(alias);
            if (chain != null)
                for (int i = 1; i < chain.length; i++) certs.add(new X509CertificateHolder(chain[i].getEncoded()));
        } else {
            cert = readCert(certPath);
            key = readKey(keyPath);
        }
        certs.add(0, cert);
        for (String p : chainPaths) certs.add(readCert(p));

        CMSSignedData existing = null;
        byte[] content;
        if (cosignPath != null) {
            existing = new CMSSignedData(readDerOrPem(cosignPath));
            if (inPath != null) content = Files.readAllBytes(Paths.get(inPath));
            else if (existing.getSignedContent() != null) content = (byte[]) existing.getSignedContent().getContent();
            else throw new IllegalStateException("a detached signature needs --in");
            detached = detached || existing.isDetachedSignature();
        } else {
            content = Files.readAllBytes(Paths.get(inPath));
        }

        String sigAlg = sigAlgName != null ? sigAlgName : sha1 ? "SHA1withRSA" : "SHA256withRSA";
        ContentSigner contentSigner = new JcaContentSignerBuilder(sigAlg).setProvider("BC").build(key);
        final AttributeTable extra = new AttributeTable(signedAttributes(cert));
        CMSAttributeTableGenerator signedGen = new CMSAttributeTableGenerator() {
            @Override
            @SuppressWarnings({"rawtypes", "unchecked"})
            public AttributeTable getAttributes(Map params) {
                Hashtable table = extra.toHashtable();
                ASN1ObjectIdentifier type = (ASN1ObjectIdentifier) params.get(CMSAttributeTableGenerator.CONTENT_TYPE);
                if (type != null && !noContentType)
                    table.put(CMSAttributes.contentType, new Attribute(CMSAttributes.contentType, new DERSet(type)));
                byte[] digest = (byte[]) params.get(CMSAttributeTableGenerator.DIGEST);
                table.put(CMSAttributes.messageDigest,
                          new Attribute(CMSAttributes.messageDigest, new DERSet(new DEROctetString(digest))));
                return new AttributeTable(table);
            }
        };
        JcaSignerInfoGeneratorBuilder builder = rsaEncryption
            ? new JcaSignerInfoGeneratorBuilder(new JcaDigestCalculatorProviderBuilder().setProvider("BC").build())
            : new JcaSignerInfoGeneratorBuilder(new JcaDigestCalculatorProviderBuilder().setProvider("BC").build(),
                                                sigAlgId -> sigAlgId);
        SignerInfoGenerator signerGen = builder.setSignedAttributeGenerator(signedGen).build(contentSigner, cert);

        CMSSignedDataGenerator gen = new CMSSignedDataGenerator();
        List<X509CertificateHolder> all = new ArrayList<>();
        if (existing != null) {
            gen.addSigners(existing.getSignerInfos());
            for (Object o : existing.getCertificates().getMatches(null)) all.add((X509CertificateHolder) o);
            gen.addCRLs(existing.getCRLs());
        }
        for (X509CertificateHolder c : certs)
            if (!all.contains(c)) all.add(c);
        gen.addCertificates(new CollectionStore<>(all));
        gen.addSignerInfoGenerator(signerGen);
        CMSTypedData data = new CMSProcessableByteArray(content);
        CMSSignedData sd = gen.generate(data, !detached);
        Files.write(Paths.get(outPath), sd.getEncoded(ASN1Encoding.DER));
    }

    private ASN1EncodableVector signedAttributes(X509CertificateHolder cert) throws Exception {
        ASN1EncodableVector v = new ASN1EncodableVector();
        if (!noSigningTime) {
            Date when = new Date();
            if (signingTime != null) {
                SimpleDateFormat f = new SimpleDateFormat("yyyyMMddHHmmss'Z'");
                f.setTimeZone(TimeZone.getTimeZone("UTC"));
                when = f.parse(signingTime);
            }
            if (generalizedSigningTime)
                v.add(new Attribute(CMSAttributes.signingTime, new DERSet(new DERGeneralizedTime(when))));
            else
                v.add(new Attribute(CMSAttributes.signingTime, new DERSet(new Time(when))));
        }
        if (policyOid != null) {
            SigPolicyQualifiers qualifiers = null;
            if (policyUri != null)
                qualifiers = new SigPolicyQualifiers(new SigPolicyQualifierInfo[] {
                    new SigPolicyQualifierInfo(PKCSObjectIdentifiers.id_spq_ets_uri, new DERIA5String(policyUri))});
            SignaturePolicyId id = new SignaturePolicyId(
                new ASN1ObjectIdentifier(policyOid),
                new OtherHashAlgAndValue(new AlgorithmIdentifier(new ASN1ObjectIdentifier(policyHashAlg)),
                                         new DEROctetString(Hex.decode(policyHash))),
                qualifiers);
            v.add(new Attribute(PKCSObjectIdentifiers.id_aa_ets_sigPolicyId,
                                new DERSet(new SignaturePolicyIdentifier(id))));
        }
        if (!noEss) {
            byte[] hashed = essCertPath != null ? readCert(essCertPath).getEncoded() : cert.getEncoded();
            byte[] hash = MessageDigest.getInstance("SHA-256").digest(hashed);
            BigInteger serial = essSerial != null ? new BigInteger(essSerial, 16) : cert.getSerialNumber();
            IssuerSerial issuerSerial = new IssuerSerial(new GeneralNames(new GeneralName(cert.getIssuer())),
                                                         new ASN1Integer(serial));
            SigningCertificateV2 scv2 = new SigningCertificateV2(new ESSCertIDv2[] {new ESSCertIDv2(hash, issuerSerial)});
            v.add(new Attribute(PKCSObjectIdentifiers.id_aa_signingCertificateV2, new DERSet(scv2)));
        }
        return v;
    }
}
