// What the Bouncy Castle checkers share: reading a DER, BER or PEM file, and
// a text made one word for their space-separated output lines.

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.Base64;

final class BcFiles {
    private BcFiles() {}

    // The file's bytes; a PEM file ("-----BEGIN ") is decoded to its DER.
    static byte[] read(String path) throws Exception {
        byte[] data = Files.readAllBytes(Paths.get(path));
        String head = new String(data, 0, Math.min(data.length, 11), StandardCharsets.US_ASCII);
        if (head.equals("-----BEGIN ")) {
            StringBuilder b64 = new StringBuilder();
            for (String line : new String(data, StandardCharsets.US_ASCII).split("\r?\n")) {
                if (!line.startsWith("-----")) b64.append(line.trim());
            }
            return Base64.getDecoder().decode(b64.toString());
        }
        return data;
    }

    // "-" for nothing, else the text with its runs of white space as "_".
    static String oneWord(String s) {
        if (s == null || s.isEmpty()) return "-";
        return s.replaceAll("\\s+", "_");
    }
}
