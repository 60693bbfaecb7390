#include "Certdetail.h"

#include "Forms.h"
#include "Helpers.h"

#include "platform/certstore.h"
#include "platform/winbase.h"

#include <QApplication>
#include <QDateTime>
#include <QTimeZone>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>

namespace {
QPlainTextEdit* Memo(QWidget* parent, const char* name, QRect r) {
    QPlainTextEdit* m = MakeReadOnlyMemo(parent, name, r);
    m->setFrameShape(QFrame::NoFrame);
    QPalette p = m->palette();
    p.setColor(QPalette::Base, parent->palette().color(QPalette::Window));
    m->setPalette(p);
    return m;
}
}  // namespace

TCertDetailForm::TCertDetailForm(const TImageList& statusImages, QWidget* parent) : QDialog(parent) {
    setObjectName("CertDetailForm");
    setWindowTitle(QStringLiteral("Certificado"));
    setWindowIcon(QApplication::windowIcon());
    setFixedSize(560, 500);
    FillDetailImageList(&ImageList);
    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName("PageControl1");
    PageControl1->setGeometry(8, 8, 544, 440);

    BuildGeneralTab(statusImages);
    BuildDetailsTab();
    BuildChainTab();

    OkButton = new QPushButton(QStringLiteral("OK"), this);
    OkButton->setObjectName("OkButton");
    OkButton->setGeometry(240, 460, 80, 28);
    connect(OkButton, &QPushButton::clicked, this, [this] { OkButtonClick(); });
    FontePadrao = new QLabel(this);
    FontePadrao->setVisible(false);
    QFont fixed(QStringLiteral("Courier New"));
    fixed.setStyleHint(QFont::TypeWriter);
    FontePadrao->setFont(fixed);
}

void TCertDetailForm::BuildGeneralTab(const TImageList& statusImages) {
    GeralTabSheet = new QWidget();
    GeralTabSheet->setObjectName("GeralTabSheet");
    PageControl1->addTab(GeralTabSheet, QStringLiteral("Geral"));
    auto* info = new QLabel(QStringLiteral("Informações do Certificado"), GeralTabSheet);
    QFont bold = info->font();
    bold.setBold(true);
    bold.setPointSize(bold.pointSize() + 2);
    info->setFont(bold);
    info->setGeometry(12, 12, 520, 24);
    StatusListView = new TListView({QString(), QString()}, 0, GeralTabSheet);
    StatusListView->setObjectName("StatusListView");
    StatusListView->setHeaderHidden(true);
    StatusListView->setGeometry(12, 80, 516, 57);
    StatusListView->Images = [images = &statusImages](int i) -> const QIcon& { return images->At(i); };
    auto* para = new QLabel(QStringLiteral("Emitido para:"), GeralTabSheet);
    para->setGeometry(12, 160, 120, 20);
    CN_Memo = Memo(GeralTabSheet, "CN_Memo", QRect(130, 160, 398, 56));
    auto* por = new QLabel(QStringLiteral("Emitido por:"), GeralTabSheet);
    por->setGeometry(12, 230, 120, 20);
    IssuerMemo = Memo(GeralTabSheet, "IssuerMemo", QRect(130, 230, 398, 56));
    auto* validade = new QLabel(QStringLiteral("Validade:"), GeralTabSheet);
    validade->setGeometry(12, 300, 120, 20);
    ValidadeLabel = new QLabel(GeralTabSheet);
    ValidadeLabel->setObjectName("ValidadeLabel");
    ValidadeLabel->setGeometry(130, 300, 398, 20);
    ShowFullTextOnHover(ValidadeLabel);
    IcpTypeImage = new QLabel(GeralTabSheet);
    IcpTypeImage->setVisible(false);
    IcpTypeLabel = new QLabel(GeralTabSheet);
    IcpTypeLabel->setVisible(false);
}

void TCertDetailForm::BuildDetailsTab() {
    TabSheet2 = new QWidget();
    TabSheet2->setObjectName("TabSheet2");
    PageControl1->addTab(TabSheet2, QStringLiteral("Detalhes"));
    ListView = new TListView({QStringLiteral("Campo"), QStringLiteral("Valor")}, 1, TabSheet2);
    ListView->setObjectName("ListView");
    ListView->setGeometry(8, 8, 524, 260);
    ListView->setIconSize(QSize(20, 20));
    ListView->Images = [this](int i) -> const QIcon& { return ImageList.At(i); };
    ExtendedMemo = MakeReadOnlyMemo(TabSheet2, "ExtendedMemo", QRect(8, 276, 524, 124));
    connect(ListView, &QTreeWidget::itemSelectionChanged, this, [this] { ListViewClick(); });
}

void TCertDetailForm::BuildChainTab() {
    TabSheet3 = new QWidget();
    TabSheet3->setObjectName("TabSheet3");
    PageControl1->addTab(TabSheet3, QStringLiteral("Cadeia de Certificação"));
    TreeView = new QTreeWidget(TabSheet3);
    TreeView->setObjectName("TreeView");
    TreeView->setGeometry(8, 8, 524, 392);
    TreeView->setHeaderHidden(true);
    TreeView->setIconSize(QSize(20, 20));
    TreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ShowFullTextOnHover(TreeView);
}

void TCertDetailForm::AddDetailRow(const QString& caption, const QString& value, const QString& extended,
                                   int stateImage) {
    ListView->AddItem(caption, {value, extended}, stateImage);
}

void TCertDetailForm::ListViewClick() {
    QTreeWidgetItem* item = ListView->currentItem();
    if (!item) return;
    const QString caption = item->text(0);
    const bool fixed = caption == QStringLiteral("Chave Pública") || caption == QStringLiteral("Serial");
    ExtendedMemo->setFont(fixed ? FontePadrao->font() : ListView->font());
    ExtendedMemo->setPlainText(TListView::SubItem(item, 1));
}

void TCertDetailForm::OkButtonClick() { accept(); }

QString FileTimeToText(const FILETIME& ft) {
    return QString::fromStdString(platform::TimeText(ft, platform::TimeTextForm::DateAndTime));
}

QString GroupHex(const QString& hex) {
    QString out = hex;
    // A blank at the 5th, 10th, 15th ... position while the text is long enough.
    for (qsizetype pos = 4; pos < out.size(); pos += 5) out.insert(pos, QLatin1Char(' '));
    return out;
}

void SignatureAlgorithmText(const QString& oid, QString* value, QString* extended) {
    bool ok = false;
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
    for (const auto& [o, caption] : table)
        if (oid == QLatin1String(o)) return QString::fromUtf8(caption);
    return {};
}

QString IcpTypeFromPolicyText(const QString& formatted) {
    static const QString kPrefix = QStringLiteral("2.16.76.1.2.");
    const qsizetype at = formatted.indexOf(kPrefix);
    if (at < 0) return {};
    const qsizetype start = at + kPrefix.size();
    qsizetype end = formatted.indexOf(QLatin1Char('.'), start);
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

namespace {

struct HolderData {
    bool company = false;
    QString cnpj, responsible, cpf, rg, pis, birthDate, inss;
    QString voterNumber, voterZone, voterSection, voterCity;
    bool hasVoter = false;
};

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

// Reads the holder data; false when one of the library calls failed.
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

// The verdict rows of the general tab, the list sized for the rows it holds.
void AddStatusRows(TCertDetailForm* f, const QString& icpType, bool signatureFailed,
                   const CertificateStatus& status) {
    if (!icpType.isEmpty()) {
        f->StatusListView->AddItem(QStringLiteral("Certificado Tipo"), {icpType}, 8);
        if (signatureFailed) f->StatusListView->setGeometry(12, 60, 516, 97);
        else f->StatusListView->setGeometry(12, 72, 516, 73);
    } else if (signatureFailed) {
        f->StatusListView->setGeometry(12, 72, 516, 73);
    } else {
        f->StatusListView->setGeometry(12, 80, 516, 57);
    }
    f->StatusListView->AddItem(QStringLiteral("Cadeia de Certificação"), {status.chain.value}, status.chain.image);
    f->StatusListView->AddItem(QStringLiteral("Verificação da LCR"), {status.crl.value}, status.crl.image);
    f->StatusListView->AddItem(QStringLiteral("Propósito da chave"), {status.keyUsage.value},
                               status.keyUsage.image);
}

// The ICP-Brasil holder data rows of the details tab.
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
