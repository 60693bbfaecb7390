// The verdict of one signer as the wizard shows it: the caption and image of
// its row, the detail text below the list and the verdict rows of its
// certificate detail. One function decides it for every place that shows a
// signer (plain rows, rows of expected signers, the certificate detail): a
// signer whose signature check failed is "Inválido", whatever text comes
// with it, and the workflow carrier is accepted under a root outside
// ICP-Brasil for that fault alone.
#pragma once

#include "LibraryCalls.h"

#include <QString>

// One verdict row of the certificate detail: its text and picture
// (ImageList1: 7 valid, 9 failed, 10 not checked or outside ICP-Brasil).
struct StatusRow {
    QString value;
    int image = 0;
};

// What the certificate detail and the certificate list show for a
// certificate's chain, revocation and key-usage codes.
struct CertificateStatus {
    StatusRow chain;     // "Cadeia de Certificação"
    StatusRow crl;       // "Verificação da LCR"
    StatusRow keyUsage;  // "Propósito da chave"
    QString icp;         // the list's ICP column: "Sim", "Não" or "---"
    bool restricted = false;  // the list's row picture: chain or key usage failed
};

CertificateStatus CertificateStatusOf(int chainStatus, int crlStatus, int keyUsageStatus);

struct SignerVerdict {
    QString caption;  // "Válido" or "Inválido"
    int image = 0;    // 0 valid, 1 invalid (ImageList1)
    QString detail;
    bool signatureValid = false;  // the signature check itself passed
    // The chain code as shown: 0 for the workflow carrier accepted under a
    // root outside ICP-Brasil, the record's code otherwise.
    int chainStatus = 0;
    CertificateStatus certificate;  // the certificate detail's verdict rows
};

// The detail of a signer of a detached signature file.
inline constexpr const char* kDocumentAbsentText =
    "O documento assinado não está dentro deste arquivo (assinatura destacada), por isso a assinatura não "
    "pôde ser verificada.";

// The verdict of a signer from its record. `workflowCarrier`: the signer is
// the one that carries the workflow attribute. A carrier's record accepted
// once and written back with chain 0 reads the same again.
SignerVerdict VerdictOf(const Lib::SignerRecord& s, bool workflowCarrier = false);

// True when the signer's one fault is a chain that ends at a root outside
// ICP-Brasil (-315): its signature verifies, key usage and revocation did not
// fail, and its status text says nothing but "Certificado não-ICP". The
// signer that carries the workflow attribute is accepted in that case only.
bool OnlyFaultIsNonIcpRoot(const Lib::SignerRecord& s);
