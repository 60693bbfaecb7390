// Independent check of CMS signed-data files with Bouncy Castle.
//
// Usage: CmsCheck [--content FILE] MESSAGE [[--content FILE] MESSAGE ...]
// A --content applies to the message that follows it (detached signatures).
// Every message is DER or BER; PEM ("-----BEGIN") is read too.
//
// Output, one line per item, fields separated by single spaces:
//   FILE <index> signers=<n> certs=<n> crls=<n> detached=<yes|no>
//   SIGNER <index> verified=<yes|no> sorted=<yes|no|none> sid=<hex of the SignerIdentifier DER> serial=<hex|-> ski=<hex|-> reason=<text without spaces|->
//   COUNTER <signer>.<index> verified=<yes|no> sid=<hex> reason=<...>
//   ERROR <index> <message>
//   END <index>
// <index> counts the messages of the run from 0. The exit status is 0 when
// every file was read, 2 for a usage error.
import java.io.ByteArrayInputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.security.Security;
import java.util.ArrayList;
import java.util.Base64;
import java.util.Collection;
import java.util.Enumeration;
import java.util.List;

import org.bouncycastle.asn1.ASN1Encodable;
import org.bouncycastle.asn1.ASN1Encoding;
import org.bouncycastle.asn1.ASN1Set;
import org.bouncycastle.asn1.cms.SignerIdentifier;
import org.bouncycastle.cert.X509CertificateHolder;
import org.bouncycastle.cms.CMSProcessableByteArray;
import org.bouncycastle.cms.CMSSignedData;
import org.bouncycastle.cms.SignerId;
import org.bouncycastle.cms.SignerInformation;
import org.bouncycastle.cms.jcajce.JcaSimpleSignerInfoVerifierBuilder;
import org.bouncycastle.jce.provider.BouncyCastleProvider;
import org.bouncycastle.util.Store;
import org.bouncycastle.util.encoders.Hex;

public final class CmsCheck {
    public static void main(String[] args) {
        Security.addProvider(new BouncyCastleProvider());
        String content = null;
        int index = 0;
        for (int i = 0; i < args.length; i++) {
            if (args[i].equals("--content")) {
                if (i + 1 >= args.length) {
                    System.err.println("--content needs a file");
                    System.exit(2);
                }
                content = args[++i];
                continue;
            }
            check(index++, args[i], content);
            content = null;
        }
        System.out.flush();
    }

    // True when the elements of the set, in their stored order, are in the
    // order DER requires of a SET OF: their encodings ascending, compared as
    // octet strings with the shorter one padded with zeros.
    private static boolean derSorted(ASN1Set set) throws Exception {
        byte[] prev = null;
        for (Enumeration<?> e = set.getObjects(); e.hasMoreElements();) {
            byte[] cur = ((ASN1Encodable) e.nextElement()).toASN1Primitive().getEncoded(ASN1Encoding.DER);
            if (prev != null && compare(prev, cur) > 0) return false;
            prev = cur;
        }
        return true;
    }

    private static int compare(byte[] a, byte[] b) {
        int n = Math.max(a.length, b.length);
        for (int i = 0; i < n; i++) {
            int x = i < a.length ? a[i] & 0xff : 0;
            int y = i < b.length ? b[i] & 0xff : 0;
            if (x != y) return x - y;
        }
        return 0;
    }

    private static String describe(SignerInformation si) throws Exception {
        SignerIdentifier sid = si.toASN1Structure().getSID();
        SignerId id = si.getSID();
        String serial = id.getSerialNumber() != null ? id.getSerialNumber().toString(16) : "-";
        String ski = id.getSubjectKeyIdentifier() != null ? Hex.toHexString(id.getSubjectKeyIdentifier()) : "-";
        return "sid=" + Hex.toHexString(sid.getEncoded(ASN1Encoding.DER)) + " serial=" + serial + " ski=" + ski;
    }

    @SuppressWarnings("unchecked")
    private static String verify(SignerInformation si, Store<X509CertificateHolder> certs) {
        try {
            Collection<X509CertificateHolder> matches = certs.getMatches(si.getSID());
            if (matches.isEmpty()) return "verified=no reason=no_certificate_for_signer";
            X509CertificateHolder cert = matches.iterator().next();
            boolean ok = si.verify(new JcaSimpleSignerInfoVerifierBuilder().setProvider("BC").build(cert));
            return ok ? "verified=yes reason=-" : "verified=no reason=signature_mismatch";
        } catch (Exception ex) {
            return "verified=no reason=" + BcFiles.oneWord(ex.getClass().getSimpleName() + ":" + ex.getMessage());
        }
    }

    @SuppressWarnings("unchecked")
    private static void check(int index, String path, String contentPath) {
        StringBuilder out = new StringBuilder();
        try {
            byte[] message = BcFiles.read(path);
            CMSSignedData sd;
            if (contentPath != null) {
                byte[] content = Files.readAllBytes(Paths.get(contentPath));
                sd = new CMSSignedData(new CMSProcessableByteArray(content), new ByteArrayInputStream(message));
            } else {
                sd = new CMSSignedData(new ByteArrayInputStream(message));
            }
            Store<X509CertificateHolder> certs = sd.getCertificates();
            List<SignerInformation> signers = new ArrayList<>(sd.getSignerInfos().getSigners());
            out.append("FILE ").append(index)
               .append(" signers=").append(signers.size())
               .append(" certs=").append(certs.getMatches(null).size())
               .append(" crls=").append(sd.getCRLs().getMatches(null).size())
               .append(" detached=").append(sd.isDetachedSignature() ? "yes" : "no").append('\n');
            int n = 0;
            for (SignerInformation si : signers) {
                String sorted = "none";
                ASN1Set signed = si.toASN1Structure().getAuthenticatedAttributes();
                if (signed != null) sorted = derSorted(signed) ? "yes" : "no";
                String v = verify(si, certs);
                String reason = v.substring(v.indexOf(" reason=") + 1);
                out.append("SIGNER ").append(n).append(' ').append(v, 0, v.indexOf(" reason="))
                   .append(" sorted=").append(sorted).append(' ').append(describe(si)).append(' ')
                   .append(reason).append('\n');
                int c = 0;
                for (SignerInformation cs : si.getCounterSignatures().getSigners()) {
                    String cv = verify(cs, certs);
                    String creason = cv.substring(cv.indexOf(" reason=") + 1);
                    out.append("COUNTER ").append(n).append('.').append(c++).append(' ')
                       .append(cv, 0, cv.indexOf(" reason=")).append(' ').append(describe(cs)).append(' ')
                       .append(creason).append('\n');
                }
                n++;
            }
        } catch (Throwable ex) {
            out.append("ERROR ").append(index).append(' ')
               .append(BcFiles.oneWord(ex.getClass().getSimpleName() + ":" + ex.getMessage())).append('\n');
        }
        out.append("END ").append(index).append('\n');
        System.out.print(out);
    }
}
