// The wizard's signers page (VerifyTabSheet): the signers of the loaded
// signature file, each with its verdict, and the views of the certificate,
// the document and the receipt.
#pragma once

#include "Session.h"
#include "WizardPage.h"

class QAction;
class QGroupBox;
class QMenu;
class QTreeWidgetItem;

class TVerifyPage : public TWizardPage {
    Q_OBJECT
public:
    explicit TVerifyPage(TMainForm& form);

    TListView* SignersListView;
    QMenu* SignersPopupMenu;
    QAction* Verificartodas1;
    QGroupBox* DetailGroupBox;
    QPlainTextEdit* DetailMemo;
    TImage* ExibirCertImage;
    TLabel* ExibirCertLabel;
    TImage* ExibirDocImage;
    TLabel* ExibirDocLabel;
    TImage* GerarReciboImage;
    TLabel* GerarReciboLabel;

    // ---- handlers ----
    void SignersListViewClick();
    void SignersListViewDblClick();
    void Verificartodas1Click();
    void ExibirCertImageMouseUp();
    void ExibirDocImageMouseUp();
    void GerarReciboImageMouseUp();

    // ---- loading a signature file into the rows (VerifyPageRows.cpp) ----
    // Reads and loads the file into the session and lists its signers, with
    // the messages of a file that cannot be read or is no signature file.
    LoadResult LoadSignatureFile(const QString& name);
    // The rows and the session's pending recipients emptied.
    void ClearSigners();
    // A pending row for each recipient of the workflow; the session keeps
    // them as its pending recipients.
    void LoadRecipients(const QString& block);
    // Each signer fills the first pending row of its CPF (that recipient is
    // no longer pending) or gets a row of its own.
    void MatchSignersToRecipients();
    void LoadTexts(const QString& block);
    QTreeWidgetItem* AddSignerRow(const QString& caption, const QString& name, const QString& origin,
                                  const QString& signingTime, const QString& signerIndex, const QString& email,
                                  const QString& cpf, int image);

    // ---- the document and the receipt, handed to the desktop ----
    void ViewDocument();
    void ShowReceipt();

private:
    // The number that stands for a missing CPF in the rows of a workflow's
    // signers not on its list of recipients.
    int runningNumber_ = 10;
};
