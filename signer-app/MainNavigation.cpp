// The wizard's navigation: "Avançar" and "Voltar" from each page, the
// buttons' captions and the keyboard's place on the page shown.
#include "Main.h"

#include "Forms.h"
#include "Helpers.h"
#include "Progress.h"

#include <QApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

// Moves the wizard between its pages. GoButtonClick picks a step by the active page; the step
// checks or reads what that page holds and changes the page only when it succeeded. GoFromMainPage
// fixes the operation in the session and hides the tabs it has no use for, and the later steps
// branch on that operation. PageShow, installed as the page control's OnPageShow handler, sets the
// captions and the back button and ends in FocusPage. The flags closed_ and stepping_ keep a press
// from starting a step after the close or inside a running one.
void TMainForm::GoToNextPage() {
    const int next = PageControl->FindNextPage(PageControl->ActivePageIndex(), true);
    if (next >= 0) PageControl->SetActivePageIndex(next);
}

void TMainForm::PageShow(int index) {
    // Each caption is written twice: on the standard button, which lies outside the visible area,
    // and on the label of the picture button that stands for it.
    auto forward = [this](const QString& caption) {
        GoButton->setText(caption);
        AvancarLabel->setText(caption);
    };
    auto back = [this](bool visible) {
        BackButton->setText(QStringLiteral("Voltar"));
        VoltarLabel->setText(QStringLiteral("Voltar"));
        BackButton->setVisible(visible);
        VoltarImage->setVisible(visible);
        VoltarLabel->setVisible(visible);
    };
    switch (index) {
    case page::kMain:
        forward(QStringLiteral("Avançar"));
        back(false);
        OpLabel->setVisible(false);
        break;
    case page::kSelect:
    case page::kVerify:
        // The forward caption is left as it stands: page 0 and BackButtonClick set "Avançar", and
        // GoFromSelectPage puts "Concluir" over it for a verification.
        back(true);
        break;
    case page::kCert:
        back(true);
        CertTabSheet->FillCertList();
        break;
    case page::kOldSigConf:
    case page::kNewSigConf:
        forward(QStringLiteral("Assinar"));
        back(true);
        break;
    case page::kEnd:
        forward(QStringLiteral("Concluir"));
        // GoButtonClick opens this page only after CoSignature or FirstSignature returned true, so
        // the way back to the confirmation is closed.
        back(false);
        EndTabSheet->ShowSaveName();
        break;
    default:
        break;
    }
    FocusPage(index);
}

void TMainForm::FocusPage(int index) {
    QWidget* w = nullptr;
    switch (index) {
    case page::kMain:
        for (QRadioButton* r : {MainTabSheet->NewSigRadioButton, MainTabSheet->OldSigRadioButton,
                                MainTabSheet->VerSigRadioButton})
            if (r->isChecked()) w = r;
        break;
    case page::kSelect: w = SelectTabSheet->FileNameEdit; break;
    case page::kVerify: w = VerifyTabSheet->SignersListView; break;
    case page::kCert: w = CertTabSheet->CertListView; break;
    // Nothing on a confirmation page is edited: "Assinar" itself has the
    // keyboard, and Enter (or Space) signs.
    case page::kOldSigConf:
    case page::kNewSigConf: w = AvancarImage; break;
    case page::kEnd: w = EndTabSheet->SaveEdit; break;
    default: break;
    }
    // The first signature's choice stays hidden even when LAST_OP checks it;
    // then "Avançar" takes the keyboard, so that Enter still moves on.
    if (w && w->isHidden() && index == page::kMain) w = AvancarImage;
    // Unlike a test of isVisible, isHidden stays false for a control whose window is not on the
    // screen yet, so the focus can already be set when FormCreate calls PageShow(0).
    if (!w || w->isHidden()) return;
    // The styles draw focus frames only once the keyboard has moved the
    // focus; the wizard's start is such a move, so its frame shows at once.
    if (index == page::kMain) setAttribute(Qt::WA_KeyboardFocusChange);
    w->setFocus(Qt::OtherFocusReason);
}

// The last three pages stay where they are when their step returns false, so the user can correct
// something and press again.
void TMainForm::GoButtonClick() {
    if (closed_ || stepping_) return;
    stepping_ = true;
    // The destructor clears stepping_ on every way out of the function, an exception included. A
    // flag left set would make this method and BackButtonClick ignore each later press.
    struct Done {
        bool* flag;
        ~Done() { *flag = false; }
    } done{&stepping_};
    switch (PageControl->ActivePageIndex()) {
    case page::kMain: GoFromMainPage(); break;
    case page::kSelect: GoFromSelectPage(); break;
    case page::kVerify: GoFromVerifyPage(); break;
    case page::kCert: GoFromCertPage(); break;
    case page::kOldSigConf:
        if (OldSigConfTabSheet->CoSignature()) {
            PageControl->SetActivePageIndex(page::kEnd);
            repaint();
        }
        break;
    case page::kNewSigConf:
        if (NewSigConfTabSheet->FirstSignature()) PageControl->SetActivePageIndex(page::kEnd);
        break;
    case page::kEnd:
        if (EndTabSheet->SaveSignatureFile()) PageControl->SetActivePageIndex(page::kMain);
        break;
    default: break;
    }
}

// The previous operation may have hidden tabs, so the whole range is shown again before the
// branches hide their own: a first signature drops kVerify and kOldSigConf, a co-signature drops
// kNewSigConf. A verification hides none, because GoFromVerifyPage ends it before those pages are
// reached.
void TMainForm::GoFromMainPage() {
    for (int i = page::kVerify; i <= page::kNewSigConf; ++i) PageControl->SetTabVisible(i, true);
    VerifyTabSheet->ClearSigners();
    CertTabSheet->CertListView->clear();
    // A new operation starts without the previous file's workflow state.
    Session.ClearWorkflow();
    if (MainTabSheet->NewSigRadioButton->isChecked()) {
        // The radio buttons' handlers run only when the check changes; this assignment also covers
        // a choice left as it was.
        Session.CurrentOp = op::kFirstSignature;
        OpLabel->setText(QStringLiteral("Primeira Assinatura Digital"));
        SelectTabSheet->OfferAnyFile();
        PageControl->SetTabVisible(page::kOldSigConf, false);
        PageControl->SetTabVisible(page::kVerify, false);
    } else if (MainTabSheet->OldSigRadioButton->isChecked()) {
        Session.CurrentOp = op::kCoSignature;
        OpLabel->setText(MainTabSheet->OldSigRadioButton->text());
        SelectTabSheet->OfferSignatureFiles();
        PageControl->SetTabVisible(page::kNewSigConf, false);
    } else if (MainTabSheet->VerSigRadioButton->isChecked()) {
        Session.CurrentOp = op::kVerification;
        OpLabel->setText(QStringLiteral("Verificar e visualizar documento assinado digitalmente."));
        SelectTabSheet->OfferSignatureFiles();
    }
    GoToNextPage();
    // PageShow hides this label on page 0 and does not show it on the others, so it is turned on
    // here.
    OpLabel->setVisible(true);
}

void TMainForm::GoFromSelectPage() {
    const QString name = SelectTabSheet->FileNameEdit->text();
    if (name.isEmpty()) {
        ShowMessage(QStringLiteral("Por favor, selecione um arquivo."));
        return;
    }
    if (!QFileInfo::exists(name)) {
        ShowMessage("O arquivo " + name + QStringLiteral(" não existe"));
        return;
    }
    if (Session.CurrentOp == op::kFirstSignature) {
        Session.ReleaseDocument();
        ReadWithProgress(name, [&](const SignatureSession::Progress& progress) {
            return Session.ReadDocument(name, progress);
        });
        // Success is read from the session, not from ReadWithProgress's result. The window may
        // also have closed while the read processed events, and then no page follows.
        if (Session.DocData && !closed_) GoToNextPage();
    } else if (Session.CurrentOp == op::kCoSignature || Session.CurrentOp == op::kVerification) {
        // A file that is no signature file is taken out of the field.
        if (VerifyTabSheet->LoadSignatureFile(name) == LoadResult::NotASignature) SelectTabSheet->FileNameEdit->clear();
        if (Session.MsgHandle && !closed_) {
            GoToNextPage();
            // A verification ends on the signers' page, so its forward button says so; a
            // co-signature goes on to the certificate.
            if (Session.CurrentOp == op::kVerification) {
                GoButton->setText(QStringLiteral("Concluir"));
                AvancarLabel->setText(QStringLiteral("Concluir"));
            }
        }
    }
}

void TMainForm::GoFromVerifyPage() {
    if (Session.CurrentOp == op::kCoSignature) {
        GoToNextPage();
    } else if (Session.CurrentOp == op::kVerification) {
        PageControl->SetActivePageIndex(page::kMain);
        BackButton->setText(QStringLiteral("Voltar"));
        BackButton->setVisible(false);
        VoltarImage->setVisible(false);
        VoltarLabel->setVisible(false);
        OpLabel->setVisible(false);
    }
}

void TMainForm::GoFromCertPage() {
    // Without a confirmed certificate the page stays, and no confirmation page is filled.
    if (!CertTabSheet->ConfirmSelectedCertificate()) return;
    // The confirmation page of the operation shows the session's choice.
    if (Session.CurrentOp == op::kFirstSignature) NewSigConfTabSheet->ShowSignature();
    else OldSigConfTabSheet->ShowSignature();
    GoToNextPage();
}

// Puts the buttons into their common state first and changes the page last, so that what PageShow
// sets for the page reached is not overwritten here.
void TMainForm::BackButtonClick() {
    if (closed_ || stepping_) return;
    GoButton->setText(QStringLiteral("Avançar"));
    AvancarLabel->setText(QStringLiteral("Avançar"));
    BackButton->setText(QStringLiteral("Voltar"));
    BackButton->setVisible(true);
    VoltarImage->setVisible(true);
    VoltarLabel->setVisible(true);
    OpLabel->setVisible(true);
    const int current = PageControl->ActivePageIndex();
    // Going back from here leads to page 0, which has neither a back button nor an operation
    // title.
    if (current == page::kSelect) {
        BackButton->setVisible(false);
        VoltarImage->setVisible(false);
        VoltarLabel->setVisible(false);
        OpLabel->setVisible(false);
    } else if (current == page::kVerify) {
        VerifyTabSheet->ClearSigners();
    }
    const int prev = PageControl->FindNextPage(current, false);
    if (prev >= 0) PageControl->SetActivePageIndex(prev);
}

bool TMainForm::ReadWithProgress(const QString& name,
                                 const std::function<ReadResult(const SignatureSession::Progress&)>& read) {
    ProgressForm->SetPosition(0);
    ProgressForm->show();
    // Lets the progress window be drawn before the read begins. Keys and clicks are held back by
    // the flag, not discarded; Qt delivers them once events are processed without it.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    // The read occupies this function until it ends, so the bar is redrawn only because each
    // progress call processes events itself.
    const ReadResult r = read([](int percent) {
        ProgressForm->SetPosition(percent);
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    });
    ProgressForm->hide();
    // Closed meanwhile: the read's result is dropped without a message.
    if (closed_) return false;
    switch (r) {
    case ReadResult::Ok:
        return true;
    case ReadResult::OpenFailed:
        ShowMessage("Erro ao abrir o arquivo:\n" + name + QStringLiteral("\nPor favor, verifique se este arquivo está em uso."));
        return false;
    case ReadResult::TooLarge:
    case ReadResult::NoMemory:
        ShowMessage("O arquivo " + name + QStringLiteral(" é grande demais para ser aberto."));
        return false;
    case ReadResult::ReadFailed:
        ShowMessage("Erro ao ler o arquivo:\n" + name);
        return false;
    }
    // Reached only by a result that has no case above; it counts as a failure without a message.
    return false;
}

