// The texts of the certificate detail's rows: times, the grouped public key,
// the signature algorithm, the extensions' captions and the ICP-Brasil type.
#include "Certdetail.h"

#include "platform/winbase.h"

#include <utility>

// The callers in this document cut the first 10 characters out of this text as the date, and take
// an empty text as a failure that drops the validity, serial, key and extension rows.
QString FileTimeToText(const FILETIME& ft) {
    return QString::fromStdString(platform::TimeText(ft, platform::TimeTextForm::DateAndTime));
}

// The loop compares with the growing size of the text, so the blanks already put in are counted.
// "30820122300D" gets a blank at 4 and at 9 and becomes "3082 0122 300D"; the next position, 14,
// is the new size, so no blank ends the text.
QString GroupHex(const QString& hex) {
    QString out = hex;
    // A blank at the 5th, 10th, 15th ... position while the text is long enough.
    for (qsizetype pos = 4; pos < out.size(); pos += 5) out.insert(pos, QLatin1Char(' '));
    return out;
}

void SignatureAlgorithmText(const QString& oid, QString* value, QString* extended) {
    bool ok = false;
    // Nineteen is the length of "1.2.840.113549.1.1.", so "1.2.840.113549.1.1.5" leaves 5 and is
    // named "Sha1 RSA". A last number of 11 lies beyond the table, and the OID itself is shown.
    int n = oid.size() > 19 ? oid.mid(19).toInt(&ok) : -1;
    if (!ok) n = -1;
    static const char* names[] = {nullptr, "RSA", "Md2 RSA", "Md4 RSA", "Md5 RSA", "Sha1 RSA", "Setoaep RSA"};
    QString name;
    if (n >= 1 && n <= 6) name = names[n];
    else if (oid == "1.3.14.3.2.29") name = "Sha1 RSA";
    else if (oid == "1.3.14.3.2.25") name = "Md5 RSA";
    if (name.isEmpty()) {
        *value = oid;
        *extended = oid;
    } else {
        *value = name;
        *extended = name + " (" + oid + ")";
    }
}

QString ExtensionCaption(const QString& oid) {
    static const std::pair<const char*, const char*> table[] = {
        {"2.5.29.15", "Key Usage"},
        {"2.5.29.32", "Políticas de Certificado"},
        {"2.5.29.31", "Pontos de Distribuição da Lista de Certificados Revogados"},
        {"2.5.29.35", "Identificador da Chave da Autoridade"},
        {"2.5.29.19", "Restrições Básicas"},
        {"1.3.6.1.5.5.7.1.1", "Acesso a Informações da Autoridade"},
        {"2.5.29.37", "Uso Avançado da Chave"},
        {"2.5.29.2", "Atributos da Chave"},
        {"2.5.29.4", "Restrição da Avançado da Chave"},
        {"1.3.6.1.4.1.311.10.2", "Próximo Local de Atualização"},
        {"1.2.840.113549.1.9.15", "RSA"},
        {"2.5.29.14", "Identificador da Chave de Assunto"},
        {"1.3.6.1.4.1.311.21.1", "Versão da CA"},
    };
    // An empty result for an OID outside the table is what makes AddExtensionRows leave that
    // extension without a row.
    for (const auto& [o, caption] : table)
        if (oid == QLatin1String(o)) return QString::fromUtf8(caption);
    return {};
}

QString IcpTypeFromPolicyText(const QString& formatted) {
    static const QString kPrefix = QStringLiteral("2.16.76.1.2.");
    const qsizetype at = formatted.indexOf(kPrefix);
    if (at < 0) return {};
    // The type is the number right after the first prefix found: in "2.16.76.1.2.3.7" start is 12
    // and end is 13, which leaves "3" and gives "A3"; "2.16.76.1.2.101.5" gives "S1".
    const qsizetype start = at + kPrefix.size();
    qsizetype end = formatted.indexOf(QLatin1Char('.'), start);
    // With no further dot, the whole rest of the text has to read as a number, otherwise no type
    // is returned.
    if (end < 0) end = formatted.size();
    bool ok = false;
    const int n = formatted.mid(start, end - start).toInt(&ok);
    if (!ok) return {};
    switch (n) {
    case 1: return "A1";
    case 2: return "A2";
    case 3: return "A3";
    case 4: return "A4";
    case 101: return "S1";
    case 102: return "S2";
    case 103: return "S3";
    case 104: return "S4";
    default: return {};
    }
}
