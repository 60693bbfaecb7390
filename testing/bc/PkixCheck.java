// Independent check of a certificate's path and its revocation with Bouncy
// Castle's PKIX validator and the revocation lists given.
//
// Usage: PkixCheck CASE [--next CASE ...], each CASE being
//   --root FILE [--untrusted FILE ...] [--crl FILE ...] [--at SECONDS] CERT
// FILEs are certificates or lists in DER or PEM. The root is the one trust
// anchor; the untrusted certificates complete the path from CERT to it
// (nearest first); revocation checking is on, with the lists given as the
// only source; --at is the time of the check (seconds since 1970, default
// now).
//
// Output, one line per case:
//   CASE <index> valid=<yes|no> reason=<text without spaces|->
// The exit status is 0 when every case was looked at, 2 for a usage error.
import java.io.ByteArrayInputStream;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.security.Security;
import java.security.cert.CertPath;
import java.security.cert.CertPathValidator;
import java.security.cert.CertStore;
import java.security.cert.CertificateFactory;
import java.security.cert.CollectionCertStoreParameters;
import java.security.cert.PKIXParameters;
import java.security.cert.TrustAnchor;
import java.security.cert.X509CRL;
import java.security.cert.X509Certificate;
import java.util.ArrayList;
import java.util.Collections;
import java.util.Date;
import java.util.List;

import org.bouncycastle.jce.provider.BouncyCastleProvider;

public final class PkixCheck {
    public static void main(String[] args) {
        Security.addProvider(new BouncyCastleProvider());
        List<List<String>> cases = new ArrayList<>();
        cases.add(new ArrayList<>());
        for (String a : args) {
            if (a.equals("--next")) cases.add(new ArrayList<>());
            else cases.get(cases.size() - 1).add(a);
        }
        for (int i = 0; i < cases.size(); i++) {
            String verdict;
            try {
                verdict = check(cases.get(i));
            } catch (IllegalArgumentException e) {
                System.err.println(e.getMessage());
                System.exit(2);
                return;
            } catch (Exception e) {
                verdict = "valid=no reason=" + words(e);
            }
            System.out.println("CASE " + i + " " + verdict);
        }
        System.out.flush();
    }

    private static String words(Throwable e) {
        String m = e.getMessage() == null ? e.getClass().getSimpleName() : e.getMessage();
        return m.trim().replaceAll("\\s+", "_");
    }

    private static String check(List<String> a) throws Exception {
        CertificateFactory factory = CertificateFactory.getInstance("X.509", "BC");
        X509Certificate root = null, cert = null;
        List<X509Certificate> untrusted = new ArrayList<>();
        List<Object> store = new ArrayList<>();
        Date at = new Date();
        for (int i = 0; i < a.size(); i++) {
            String opt = a.get(i);
            boolean hasValue = i + 1 < a.size();
            switch (opt) {
                case "--root":
                    if (!hasValue) throw new IllegalArgumentException("--root needs a file");
                    root = read(factory, a.get(++i));
                    break;
                case "--untrusted":
                    if (!hasValue) throw new IllegalArgumentException("--untrusted needs a file");
                    untrusted.add(read(factory, a.get(++i)));
                    break;
                case "--crl":
                    if (!hasValue) throw new IllegalArgumentException("--crl needs a file");
                    store.add((X509CRL) factory.generateCRL(new ByteArrayInputStream(Files.readAllBytes(Paths.get(a.get(++i))))));
                    break;
                case "--at":
                    if (!hasValue) throw new IllegalArgumentException("--at needs seconds");
                    at = new Date(Long.parseLong(a.get(++i)) * 1000L);
                    break;
                default:
                    if (cert != null) throw new IllegalArgumentException("one certificate a case: " + opt);
                    cert = read(factory, opt);
            }
        }
        if (root == null || cert == null) throw new IllegalArgumentException("a case needs --root and a certificate");
        List<X509Certificate> path = new ArrayList<>();
        path.add(cert);
        path.addAll(untrusted);
        store.addAll(path);
        CertPath certPath = factory.generateCertPath(path);
        PKIXParameters params = new PKIXParameters(Collections.singleton(new TrustAnchor(root, null)));
        params.setRevocationEnabled(true);
        params.setDate(at);
        params.addCertStore(CertStore.getInstance("Collection", new CollectionCertStoreParameters(store), "BC"));
        CertPathValidator.getInstance("PKIX", "BC").validate(certPath, params);
        return "valid=yes reason=-";
    }

    private static X509Certificate read(CertificateFactory factory, String file) throws Exception {
        return (X509Certificate) factory.generateCertificate(new ByteArrayInputStream(Files.readAllBytes(Paths.get(file))));
    }
}
