// The signers page's rows: a signature file read into the session, each
// signer a row with its verdict, a workflow's pending recipients matched to
// the signers, and the file's terms handed to the terms dialog.
#include "VerifyPage.h"

#include "Forms.h"
#include "Helpers.h"
#include "Main.h"
#include "SignerVerdict.h"
#include "Texts.h"
#include "Workflow.h"

#include <QPlainTextEdit>
#include <QTabBar>
#include <QThread>

QTreeWidgetItem* TVerifyPage::AddSignerRow(const QString& caption, const QString& name, const QString& origin,
                                           const QString& signingTime, const QString& signerIndex,
                                           const QString& email, const QString& cpf, int image) {
    return SignersListView->AddItem(
        caption, {name, origin, email, SigningTimeText(signingTime), QString(), signerIndex, cpf}, image);
}

namespace {
// Caption, image and detail of a signer row by its verdict.
void ApplyVerdict(QTreeWidgetItem* row, const SignerVerdict& v) {
    row->setText(0, v.caption);
    TListView::SetImageIndex(row, v.image);
    TListView::SetSubItem(row, 4, v.detail);
}
}  // namespace

void TVerifyPage::ClearSigners() {
    SignersListView->clear();
    Session.PendingRecipients.clear();
}

LoadResult TVerifyPage::LoadSignatureFile(const QString& name) {
    SignersListView->clear();
    DetailMemo->clear();
    LoadResult loaded = LoadResult::ReadFailed;
    const bool read = form_.ReadWithProgress(name, [&](const SignatureSession::Progress& progress) {
        ReadResult r = ReadResult::Ok;
        loaded = Session.LoadSignatureFile(name, progress, &r);
        return r;
    });
    if (!read) return LoadResult::ReadFailed;
    form_.repaint();
    QThread::msleep(100);
    if (loaded != LoadResult::Ok) {
        ShowMessage(QStringLiteral("O arquivo selecionado não pode ser carregado.\nCertifique-se de selecionar um "
                                   "arquivo assinatura."));
        return LoadResult::NotASignature;
    }
    if (!Session.TermsText.isEmpty()) LoadTexts(Session.TermsText);
    SetBusyCursor(true);
    if (Closed()) {
        SetBusyCursor(false);
        return LoadResult::Ok;
    }
    Session.ListSigners(flags::ListCrl(form_.VerifyCrlChecked()));
    SetBusyCursor(false);
    // The library's own progress window processes events while the list is
    // built: the window may have been closed meanwhile.
    if (Closed()) return LoadResult::Ok;
    runningNumber_ = 10;
    const QString& text = Session.WorkflowText;
    if (text.isEmpty()) {
        for (size_t i = 0; i < Session.SignerList.size(); ++i) {
            const Lib::SignerRecord& s = Session.SignerList[i];
            QTreeWidgetItem* row = AddSignerRow(QString(), s.holderName, s.companyName, s.signingTime,
                                                QString::number(i), s.email, s.cpf, 0);
            ApplyVerdict(row, VerdictOf(s));
        }
        Verificartodas1Click();
    } else {
        LoadRecipients(TagValue(text, "RECEPIENTS"));
        MatchSignersToRecipients();
    }
    return LoadResult::Ok;
}

void TVerifyPage::LoadRecipients(const QString& block) {
    Session.PendingRecipients = PendingRecipients(block);
    for (const Recipient& r : Session.PendingRecipients)
        AddSignerRow(QStringLiteral("Pendente"), r.name, r.origem, QString(), QString(), r.email, r.cpf, 6);
}

void TVerifyPage::MatchSignersToRecipients() {
    for (size_t n = 0; n < Session.SignerList.size(); ++n) {
        Lib::SignerRecord& s = Session.SignerList[n];
        const bool carrier = static_cast<int>(n) == Session.WorkflowSigner;
        const SignerVerdict verdict = VerdictOf(s, carrier);
        QTreeWidgetItem* match = nullptr;
        if (!carrier) {
            const QString cpf = NormalizeDigits(s.cpf);
            for (int i = 0; i < SignersListView->topLevelItemCount(); ++i) {
                QTreeWidgetItem* row = SignersListView->topLevelItem(i);
                if (row->text(0) == QStringLiteral("Pendente") && NormalizeDigits(TListView::SubItem(row, 6)) == cpf) {
                    match = row;
                    break;
                }
            }
        }
        if (match) {
            // The session's pending recipients are the pending rows, in
            // their order: the first of this CPF is the one signed.
            auto& pending = Session.PendingRecipients;
            for (auto it = pending.begin(); it != pending.end(); ++it) {
                if (NormalizeDigits(it->cpf) == NormalizeDigits(s.cpf)) {
                    pending.erase(it);
                    break;
                }
            }
            TListView::SetSubItem(match, 3, SigningTimeText(s.signingTime));
            TListView::SetSubItem(match, 5, QString::number(n));
            ApplyVerdict(match, verdict);
        } else {
            const QString cpf = s.cpf.isEmpty() ? QString::number(runningNumber_++) : s.cpf;
            QTreeWidgetItem* row = AddSignerRow(QString(), s.holderName, s.companyName, s.signingTime,
                                                QString::number(n), s.email, cpf, 0);
            ApplyVerdict(row, verdict);
        }
        // The session keeps the chain as shown: passed for the workflow
        // carrier accepted under a root outside ICP-Brasil.
        s.chainStatus = verdict.chainStatus;
    }
}

void TVerifyPage::LoadTexts(const QString& block) {
    TextsForm->TermsText = block;
    QTabBar* tabs = TextsForm->TabControl;
    const QSignalBlocker blocker(tabs);
    while (tabs->count() > 0) tabs->removeTab(0);
    const std::vector<TermsTab> list = TermsTabs(block);
    for (const TermsTab& t : list) tabs->addTab(t.caption);
    if (!list.empty()) tabs->setCurrentIndex(0);
    TextsForm->Memo->setPlainText(list.empty() ? QString() : list.front().text);
}
