// The certificate page: the list of the user's certificates and the choice
// of the one to sign with.
#include "CertPage.h"

#include "Certdetail.h"
#include "Helpers.h"
#include "LibraryCalls.h"
#include "Main.h"
#include "SignerVerdict.h"

#include <QPlainTextEdit>

using namespace wizard;

// With nothing refused the text ends after the import command; otherwise each refused entry adds a
// line of its own.
QString NoCertificateText(const QStringList& refused) {
    QString text = QStringLiteral(
        "Nenhum certificado com chave privada foi encontrado no repositório de certificados pessoais.\n"
        "Para importar um certificado com sua chave (arquivo PKCS #12), use o comando:\n"
        "lumidor-certstore import ARQUIVO.p12");
    for (const QString& line : refused) text += QStringLiteral("\nNão lido (por segurança): ") + line;
    return text;
}

TCertPage::TCertPage(TMainForm& form) : TWizardPage(form, "CertTabSheet") {
    MakeLabel(this, QStringLiteral("Selecione o certificado de assinatura."), QRect(8, 4, 400, 20));
    CertListView = new TListView({QStringLiteral("Nome"), QStringLiteral("Razão Social"),
                                  QStringLiteral("Data de expiração"), QStringLiteral("ICP-Brasil"),
                                  QStringLiteral("Emitido por")},
                                 3, this);
    CertListView->setObjectName("CertListView");
    CertListView->setGeometry(8, 26, 704, 170);
    CertListView->Images = [this](int i) -> const QIcon& { return form_.ImageList1.At(i); };
    // Reacting to the selection rather than to a click keeps the status text right when the user
    // moves with the keyboard too.
    connect(CertListView, &QTreeWidget::itemSelectionChanged, this, [this] { CertListViewClick(); });
    connect(CertListView, &QTreeWidget::itemDoubleClicked, this, [this] { CertListViewDblClick(); });
    CertDetailMemo = MakeReadOnlyMemo(this, "CertDetailMemo", QRect(8, 204, 704, 80));
    UseFormColour(CertDetailMemo, &form_);
    // Enter on the list moves on with the selected certificate, as "Avançar".
    OnEnterKey(CertListView, [this] { form_.GoButtonClick(); });
    CertDetailMemo->clear();
}

// Row i of the list shows Session.CertList[i], and the double click and the confirmation index the
// session list by row. Both are therefore cleared and filled together, and neither may be sorted
// or filtered alone.
void TCertPage::FillCertList() {
    CertListView->clear();
    CertDetailMemo->clear();
    Session.CertList.clear();
    SetBusyCursor(true);
    const int r = Lib::BuildCertsList(flags::kCrlSkip, &Session.CertList);
    SetBusyCursor(false);
    // A failed listing is treated as an empty one, so entries gathered before the failure are not
    // offered.
    if (r < 0) Session.CertList.clear();
    for (const Lib::CertRecord& c : Session.CertList) {
        const CertificateStatus status = CertificateStatusOf(c.chainStatus, c.crlStatus, c.keyUsageStatus);
        // The list has five headers, the first for the holder's name. Sub-items 0 to 3 fill the
        // other four columns, while 4 to 6 (serial number, public key, status text) only travel
        // with the row. Image 1 marks a restricted certificate, and ConfirmSelectedCertificate
        // reads that mark back.
        CertListView->AddItem(c.holderName, {QString(), c.validTo, status.icp, c.issuer, c.serialNumber, c.publicKey,
                                             c.statusText},
                              status.restricted ? 1 : 0);
        // The loop does not return to the event loop, so each row is painted as it is added.
        CertListView->repaint();
    }
    // The first row starts selected, so that the keyboard (Enter) can go on
    // at once; its status text shows below the list. An empty list says why
    // and what to do.
    if (CertListView->topLevelItemCount() > 0) CertListView->SelectRow(0);
    else SetMemoText(CertDetailMemo, 3, NoCertificateText(Lib::MyStoreSkippedEntries()));
}

void TCertPage::CertListViewClick() {
    QTreeWidgetItem* row = CertListView->currentItem();
    // Without a current row, as in an emptied list, the memo keeps its text.
    if (!row) return;
    SetMemoText(CertDetailMemo, 3, TListView::SubItem(row, 6));
}

void TCertPage::CertListViewDblClick() {
    const int row = CertListView->SelectedIndex();
    if (row < 0 || row >= static_cast<int>(Session.CertList.size())) return;
    ShowForCertListEntry(Session.CertList[static_cast<size_t>(row)]);
}

// The checks run from the cheapest to the store lookup, and ChosenCert is set only after all of
// them pass, so a refused choice leaves the former entry in place.
bool TCertPage::ConfirmSelectedCertificate() {
    const int row = CertListView->SelectedIndex();
    if (row < 0) {
        ShowMessage(QStringLiteral("Por favor, selecione um certificado."));
        return false;
    }
    QTreeWidgetItem* item = CertListView->topLevelItem(row);
    // The restriction is read from the row's image, not worked out again, so the image numbers
    // here and in FillCertList must agree.
    if (TListView::ImageIndex(item) == 1) {
        ShowMessage(QStringLiteral("Por favor, selecione um certificado que não possua restrições.\n") +
                    TListView::SubItem(item, 6));
        return false;
    }
    if (row >= static_cast<int>(Session.CertList.size())) return false;
    const Lib::CertRecord& c = Session.CertList[static_cast<size_t>(row)];
    // ConfirmCertificate has already told the user why, so nothing more is shown here.
    if (ConfirmCertificate(c.holderName, c.publicKey, c.serialNumber) != 1) return false;
    Session.ChosenCert = c;
    return true;
}

int TCertPage::ConfirmCertificate(const QString& holderName, const QString& publicKey, const QString& serialNumber) {
    (void)holderName;
    // The lookup goes by public key and serial number, not by the row, because the certificate may
    // have left the store since the list was filled.
    if (!Session.ChooseCertificate(publicKey, serialNumber)) {
        ShowMessage(QStringLiteral("O certificado selecionado não foi encontrado no repositório de certificados "
                                   "pessoais.\nPor favor, selecione outro certificado."));
        return 0;
    }
    return 1;
}
