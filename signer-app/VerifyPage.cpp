// The signers page: its list and buttons, the signer's certificate, and the
// signed document and the receipt written to the temporary folder and
// opened with the desktop's program.
#include "VerifyPage.h"

#include "Certdetail.h"
#include "Helpers.h"
#include "LibraryCalls.h"
#include "Main.h"
#include "SignatureFile.h"
#include "Viewers.h"

#include "marsibel/ResultCodes.h"

#include <QAction>
#include <QDir>
#include <QGroupBox>
#include <QPlainTextEdit>

using namespace wizard;

namespace {
// Where the page's three buttons stand.
constexpr int kButtonsTop = 256;
}  // namespace

TVerifyPage::TVerifyPage(TMainForm& form) : TWizardPage(form, "VerifyTabSheet") {
    MakeLabel(this, QStringLiteral("Assinaturas existentes"), QRect(8, 4, 300, 20));
    SignersListView = new TListView({QStringLiteral("Estado"), QStringLiteral("Nome"), QStringLiteral("Origem"),
                                     QStringLiteral("E-mail"), QStringLiteral("Data da assinatura (GMT)")},
                                    3, this);
    SignersListView->setObjectName("SignersListView");
    SignersListView->Images = [this](int i) -> const QIcon& { return form_.ImageList1.At(i); };
    SignersListView->setContextMenuPolicy(Qt::ActionsContextMenu);
    Verificartodas1 = new QAction(QStringLiteral("Verificar todas"), SignersListView);
    SignersListView->addAction(Verificartodas1);
    SignersPopupMenu = nullptr;
    connect(Verificartodas1, &QAction::triggered, this, [this] { Verificartodas1Click(); });
    connect(SignersListView, &QTreeWidget::itemSelectionChanged, this, [this] { SignersListViewClick(); });
    connect(SignersListView, &QTreeWidget::itemDoubleClicked, this, [this] { SignersListViewDblClick(); });
    // Enter on the list moves on, as "Avançar" (or "Concluir" of a verification).
    OnEnterKey(SignersListView, [this] { form_.GoButtonClick(); });
    DetailGroupBox = new QGroupBox(QStringLiteral("Detalhes"), this);
    DetailMemo = MakeReadOnlyMemo(DetailGroupBox, "DetailMemo", QRect());
    UseFormColour(DetailMemo, &form_);
    // "Detalhes" shows four whole lines (the verdict and its reasons) above
    // the buttons; the list takes the room left above it.
    const int memoHeight = MemoHeightForLines(DetailMemo, 4);
    const int boxTop = kButtonsTop - 6 - (memoHeight + 28);
    SignersListView->setGeometry(8, 26, 704, boxTop - 4 - 26);
    DetailGroupBox->setGeometry(8, boxTop, 704, memoHeight + 28);
    DetailMemo->setGeometry(8, 20, 688, memoHeight);
    MakeButton(this, &ExibirCertImage, &ExibirCertLabel, "ExibirCertImage", "ExibirCertLabel",
               QStringLiteral("Exibir Certificado"), QRect(8, kButtonsTop, 170, 26));
    MakeButton(this, &ExibirDocImage, &ExibirDocLabel, "ExibirDocImage", "ExibirDocLabel",
               QStringLiteral("Visualizar Documento"), QRect(275, kButtonsTop, 170, 26));
    MakeButton(this, &GerarReciboImage, &GerarReciboLabel, "GerarReciboImage", "GerarReciboLabel",
               QStringLiteral("Visualizar Recibo"), QRect(542, kButtonsTop, 170, 26));
    MakePictureButton(ExibirCertImage, ExibirCertLabel, &form_.Pictures, [this] { ExibirCertImageMouseUp(); });
    MakePictureButton(ExibirDocImage, ExibirDocLabel, &form_.Pictures, [this] { ExibirDocImageMouseUp(); });
    MakePictureButton(GerarReciboImage, GerarReciboLabel, &form_.Pictures, [this] { GerarReciboImageMouseUp(); });
    DetailMemo->clear();
}

void TVerifyPage::Verificartodas1Click() {
    for (int i = 0; i < SignersListView->topLevelItemCount(); ++i) SignersListView->SelectRow(i);
}

void TVerifyPage::SignersListViewClick() {
    QTreeWidgetItem* row = SignersListView->currentItem();
    if (!row) return;
    SetMemoText(DetailMemo, 2, TListView::SubItem(row, 4));
}

void TVerifyPage::SignersListViewDblClick() {
    QTreeWidgetItem* row = SignersListView->currentItem();
    if (!row || row->text(0) == QStringLiteral("Pendente")) return;
    bool ok = false;
    const int index = TListView::SubItem(row, 5).toInt(&ok);
    if (!ok || index < 0 || index >= static_cast<int>(Session.SignerList.size())) return;
    ShowForSigner(Session.MsgHandle, index, Session.SignerList[static_cast<size_t>(index)],
                  index == Session.WorkflowSigner);
}

void TVerifyPage::ExibirCertImageMouseUp() { SignersListViewDblClick(); }
void TVerifyPage::ExibirDocImageMouseUp() { ViewDocument(); }
void TVerifyPage::GerarReciboImageMouseUp() { ShowReceipt(); }

namespace {

// Writes bytes to the first of the names that can be written in the folder;
// the path written, or empty.
QString WriteTempFile(const QString& folder, const QStringList& names, const QByteArray& data) {
    if (folder.isEmpty() || !QDir().mkpath(folder)) return {};
    for (const QString& n : names) {
        const QString path = folder + "/" + n;
        if (SaveFileAtomically(path, reinterpret_cast<const uint8_t*>(data.constData()), data.size()) ==
            SaveResult::Ok)
            return path;
    }
    return {};
}

QString TempFolder(const TMainForm* form) { return form->TempDir.isEmpty() ? QString() : form->TempDir + "/Lumidor"; }

// Writes the document under the first extension and opens it; when no
// program opens it, the next extension is tried.
void ViewCopy(TMainForm* form, const QByteArray& content, QStringList extensions) {
    const QString extension = extensions.takeFirst();
    QStringList names{"temp_view." + extension};
    for (int n = 0; n < 10; ++n) names << "temp_view." + QString::number(n) + "." + extension;
    const QString path = WriteTempFile(TempFolder(form), names, content);
    if (path.isEmpty()) {
        ShowMessage(QStringLiteral("Não foi possível gravar o arquivo temporário do documento."));
        return;
    }
    form->ViewFile = path;
    viewers::OpenWithDesktop(form, path, [form, content, extensions](bool ok) {
        if (ok) return;
        if (!extensions.isEmpty()) ViewCopy(form, content, extensions);
        else ShowMessage(QString::fromUtf8(viewers::kNoProgramText));
    });
}

// The library's result for signed content of no bytes.
constexpr int kEmptyContent = marsibel::result::NO_CONTENT;

}  // namespace

void TVerifyPage::ViewDocument() {
    Session.ReleaseDocument();
    QByteArray content;
    if (!Session.MsgHandle) return;
    // Nothing to show: the user is told why.
    if (!Lib::MessageHasContent(Session.MsgHandle)) {
        ShowMessage(QString::fromUtf8(viewers::kNoDocumentInFileText));
        return;
    }
    const int extracted = Lib::ExtractContent(Session.MsgHandle, &content);
    if (extracted == kEmptyContent) ShowMessage(QString::fromUtf8(viewers::kEmptyDocumentText));
    if (extracted != 1) return;
    const QString byName = viewers::ExtensionByName(Session.FileName);
    const QString byContent =
        IsPdf(reinterpret_cast<const BYTE*>(content.constData()), static_cast<int>(content.size())) ? "pdf" : "txt";
    QStringList extensions;
    if (!byName.isEmpty() && byName != byContent) extensions << byName;
    extensions << byContent;
    ViewCopy(&form_, content, extensions);
}

void TVerifyPage::ShowReceipt() {
    Session.ReleaseDocument();
    QByteArray content;
    Lib::ExtractContent(Session.MsgHandle, &content);
    const bool pdf = IsPdf(reinterpret_cast<const BYTE*>(content.constData()), static_cast<int>(content.size()));
    // No verification flags (a root outside ICP-Brasil is no error here);
    // the revocation check is reported as not made.
    QByteArray receipt;
    // A detached signature (no document) still has its receipt: the text is
    // shown whatever the result.
    Lib::GeraRecibo(Session.MsgHandle, flags::kVerifyNone, flags::kCrlSkip,
                   pdf ? flags::kReceiptAllButDocument : flags::kReceiptPlain, &receipt);
    QStringList names{"temp_recibo.txt"};
    for (int n = 0; n < 10; ++n) names << "temp_recibo" + QString::number(n) + ".txt";
    const QString path = !receipt.isEmpty() ? WriteTempFile(TempFolder(&form_), names, receipt) : QString();
    if (path.isEmpty()) {
        ShowMessage(QStringLiteral("Erro ao executar visualização."));
        return;
    }
    form_.ViewFile = path;
    viewers::OpenWithDesktop(&form_, path, [](bool ok) {
        if (!ok) ShowMessage(QStringLiteral("Erro ao executar visualização."));
    });
}
