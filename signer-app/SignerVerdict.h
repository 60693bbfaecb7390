// The verdict of one signer as the wizard shows it: the caption and image of
// its row and the detail text below the list. One rule for every place that
// shows a signer (plain rows, rows of expected signers, the certificate
// detail): a signer whose signature check failed is "Inválido", whatever
// text comes with it.
#pragma once

#include "LibraryCalls.h"

#include <QString>

struct SignerVerdict {
    QString caption;  // "Válido" or "Inválido"
    int image = 0;    // 0 valid, 1 invalid (ImageList1)
    QString detail;
    bool signatureValid = false;  // the signature check itself passed
};

// The detail of a signer of a detached signature file.
inline constexpr const char* kDocumentAbsentText =
    "O documento assinado não está dentro deste arquivo (assinatura destacada), por isso a assinatura não "
    "pôde ser verificada.";

// The verdict of a signer from its signature status and status text.
SignerVerdict VerdictOf(const Lib::SignerRecord& s);

// True when the signer's one fault is a chain that ends at a root outside
// ICP-Brasil (-315): its signature verifies, key usage and revocation did not
// fail, and its status text says nothing but "Certificado não-ICP". The
// signer that carries the workflow attribute is accepted in that case only.
bool OnlyFaultIsNonIcpRoot(const Lib::SignerRecord& s);
