// The ICP-Brasil holder data of a certificate: read from the otherNames of its
// subject alternative name (a company's or a person's), and shown as rows.
#include "CertdetailHolder.h"

#include "LibraryCalls.h"

namespace {

// Cuts the personal-data layout (birth date, CPF, PIS, RG) as far as the value
// reaches. The RG part is the rest of the value: the RG number (15) with its
// issuing body and state (6), as the signer lists and the receipt show it; a
// cut after 17 characters would end it inside the issuing body.
void CutPersonalData(const QString& v, HolderData* d) {
    d->birthDate = v.mid(0, 8);
    d->cpf = v.mid(8, 11);
    d->pis = v.mid(19, 11);
    d->rg = v.mid(30);
}

}  // namespace

bool ReadHolderData(PCCERT_CONTEXT cert, HolderData* d) {
    QString v;
    bool present = false;
    if (Lib::GetSubjectAltNameByOID(cert, "2.16.76.1.3.3", &v, &present) < 0) return false;
    if (!present) {
        QString personal, inss, voter;
        bool p1 = false, p6 = false, p5 = false;
        if (Lib::GetSubjectAltNameByOID(cert, "2.16.76.1.3.1", &personal, &p1) < 0) return false;
        if (Lib::GetSubjectAltNameByOID(cert, "2.16.76.1.3.6", &inss, &p6) < 0) return false;
        if (p1) CutPersonalData(personal, d);
        if (p6) d->inss = inss;
        if (Lib::GetSubjectAltNameByOID(cert, "2.16.76.1.3.5", &voter, &p5) < 0) return false;
        if (p5) {
            d->hasVoter = true;
            d->voterNumber = voter.mid(0, 12);
            d->voterZone = voter.mid(12, 3);
            d->voterSection = voter.mid(15, 4);
            d->voterCity = voter.mid(19, 22);
        }
    } else {
        d->company = true;
        d->cnpj = v;
        QString name, inss, personal;
        bool p2 = false, p7 = false, p4 = false;
        if (Lib::GetSubjectAltNameByOID(cert, "2.16.76.1.3.2", &name, &p2) < 0) return false;
        if (Lib::GetSubjectAltNameByOID(cert, "2.16.76.1.3.7", &inss, &p7) < 0) return false;
        if (Lib::GetSubjectAltNameByOID(cert, "2.16.76.1.3.4", &personal, &p4) < 0) return false;
        d->responsible = name;
        d->inss = inss;
        if (p4) CutPersonalData(personal, d);
    }
    return true;
}

void AddHolderRows(TCertDetailForm* f, const HolderData& holder, const QString& subjectName) {
    auto row = [&](const QString& caption, const QString& value) {
        if (!value.isEmpty()) f->AddDetailRow(caption, value, value, 5);
    };
    row(QStringLiteral("CNPJ"), holder.cnpj);
    if (holder.company) {
        row(QStringLiteral("Razão Social"), subjectName);
        row(QStringLiteral("Responsável"), holder.responsible);
    }
    row(QStringLiteral("CPF"), holder.cpf);
    row(QStringLiteral("RG"), holder.rg);
    if (holder.hasVoter) {
        const QString value = holder.voterNumber + ", " + holder.voterZone + ", " + holder.voterSection + ", " +
                              holder.voterCity + ", ";
        const QString extended = QStringLiteral("Número = ") + holder.voterNumber + "\r\n" + "Zona = " +
                                 holder.voterZone + "\r\n" + QStringLiteral("Seção = ") + holder.voterSection +
                                 "\r\n" + "Cidade = " + holder.voterCity + "\r\n";
        f->AddDetailRow(QStringLiteral("Título de eleitor"), value, extended, 5);
    }
    row(QStringLiteral("Data de Nascimento"), holder.birthDate);
    row(QStringLiteral("INSS"), holder.inss);
    row(QStringLiteral("PIS"), holder.pis);
}
