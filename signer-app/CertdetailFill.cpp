// Filling the certificate detail for a certificate and showing it: the
// verdict rows, the name, extension and holder rows, and the chain tree, for
// a certificate-list row or for a signer of a message.
#include "Certdetail.h"

#include "CertdetailHolder.h"
#include "Forms.h"
#include "Helpers.h"
#include "HexText.h"

#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTreeWidget>

#include <vector>

namespace {

// A signature that failed its check comes first on both tabs, so that the
// certificate's own good verdicts below it are not read as the signer's.
void AddSignatureFailureRows(TCertDetailForm* f, const SignerVerdict& signer) {
    // "a assinatura": the feminine of the row's verdict.
    const QString verdict = QStringLiteral("Inválida");
    QTreeWidgetItem* row = f->StatusListView->AddItem(QStringLiteral("Assinatura"), {verdict}, 9);
    row->setToolTip(1, signer.detail);
    f->AddDetailRow(QStringLiteral("Assinatura"), verdict, signer.detail, 1);
}

// Version, signature algorithm, subject and issuer rows.
void AddNameRows(TCertDetailForm* f, PCCERT_CONTEXT cert, const CERT_INFO* info) {
    const QString version = "V" + QString::number(info->dwVersion + 1);
    f->AddDetailRow(QStringLiteral("Versão"), version, version, 2);
    QString algValue, algExtended;
    SignatureAlgorithmText(QString::fromLatin1(info->SignatureAlgorithm.pszObjId ? info->SignatureAlgorithm.pszObjId
                                                                                 : ""),
                           &algValue, &algExtended);
    f->AddDetailRow(QStringLiteral("Algoritmo da Assinatura"), algValue, algExtended, 2);
    f->AddDetailRow(QStringLiteral("Assunto"), Lib::NameToText(cert, &info->Subject, false),
                    Lib::NameToText(cert, &info->Subject, true), 2);
    f->AddDetailRow(QStringLiteral("Emissor"), Lib::NameToText(cert, &info->Issuer, false),
                    Lib::NameToText(cert, &info->Issuer, true), 2);
}

// The chain tab: the root first, the certificate last.
void FillChainTree(TCertDetailForm* f, PCCERT_CONTEXT cert) {
    std::vector<PCCERT_CONTEXT> chain;
    if (!Lib::BuildChain(cert, &chain, 10)) return;
    QTreeWidgetItem* parent = nullptr;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        auto* node = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(f->TreeView);
        node->setText(0, Lib::SimpleDisplayName(*it, false));
        node->setIcon(0, f->ImageList.At(4));
        parent = node;
    }
    for (PCCERT_CONTEXT c : chain) Lib::FreeCertificate(c);
    f->TreeView->expandAll();
}

// The rows of the extensions that have one; the ICP-Brasil type read from
// the certificate policies.
QString AddExtensionRows(TCertDetailForm* f, const CERT_INFO* info) {
    QString icpType;
    for (DWORD i = 0; i < info->cExtension && info->rgExtension; ++i) {
        const CERT_EXTENSION& ext = info->rgExtension[i];
        const QString oid = QString::fromLatin1(ext.pszObjId ? ext.pszObjId : "");
        const QString caption = ExtensionCaption(oid);
        const QString text = Lib::FormatExtension(ext);
        if (oid == "2.5.29.32") icpType = IcpTypeFromPolicyText(text);
        if (!caption.isEmpty()) f->AddDetailRow(caption, text, text, ext.fCritical ? 1 : 0);
    }
    return icpType;
}

// The verdict rows of the general tab, the list placed for the rows it
// holds: at least the height of the rows' usual places, taller for a verdict
// that wraps.
void AddStatusRows(TCertDetailForm* f, const QString& icpType, bool signatureFailed,
                   const CertificateStatus& status) {
    int top = 80, height = 57;
    if (!icpType.isEmpty()) {
        f->StatusListView->AddItem(QStringLiteral("Certificado Tipo"), {icpType}, 8);
        top = signatureFailed ? 60 : 72;
        height = signatureFailed ? 97 : 73;
    } else if (signatureFailed) {
        top = 72;
        height = 73;
    }
    f->StatusListView->AddItem(QStringLiteral("Cadeia de Certificação"), {status.chain.value}, status.chain.image);
    f->StatusListView->AddItem(QStringLiteral("Verificação da LCR"), {status.crl.value}, status.crl.image);
    f->StatusListView->AddItem(QStringLiteral("Propósito da chave"), {status.keyUsage.value},
                               status.keyUsage.image);
    f->PlaceStatusList(top, height);
}
}  // namespace

void FillCertificateDetail(PCCERT_CONTEXT cert, int chainStatus, int crlStatus, int keyUsageStatus) {
    FillCertificateDetail(cert, CertificateStatusOf(chainStatus, crlStatus, keyUsageStatus));
}

void FillCertificateDetail(PCCERT_CONTEXT cert, const CertificateStatus& status, const SignerVerdict* signer) {
    TCertDetailForm* f = CertDetailForm;
    if (!f || !cert || !cert->pCertInfo) return;
    const CERT_INFO* info = cert->pCertInfo;
    f->ExtendedMemo->clear();
    f->ListView->clear();
    f->TreeView->clear();
    f->StatusListView->clear();

    const bool signatureFailed = signer && !signer->signatureValid;
    if (signatureFailed) AddSignatureFailureRows(f, *signer);
    AddNameRows(f, cert, info);

    const QString subjectName = Lib::SimpleDisplayName(cert, false);
    const QString issuerName = Lib::SimpleDisplayName(cert, true);
    HolderData holder;
    if (ReadHolderData(cert, &holder)) {
        FillChainTree(f, cert);
        const QString from = FileTimeToText(info->NotBefore);
        const QString to = FileTimeToText(info->NotAfter);
        const QString serial = HexSerial(info->SerialNumber);
        if (!from.isEmpty() && !to.isEmpty() && !serial.isEmpty()) {
            f->ValidadeLabel->setText(from.left(10) + QStringLiteral(" até ") + to.left(10));
            f->AddDetailRow(QStringLiteral("Serial"), serial, serial, 2);
            const QString key = GroupHex(HexPublicKey(info->SubjectPublicKeyInfo.PublicKey));
            f->AddDetailRow(QStringLiteral("Chave Pública"), key, key, 2);
            AddStatusRows(f, AddExtensionRows(f, info), signatureFailed, status);
            AddHolderRows(f, holder, subjectName);
            SetMemoText(f->CN_Memo, 3, holder.company ? holder.responsible : subjectName);
            SetMemoText(f->IssuerMemo, 3, issuerName);
        }
    }
    f->PageControl1->setCurrentIndex(0);
    f->exec();
}

void ShowForCertListEntry(const Lib::CertRecord& item) {
    HCERTSTORE store = Lib::OpenMyStore();
    if (!store) return;
    PCCERT_CONTEXT found = nullptr;
    for (PCCERT_CONTEXT c = Lib::EnumCertificates(store, nullptr); c; c = Lib::EnumCertificates(store, c)) {
        if (c->pCertInfo && HexPublicKey(c->pCertInfo->SubjectPublicKeyInfo.PublicKey) == item.publicKey) {
            found = Lib::DuplicateCertificate(c);
            Lib::FreeCertificate(c);
            break;
        }
    }
    if (found) {
        FillCertificateDetail(found, item.chainStatus, item.crlStatus, item.keyUsageStatus);
        Lib::FreeCertificate(found);
    }
    Lib::CloseStore(store);
}

void ShowForSigner(HCRYPTMSG msg, int signerIndex, const Lib::SignerRecord& item, bool workflowCarrier) {
    PCCERT_CONTEXT cert = nullptr;
    if (Lib::SignerCertFromMessage(msg, signerIndex, &cert) != 0 || !cert) return;
    // The certificate of the message's store: its chain takes the
    // intermediates that the file carries.
    const SignerVerdict verdict = VerdictOf(item, workflowCarrier);
    FillCertificateDetail(cert, verdict.certificate, &verdict);
    Lib::FreeCertificate(cert);
}
