// The signer application's wizard window.
#pragma once

#include "Controls.h"
#include "Images.h"
#include "LibraryCalls.h"

#include <QMainWindow>
#include <QString>

#include <vector>

class QFrame;
class QGroupBox;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    TMainForm();
    ~TMainForm() override;

    // ---- components ----
    QFrame* TopPanel;
    QLabel* TitleLabel;
    QLabel* OpLabel;
    TPageControl* PageControl;
    QWidget* MainTabSheet;
    QWidget* SelectTabSheet;
    QWidget* VerifyTabSheet;
    QWidget* CertTabSheet;
    QWidget* OldSigConfTabSheet;
    QWidget* NewSigConfTabSheet;
    QWidget* EndTabSheet;
    // page 0
    QLabel* OpChoiceLabel;
    QRadioButton* NewSigRadioButton;
    QRadioButton* OldSigRadioButton;
    QRadioButton* VerSigRadioButton;
    // page 1
    QLineEdit* FileNameEdit;
    TImage* ProcurarImage0;
    TLabel* ProcurarLabel0;
    QGroupBox* DicaGroupBox;
    QPlainTextEdit* DicaMemo;
    // page 2
    TListView* SignersListView;
    QMenu* SignersPopupMenu;
    QGroupBox* DetailGroupBox;
    QPlainTextEdit* DetailMemo;
    TImage* ExibirCertImage;
    TLabel* ExibirCertLabel;
    TImage* ExibirDocImage;
    TLabel* ExibirDocLabel;
    TImage* GerarReciboImage;
    TLabel* GerarReciboLabel;
    // page 3
    TListView* CertListView;
    QPlainTextEdit* CertDetailMemo;
    // page 4
    QLabel* OldCertLabel;
    QLabel* OldIssuerLabel;
    QLabel* OldTimeLabel;
    QLabel* OldLenLabel;
    QPlainTextEdit* OldSigMemo;
    // page 5
    QLabel* CertLabel;
    QLabel* IssuerLabel;
    QLabel* TimeLabel;
    QLabel* LenLabel;
    QLabel* DocImage;
    QPlainTextEdit* DocMemo;
    TImage* VisualizarImage;
    TLabel* VisualizarLabel;
    // page 6
    QLineEdit* SaveEdit;
    TImage* ProcurarImage;
    TLabel* ProcurarLabel;
    // wizard buttons
    TImage* AvancarImage;
    TLabel* AvancarLabel;
    TImage* VoltarImage;
    TLabel* VoltarLabel;
    TImage* SairImage;
    TLabel* SairLabel;
    QPushButton* GoButton;
    QPushButton* BackButton;
    // menu
    QMenu* Config1;
    QAction* Opesdeavanadas1;
    QAction* OpesdeInternet1;
    QMenu* Sobre1;
    QAction* Verso1;
    QMenu* Ajuda1;
    QAction* A1;
    QAction* Verificartodas1;

    TImageList ImageList1;
    ButtonPictures Pictures;

    // ---- state ----
    HCRYPTMSG MsgHandle = nullptr;
    std::vector<Lib::CertRecord> CertList;
    std::vector<Lib::SignerRecord> SignerList;
    int CurrentOp = 0;
    BYTE* DocData = nullptr;
    int DocLen = 0;
    int SigFileLen = 0;  // size of the loaded signature file (op 2 and 3)
    BYTE* SignedBytes = nullptr;
    int SignedLen = 0;
    PCCERT_CONTEXT SignerCert = nullptr;
    HCERTSTORE CertStore = nullptr;
    QString SigningTime;
    QString MailBody, MailSubject, TermsText;
    int WorkflowSigner = -1;
    QString AppDir;
    QString TempDir;
    QString ViewFile;
    QString CommandLineText;
    QString OpenFilter;
    QString OpenDialogFileName;
    bool AdapterLoaded = false;

    // ---- handlers ----
    void FormCreate();
    void FormShow();
    void FormClose();
    void GoButtonClick();
    void BackButtonClick();
    void NewSigRadioButtonClick();
    void OldSigRadioButtonClick();
    void VerSigRadioButtonClick();
    void ProcurarImage0MouseUp();
    void Button1Click();
    void SignersListViewClick();
    void SignersListViewDblClick();
    void CertListViewClick();
    void CertListViewDblClick();
    void Verificartodas1Click();
    void Opesdeavanadas1Click();
    void OpesdeInternet1Click();
    void Verso1Click();
    void A1Click();
    void ExibirCertImageMouseUp();
    void ExibirDocImageMouseUp();
    void GerarReciboImageMouseUp();
    void VisualizarImageMouseUp();
    void SairImageMouseUp();

    // ---- steps ----
    void PageShow(int index);
    void GoToNextPage();
    bool ReadFileWithProgress(const QString& name, BYTE** buffer, int* length);
    void LoadSignatureFile(const QString& name);
    QString ReadWorkflowAttribute(HCRYPTMSG msg);
    void LoadRecipients(const QString& block);
    void MatchSignersToRecipients();
    void LoadTexts(const QString& block);
    QTreeWidgetItem* AddSignerRow(const QString& caption, const QString& name, const QString& origin,
                                  const QString& signingTime, const QString& signerIndex, const QString& email,
                                  const QString& cpf, int image);
    void FillCertList();
    int ConfirmCertificate(const QString& holderName, const QString& publicKey, const QString& serialNumber);
    void FirstSignature();
    void CoSignature();
    bool SaveSignatureFile();
    void ForwardByEmail(const QString& savedPath);
    void ViewDocument();
    void ShowReceipt();
    void ShowHelp(const QString& path);
    void ReleaseSignedBytes();
    uint32_t SignCrlFlags() const;
    bool VerifyCrlChecked() const;

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    bool shown_ = false;
    bool closed_ = false;
    int runningNumber_ = 10;
};

// The application folder: the machine setting PATH when present, else the
// program's own folder (never the current directory).
QString ApplicationFolder();
// The user's private temporary folder (%TEMP%).
QString PrivateTempFolder();
// Whether bytes are a PDF document ("%PDF" ... "%%EOF", trailing NULs dropped).
bool IsPdf(const BYTE* data, int length);
// The text of a DER ContentInfo's content from its first '<' byte; empty
// when the value does not decode or holds no '<'.
QString WorkflowTextFromContentInfo(const QByteArray& value);
