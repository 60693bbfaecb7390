// The signer application's wizard window: the title panel, the page control
// with one page object per step, the wizard's buttons and the menu; the
// navigation between the pages and the session they work on.
#pragma once

#include "CertPage.h"
#include "ConfirmPages.h"
#include "Controls.h"
#include "EndPage.h"
#include "Images.h"
#include "MainPage.h"
#include "SelectPage.h"
#include "Session.h"
#include "VerifyPage.h"

#include <QMainWindow>
#include <QString>

#include <functional>

class QFrame;
class QMenu;
class QPushButton;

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
    // The pages, in the page control's order; each holds its own controls
    // (MainForm->VerifyTabSheet->SignersListView).
    TMainPage* MainTabSheet;
    TSelectPage* SelectTabSheet;
    TVerifyPage* VerifyTabSheet;
    TCertPage* CertTabSheet;
    TOldSigConfPage* OldSigConfTabSheet;
    TNewSigConfPage* NewSigConfTabSheet;
    TEndPage* EndTabSheet;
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

    TImageList ImageList1;
    ButtonPictures Pictures;

    // ---- state ----
    // What the wizard works on: the loaded file, the document, the chosen
    // certificate and the signature made.
    SignatureSession Session;
    QString AppDir;
    QString TempDir;
    // The temporary copy last handed to the desktop (document or receipt).
    QString ViewFile;
    QString CommandLineText;
    bool AdapterLoaded = false;
    // The window has been closed: a step still running goes no further.
    bool Closed() const { return closed_; }

    // ---- handlers ----
    void FormCreate();
    void FormShow();
    void FormClose();
    void GoButtonClick();
    void BackButtonClick();
    void Opesdeavanadas1Click();
    void OpesdeInternet1Click();
    void Verso1Click();
    void A1Click();
    void SairImageMouseUp();

    // ---- steps ----
    void PageShow(int index);
    // Gives the keyboard to the page's natural control, where Enter takes
    // the page's forward action: the checked choice of page 0, the file
    // fields, the lists, and "Assinar" on the confirmation pages.
    void FocusPage(int index);
    void GoToNextPage();
    // Shows the reading's progress window around a read and the read's
    // failure message; true when the read succeeded.
    bool ReadWithProgress(const QString& name, const std::function<ReadResult(const SignatureSession::Progress&)>& read);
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
    void BuildWizardButtons(QWidget* central);
    // "Avançar" from each page.
    void GoFromMainPage();
    void GoFromSelectPage();
    void GoFromVerifyPage();
    void GoFromCertPage();
    // The file named on the command line, opened for a co-signature (page
    // 1, then its signers on page 2).
    void OpenCommandLineFile();

    bool shown_ = false;
    bool closed_ = false;
    // A forward or back step is running: the library's progress window
    // processes every event while it builds a signer list, so a second
    // press would start a step inside the first one.
    bool stepping_ = false;
};

// The application folder: the machine setting PATH when present, else the
// program's own folder (never the current directory).
QString ApplicationFolder();
// The user's private temporary folder (%TEMP%).
QString PrivateTempFolder();
// Whether bytes are a PDF document ("%PDF" ... "%%EOF", trailing NULs dropped).
bool IsPdf(const BYTE* data, int length);
