// Independent check of signature time-stamp tokens with Bouncy Castle.
//
// Usage: TimeStampCheck --tsa CERT MESSAGE [MESSAGE ...]
// CERT is the time-stamp authority's certificate (DER or PEM). Every MESSAGE
// is a CMS signed-data file (DER or PEM); each unsigned
// signature-time-stamp-token attribute (1.2.840.113549.1.9.16.2.14) of each
// of its signers is read as a time-stamp token, validated with
// TimeStampToken.validate against CERT, and its message imprint compared
// with the digest of that signer's signature value.
//
// Output, one line per item, fields separated by single spaces:
//   FILE <index> signers=<n>
//   STAMP <index>.<signer>.<k> valid=<yes|no> imprint=<match|mismatch|-> genTime=<ms since 1970|-> reason=<text without spaces|->
//   ERROR <index> <message>
//   END <index>
// <index> counts the messages of the run from 0; <k> counts the tokens of a
// signer. valid=yes means the token was read as a time-stamp token and
// validate accepted it (signature, the authority's certificate and its
// extended key usage, the ESS certificate identifier, validity at genTime).
// The exit status is 0 when every file was looked at, 2 for a usage error.
import java.io.ByteArrayInputStream;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.security.Security;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Base64;
import java.util.List;

import org.bouncycastle.asn1.ASN1Encodable;
import org.bouncycastle.asn1.ASN1EncodableVector;
import org.bouncycastle.asn1.ASN1ObjectIdentifier;
import org.bouncycastle.asn1.cms.Attribute;
import org.bouncycastle.asn1.cms.AttributeTable;
import org.bouncycastle.asn1.cms.ContentInfo;
import org.bouncycastle.asn1.x509.AlgorithmIdentifier;
import org.bouncycastle.cert.X509CertificateHolder;
import org.bouncycastle.cms.CMSSignedData;
import org.bouncycastle.cms.SignerInformation;
import org.bouncycastle.cms.jcajce.JcaSimpleSignerInfoVerifierBuilder;
import org.bouncycastle.jce.provider.BouncyCastleProvider;
import org.bouncycastle.operator.DigestCalculator;
import org.bouncycastle.operator.jcajce.JcaDigestCalculatorProviderBuilder;
import org.bouncycastle.tsp.TimeStampToken;
import org.bouncycastle.tsp.TimeStampTokenInfo;

public final class TimeStampCheck {
    private static final ASN1ObjectIdentifier SIGNATURE_TIME_STAMP =
        new ASN1ObjectIdentifier("1.2.840.113549.1.9.16.2.14");

    public static void main(String[] args) throws Exception {
        Security.addProvider(new BouncyCastleProvider());
        if (args.length < 3 || !args[0].equals("--tsa")) {
            System.err.println("usage: TimeStampCheck --tsa CERT MESSAGE [MESSAGE ...]");
            System.exit(2);
        }
        X509CertificateHolder tsa;
        try {
            tsa = new X509CertificateHolder(BcFiles.read(args[1]));
        } catch (Exception ex) {
            System.err.println("cannot read the authority's certificate: " + ex);
            System.exit(2);
            return;
        }
        for (int i = 2; i < args.length; i++) check(i - 2, args[i], tsa);
        System.out.flush();
    }

    private static String reasonOf(Throwable ex) {
        return BcFiles.oneWord(ex.getClass().getSimpleName() + ":" + ex.getMessage());
    }

    // One token of a signer: validity, imprint against the stamped signature, genTime.
    private static String stamp(ASN1Encodable value, byte[] signature, X509CertificateHolder tsa) {
        TimeStampToken token;
        try {
            token = new TimeStampToken(ContentInfo.getInstance(value));
        } catch (Throwable ex) {
            return "valid=no imprint=- genTime=- reason=" + reasonOf(ex);
        }
        TimeStampTokenInfo info = token.getTimeStampInfo();
        String imprint;
        try {
            DigestCalculator digest = new JcaDigestCalculatorProviderBuilder().setProvider("BC").build()
                .get(new AlgorithmIdentifier(info.getMessageImprintAlgOID()));
            try (OutputStream out = digest.getOutputStream()) {
                out.write(signature);
            }
            imprint = Arrays.equals(digest.getDigest(), info.getMessageImprintDigest()) ? "match" : "mismatch";
        } catch (Throwable ex) {
            imprint = "-";
        }
        String genTime = Long.toString(info.getGenTime().getTime());
        try {
            token.validate(new JcaSimpleSignerInfoVerifierBuilder().setProvider("BC").build(tsa));
            return "valid=yes imprint=" + imprint + " genTime=" + genTime + " reason=-";
        } catch (Throwable ex) {
            return "valid=no imprint=" + imprint + " genTime=" + genTime + " reason=" + reasonOf(ex);
        }
    }

    private static void check(int index, String path, X509CertificateHolder tsa) {
        StringBuilder out = new StringBuilder();
        try {
            CMSSignedData sd = new CMSSignedData(new ByteArrayInputStream(BcFiles.read(path)));
            List<SignerInformation> signers = new ArrayList<>(sd.getSignerInfos().getSigners());
            out.append("FILE ").append(index).append(" signers=").append(signers.size()).append('\n');
            int n = 0;
            for (SignerInformation si : signers) {
                AttributeTable unsigned = si.getUnsignedAttributes();
                int k = 0;
                if (unsigned != null) {
                    ASN1EncodableVector all = unsigned.getAll(SIGNATURE_TIME_STAMP);
                    for (int a = 0; a < all.size(); a++) {
                        Attribute attribute = Attribute.getInstance(all.get(a));
                        for (ASN1Encodable value : attribute.getAttributeValues()) {
                            out.append("STAMP ").append(index).append('.').append(n).append('.').append(k++)
                               .append(' ').append(stamp(value, si.getSignature(), tsa)).append('\n');
                        }
                    }
                }
                n++;
            }
        } catch (Throwable ex) {
            out.append("ERROR ").append(index).append(' ').append(reasonOf(ex)).append('\n');
        }
        out.append("END ").append(index).append('\n');
        System.out.print(out);
    }
}
