// The ICP-Brasil holder data of a certificate, read from its subject
// alternative name, and its rows on the detail tab. Internal to the
// certificate detail.
#pragma once

#include "Certdetail.h"

#include <QString>

struct HolderData {
    bool company = false;
    QString cnpj, responsible, cpf, rg, pis, birthDate, inss;
    QString voterNumber, voterZone, voterSection, voterCity;
    bool hasVoter = false;
};

// Reads the holder data; false when one of the library calls failed.
bool ReadHolderData(PCCERT_CONTEXT cert, HolderData* d);
// The ICP-Brasil holder data rows of the details tab.
void AddHolderRows(TCertDetailForm* f, const HolderData& holder, const QString& subjectName);
