// The signer application's wizard window.
#pragma once

#include "Controls.h"
#include "Images.h"
#include "LibraryCalls.h"
#include "Session.h"
#include "Workflow.h"

#include <QMainWindow>
#include <QString>

#include <functional>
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
    // What the wizard works on: the loaded file, the document, the chosen
    // certificate and the signature made.
    SignatureSession Session;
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
    // Gives the keyboard to the page's first control: the checked choice of
    // page 0, the file fields, the lists.
    void FocusPage(int index);
    void GoToNextPage();
    // Shows the reading's progress window around a read and the read's
    // failure message; true when the read succeeded.
    bool ReadWithProgress(const QString& name, const std::function<ReadResult(const SignatureSession::Progress&)>& read);
    void LoadSignatureFile(const QString& name);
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
    uint32_t SignCrlFlags() const;
    bool VerifyCrlChecked() const;

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    // The form's parts, made in the keyboard's order by the constructor.
    void BuildMenu();
    void BuildPageControl(QWidget* central);
    void BuildTopPanel(QWidget* central);
    void BuildMainPage();
    void BuildSelectPage();
    void BuildVerifyPage();
    void BuildCertPage();
    void BuildOldSigConfPage();
    void BuildNewSigConfPage();
    void BuildEndPage();
    void BuildWizardButtons(QWidget* central);
    // "Avançar" from each page.
    void GoFromMainPage();
    void GoFromSelectPage();
    void GoFromVerifyPage();
    void GoFromCertPage();

    bool shown_ = false;
    bool closed_ = false;
    // A forward or back step is running: the library's progress window
    // processes every event while it builds a signer list, so a second
    // press would start a step inside the first one.
    bool stepping_ = false;
    int runningNumber_ = 10;
};

// The application folder: the machine setting PATH when present, else the
// program's own folder (never the current directory).
QString ApplicationFolder();
// The user's private temporary folder (%TEMP%).
QString PrivateTempFolder();
// Whether bytes are a PDF document ("%PDF" ... "%%EOF", trailing NULs dropped).
bool IsPdf(const BYTE* data, int length);
