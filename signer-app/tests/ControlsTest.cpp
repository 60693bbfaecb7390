// The picture buttons as a keyboard, mouse and screen-reader user meets them,
// the full text of cut-off texts on hover, Qt's dialogs in Portuguese and
// window titles that fit.
#include "AppTestSupport.h"

#include "Certdetail.h"
#include "Config.h"
#include "Controls.h"
#include "Forms.h"
#include "Helpers.h"
#include "Internetoptions.h"
#include "Main.h"
#include "Progress.h"
#include "Selectemail.h"
#include "Sobre.h"
#include "Texts.h"

#include <QAccessible>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <memory>

using namespace apptest;

namespace {

// A window with a line edit and two picture buttons, as the wizard's pages
// have them.
struct ButtonWindow {
    ButtonWindow() {
        // Two different fills let a test tell the pressed state from the raised one just by
        // comparing Picture() with up or down.
        pictures.up = QImage(100, 26, QImage::Format_RGB32);
        pictures.up.fill(Qt::blue);
        pictures.down = QImage(100, 26, QImage::Format_RGB32);
        pictures.down.fill(Qt::darkBlue);
        window = std::make_unique<QWidget>();
        window->resize(400, 100);
        // Qt's default Tab order follows creation order, so the edit, made first, comes before
        // both buttons.
        edit = new QLineEdit(window.get());
        edit->setGeometry(10, 10, 100, 24);
        for (int i = 0; i < 2; ++i) {
            images[i] = new TImage(window.get());
            // The buttons sit at x 120 and x 230, ten pixels apart. Each label gets the same
            // rectangle as its image and, being created later, lies on top of it.
            images[i]->setGeometry(120 + 110 * i, 10, 100, 26);
            images[i]->SetPicture(pictures.up);
            labels[i] = new TLabel(i == 0 ? QStringLiteral("Avançar") : QStringLiteral("Sair"), window.get());
            labels[i]->setGeometry(120 + 110 * i, 10, 100, 26);
            // The handler captures this to reach clicks, so a ButtonWindow must stay at its
            // address while its widgets live; i is copied because the loop variable is gone by the
            // time a click comes.
            MakePictureButton(images[i], labels[i], &pictures, [this, i] { ++clicks[i]; });
        }
        window->show();
        window->activateWindow();
        // Qt gives keyboard focus only within the active window, so the focus checks depend on
        // this wait. A fatal assertion can't be used in a constructor, so after a timeout the test
        // still runs on.
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    // A mouse event with the left button held, at a point of the window.
    static void Send(QWidget* to, QEvent::Type type, QPoint at, Qt::MouseButtons held) {
        // The point is in the coordinates of the receiving widget. Qt reports no causing button
        // for a move, and held is the state after the event, which is why releases pass NoButton.
        QMouseEvent e(type, QPointF(at), QPointF(to->mapToGlobal(at)),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held, Qt::NoModifier);
        // Sending straight to the widget skips the hit test, so a point outside it still arrives,
        // as it does in a real drag while the pressed widget holds the mouse. The handlers have
        // run when this returns.
        QCoreApplication::sendEvent(to, &e);
    }
    ButtonPictures pictures;
    // Owns the edit, images and labels as its children, so the raw pointers below must not be
    // deleted. Declared after pictures, it is destroyed before them.
    std::unique_ptr<QWidget> window;
    QLineEdit* edit = nullptr;
    TImage* images[2]{};
    TLabel* labels[2]{};
    int clicks[2]{};
};

TEST(PictureButton, TabReachesItAndEnterAndSpacePressIt) {
    ButtonWindow w;
    w.edit->setFocus();
    QTest::keyClick(w.edit, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), w.images[0]);
    // In creation order the first caption lies between the two images, so this press shows that
    // Tab skips it.
    QTest::keyClick(w.images[0], Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), w.images[1]) << "the caption takes no focus";

    const struct {
        const char* name;
        Qt::Key key;
    } keys[] = {{"Space", Qt::Key_Space}, {"Enter", Qt::Key_Return}, {"keypad Enter", Qt::Key_Enter}};
    for (const auto& k : keys) {
        SCOPED_TRACE(k.name);
        // Clicks add up over the three keys (0 to 1, 1 to 2, 2 to 3), so each round compares with
        // its own starting count.
        const int before = w.clicks[1];
        const int labelY = w.labels[1]->y();
        QTest::keyClick(w.images[1], k.key);
        EXPECT_EQ(w.clicks[1], before + 1);
        EXPECT_EQ(w.clicks[0], 0);
        EXPECT_EQ(w.images[1]->Picture(), w.pictures.up) << "back up after the press";
        EXPECT_EQ(w.labels[1]->y(), labelY);
    }
    // Space held down shows the pressed picture until it is let go.
    QTest::keyPress(w.images[1], Qt::Key_Space);
    // keyClick sends press and release together; the split into keyPress and keyRelease is what
    // makes the state in between visible.
    EXPECT_EQ(w.images[1]->Picture(), w.pictures.down);
    QTest::keyRelease(w.images[1], Qt::Key_Space);
    EXPECT_EQ(w.images[1]->Picture(), w.pictures.up);
}

TEST(PictureButton, AClickCountsOnlyWhenReleasedOverTheButton) {
    ButtonWindow w;
    TImage* b = w.images[0];
    const int labelY = w.labels[0]->y();
    // The button is 100 by 26, so (50, 13) is its centre and y 80 lies well below its last row,
    // 25.
    const QPoint inside(50, 13), outside(50, 80);

    // Press, drag off, release: nothing happens and the button is up again.
    ButtonWindow::Send(b, QEvent::MouseButtonPress, inside, Qt::LeftButton);
    EXPECT_EQ(b->Picture(), w.pictures.down);
    // The caption moves down one pixel with the pressed picture and has to come back by exactly
    // that much, or it would creep with every press.
    EXPECT_EQ(w.labels[0]->y(), labelY + 1);
    ButtonWindow::Send(b, QEvent::MouseMove, outside, Qt::LeftButton);
    EXPECT_EQ(b->Picture(), w.pictures.up) << "dragged off, it shows up";
    EXPECT_EQ(w.labels[0]->y(), labelY);
    ButtonWindow::Send(b, QEvent::MouseButtonRelease, outside, Qt::NoButton);
    EXPECT_EQ(w.clicks[0], 0);
    EXPECT_EQ(b->Picture(), w.pictures.up);
    EXPECT_EQ(w.labels[0]->y(), labelY);

    // Dragged off and back on before the release: a click.
    ButtonWindow::Send(b, QEvent::MouseButtonPress, inside, Qt::LeftButton);
    ButtonWindow::Send(b, QEvent::MouseMove, outside, Qt::LeftButton);
    ButtonWindow::Send(b, QEvent::MouseMove, inside, Qt::LeftButton);
    // Coming back with the button still held presses it again, so the state follows the pointer
    // and is not cancelled for good by leaving.
    EXPECT_EQ(b->Picture(), w.pictures.down);
    ButtonWindow::Send(b, QEvent::MouseButtonRelease, inside, Qt::NoButton);
    EXPECT_EQ(w.clicks[0], 1);
    EXPECT_EQ(w.labels[0]->y(), labelY);

    // The caption on top is part of the button.
    Click(w.labels[0]);
    EXPECT_EQ(w.clicks[0], 2);
    // The label covers the same rectangle as the image, so the same two points are inside and
    // outside for it as well.
    ButtonWindow::Send(w.labels[0], QEvent::MouseButtonPress, inside, Qt::LeftButton);
    ButtonWindow::Send(w.labels[0], QEvent::MouseMove, outside, Qt::LeftButton);
    ButtonWindow::Send(w.labels[0], QEvent::MouseButtonRelease, outside, Qt::NoButton);
    EXPECT_EQ(w.clicks[0], 2);
    EXPECT_EQ(w.labels[0]->y(), labelY);

    // A disabled button takes no click.
    b->setEnabled(false);
    Click(b);
    QTest::keyClick(b, Qt::Key_Space);
    // The two clicks are the earlier ones, one from the drag that came back and one on the
    // caption; neither the mouse nor Space adds a third.
    EXPECT_EQ(w.clicks[0], 2);
}

TEST(PictureButton, AssistiveTechnologiesSeeAButtonNamedByItsCaption) {
    ButtonWindow w;
    // Qt keeps and owns the interface, so the test doesn't delete it.
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w.images[0]);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), QAccessible::Button);
    EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("Avançar"));
    EXPECT_TRUE(a->state().focusable);
    w.labels[0]->setText(QStringLiteral("Concluir"));
    // Asking the same interface again after setText shows that the name follows the caption's
    // current text and isn't fixed when the interface is created.
    EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("Concluir"));
    ASSERT_NE(a->actionInterface(), nullptr);
    EXPECT_TRUE(a->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    a->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    Pump(300);  // the press is animated
    EXPECT_EQ(w.clicks[0], 1);
}

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class FormControlsTest : public AppFixture {};

// Tabs from the page's first field until the widget has the focus; false
// after more presses than the window has widgets.
bool ReachedByTab(QWidget* window, QWidget* target) {
    for (int i = 0; i < 60; ++i) {
        QWidget* f = QApplication::focusWidget();
        // Checked before the key is sent, so a target that already has the focus counts as reached
        // without a press.
        if (f == target) return true;
        // With nothing focused the key goes to the window itself. Tab wraps round at the end of
        // the chain, so the target may also lie before the starting point.
        QTest::keyClick(f ? f : window, Qt::Key_Tab);
    }
    return false;
}

TEST_F(FormControlsTest, EveryPictureButtonOfTheWizardIsReachedByTabAndPressedByTheKeyboard) {
    StartForms();
    MainForm->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(MainForm));
    TMainForm* f = MainForm;
    // Page 0: forward with Enter, from the keyboard alone.
    f->MainTabSheet->OpChoiceLabel->setFocus();
    // Fatal, because the key sent next makes sense only if Tab can get here; the other searches
    // that lead to a key press are fatal too.
    ASSERT_TRUE(ReachedByTab(f, f->AvancarImage));
    QTest::keyClick(f->AvancarImage, Qt::Key_Return);
    ASSERT_EQ(f->PageControl->ActivePageIndex(), 1);
    EXPECT_TRUE(ReachedByTab(f, f->SelectTabSheet->ProcurarImage0));
    // Each search starts where the last one left the focus, so the order of these checks doesn't
    // have to match the Tab order.
    EXPECT_TRUE(ReachedByTab(f, f->SairImage));
    ASSERT_TRUE(ReachedByTab(f, f->VoltarImage));
    QTest::keyClick(f->VoltarImage, Qt::Key_Space);
    EXPECT_EQ(f->PageControl->ActivePageIndex(), 0);
    EXPECT_FALSE(f->VoltarImage->isVisible());

    // The buttons of the other pages, each on its page.
    const struct {
        int page;
        TImage* button;
    } buttons[] = {
        {2, f->VerifyTabSheet->ExibirCertImage},
        {2, f->VerifyTabSheet->ExibirDocImage},
        {2, f->VerifyTabSheet->GerarReciboImage},
        {5, f->NewSigConfTabSheet->VisualizarImage}, {6, f->EndTabSheet->ProcurarImage},
    };
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.button->objectName().toStdString());
        // The page is set directly, so these buttons are checked without going through the steps
        // that lead to their pages.
        f->PageControl->SetActivePageIndex(b.page);
        Pump(5);
        EXPECT_TRUE(ReachedByTab(f, b.button));
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(b.button);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->role(), QAccessible::Button);
        // Any caption will do here; the exact wording isn't pinned down.
        EXPECT_FALSE(a->text(QAccessible::Name).isEmpty());
    }
    // Without a focus policy these two are no Tab stops, which leaves the keyboard to the picture
    // buttons.
    EXPECT_EQ(f->GoButton->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(f->BackButton->focusPolicy(), Qt::NoFocus);
}

TEST_F(FormControlsTest, TheAboutBoxClosesFromItsPictureButtonOnlyOnAClick) {
    StartForms();
    bool closed = false;
    bool shown = false;
    answers->onDialog = [&](QWidget* w) {
        // Other dialogs are left alone with false. A repeated call for the about box returns true
        // without sending the events again, which is why shown is set before the first one.
        if (w != SobreForm || shown) return w == SobreForm;
        shown = true;
        // Pressed and dragged off: still open.
        ButtonWindow::Send(SobreForm->SairImage, QEvent::MouseButtonPress, QPoint(50, 13), Qt::LeftButton);
        ButtonWindow::Send(SobreForm->SairImage, QEvent::MouseMove, QPoint(50, 90), Qt::LeftButton);
        ButtonWindow::Send(SobreForm->SairImage, QEvent::MouseButtonRelease, QPoint(50, 90), Qt::NoButton);
        EXPECT_TRUE(SobreForm->isVisible());
        QTest::keyClick(SobreForm->SairImage, Qt::Key_Space);
        // Read right after the key, so it records that Space itself closed the box.
        closed = !SobreForm->isVisible();
        return true;
    };
    // Blocks until the box closes, so the callback has to be in place beforehand.
    SobreForm->exec();
    EXPECT_TRUE(shown);
    EXPECT_TRUE(closed);
}

// The tool tip a resting mouse gets over a point of a widget ("" for none).
QString ToolTipAt(QWidget* w, QPoint at) {
    QToolTip::hideText();  // an earlier tip goes after a short delay
    // Waits at most 100 rounds of Pump(10). A tip left from an earlier call would otherwise be
    // taken for the answer to this one.
    for (int i = 0; i < 100 && QToolTip::isVisible(); ++i) Pump(10);
    // Sending the event by hand spares the wait for the hover delay.
    QHelpEvent e(QEvent::ToolTip, at, w->mapToGlobal(at));
    QCoreApplication::sendEvent(w, &e);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
}

TEST_F(FormControlsTest, CutOffTextsShowTheirWholeTextOnHover) {
    StartForms();
    const QString longName = QStringLiteral("ASSOCIAÇÃO BRASILEIRA DAS EMPRESAS DE TECNOLOGIA DA INFORMAÇÃO E "
                                            "COMUNICAÇÃO DO ESTADO DE SÃO PAULO:12345678000195");
    TListView* list = MainForm->VerifyTabSheet->SignersListView;
    list->AddItem(QStringLiteral("Válido"), {longName, QStringLiteral("Arquivo")}, 0);
    // Same column, hence same width, as the long name above: only the length of the text differs
    // between the two checks.
    list->AddItem(QStringLiteral("Válido"), {QStringLiteral("ANA"), QStringLiteral("Arquivo")}, 0);
    MainForm->PageControl->SetActivePageIndex(2);
    list->show();
    Pump(5);
    // Column 0 holds the caption, so the name, first in the list given to AddItem, is in column 1.
    // The rectangle is taken after the page is shown, when the list has been laid out.
    const QRect cut = list->visualRect(list->model()->index(0, 1));
    const QRect fits = list->visualRect(list->model()->index(1, 1));
    ASSERT_TRUE(cut.isValid());
    // visualRect gives viewport coordinates, so the event goes to the viewport and not to the
    // list.
    EXPECT_EQ(ToolTipAt(list->viewport(), cut.center()), longName);
    EXPECT_EQ(ToolTipAt(list->viewport(), fits.center()), QString()) << "a text that fits gets no tool tip";

    // A label of the confirmation page.
    MainForm->PageControl->SetActivePageIndex(5);
    MainForm->NewSigConfTabSheet->CertLabel->setText(longName);
    EXPECT_EQ(ToolTipAt(MainForm->NewSigConfTabSheet->CertLabel, QPoint(10, 10)), longName);
    // The same label with a short text must lose its tip, so the choice depends on the text of the
    // moment.
    MainForm->NewSigConfTabSheet->CertLabel->setText(QStringLiteral("ANA"));
    EXPECT_EQ(ToolTipAt(MainForm->NewSigConfTabSheet->CertLabel, QPoint(10, 10)), QString());

    // The chain tree of the detail dialog.
    auto* node = new QTreeWidgetItem(CertDetailForm->TreeView);
    // The tree given to the constructor owns the node, so there is no delete here.
    node->setText(0, longName);
    CertDetailForm->PageControl1->setCurrentIndex(2);
    // show, unlike exec, returns at once and lets the test go on to hover over the row.
    CertDetailForm->show();
    Pump(5);
    const QRect row = CertDetailForm->TreeView->visualItemRect(node);
    EXPECT_EQ(ToolTipAt(CertDetailForm->TreeView->viewport(), row.center()), longName);
    CertDetailForm->hide();
    QToolTip::hideText();
}

TEST_F(FormControlsTest, QtDialogsSpeakPortuguese) {
    StartForms();
    // The Yes/No question of the wizard.
    QStringList buttonTexts;
    answers->grabNext = QStringLiteral("dialog-question-portuguese");
    auto readButtons = [&] {
        // AskYesNo doesn't return until it is answered, so the reading is queued beforehand and
        // runs inside the box's own event loop. If no message box is up, the list stays empty and
        // the checks below fail.
        QTimer::singleShot(0, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                for (QAbstractButton* b : box->buttons()) buttonTexts << b->text();
        });
    };
    readButtons();
    answers->Queue(QMessageBox::No);
    AskYesNo(QStringLiteral("O arquivo já existe. Deseja substituí-lo?"));
    // text() keeps the ampersand that marks the shortcut letter, so it is part of the expected
    // string.
    EXPECT_TRUE(buttonTexts.contains(QStringLiteral("&Sim"))) << buttonTexts.join('|').toStdString();
    EXPECT_TRUE(buttonTexts.contains(QStringLiteral("&Não"))) << buttonTexts.join('|').toStdString();

    // The file dialog: its buttons and field captions.
    QStringList seen;
    answers->onDialog = [&](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        if (!dialog) return false;
        for (QPushButton* b : dialog->findChildren<QPushButton*>()) seen << b->text();
        for (QLabel* l : dialog->findChildren<QLabel*>()) seen << l->text();
        Screenshot(dialog, "dialog-file-portuguese");
        // The texts are collected first; rejecting then closes the dialog with no file chosen, so
        // that the Click which opened it can return.
        dialog->reject();
        return true;
    };
    MainForm->PageControl->SetActivePageIndex(1);
    Click(MainForm->SelectTabSheet->ProcurarImage0);
    EXPECT_TRUE(seen.contains(QStringLiteral("&Abrir"))) << seen.join('|').toStdString();
    EXPECT_TRUE(seen.contains(QStringLiteral("Cancelar"))) << seen.join('|').toStdString();
    // Accepted with or without a shortcut letter.
    EXPECT_TRUE(seen.contains(QStringLiteral("Nome do arquivo:")) || seen.contains(QStringLiteral("&Nome do arquivo:")))
        << seen.join('|').toStdString();
}

TEST_F(FormControlsTest, WindowTitlesFitTheirWindows) {
    StartForms();
    // Nothing is appended to a title: it is shown as the form gives it.
    EXPECT_TRUE(QGuiApplication::applicationDisplayName() == QGuiApplication::applicationName());
    QWidget* forms[] = {MainForm, CertDetailForm, ConfigForm, InternetOptionsForm, ProgressForm,
                        SelectEmailForm, SobreForm, TextsForm};
    // Room of a title bar: the window's width less the system's buttons and
    // the icon (about 120 pixels), in the bold font title bars use.
    QFont bold = QApplication::font();
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    for (QWidget* w : forms) {
        ASSERT_NE(w, nullptr);
        SCOPED_TRACE(w->windowTitle().toStdString());
        EXPECT_FALSE(w->windowTitle().isEmpty());
        // A window 300 pixels wide, for example, leaves 180 for its title.
        EXPECT_LE(metrics.horizontalAdvance(w->windowTitle()) + 120, w->width());
    }
    // The wizard's message boxes, however short their text.
    for (bool question : {false, true}) {
        int width = 0, needed = 0;
        // Queued before the blocking call below, and run while the box is open. The captured
        // locals outlive it because that call ends within the same round.
        QTimer::singleShot(0, [&] {
            if (QWidget* box = QApplication::activeModalWidget()) {
                width = box->width();
                needed = metrics.horizontalAdvance(box->windowTitle()) + 120;
            }
        });
        if (question) AskYesNo(QStringLiteral("Sim?"));
        else ShowMessage(QStringLiteral("Feito."));
        // Guards the next check: if no box were found, both values would stay 0 and 0 >= 0 would
        // pass. An empty title gives exactly 120 and fails here too.
        EXPECT_GT(needed, 120) << question;
        EXPECT_GE(width, needed) << question;
    }
}

}  // namespace
