// The main form's widgets: the menu, the title panel, each page of the
// wizard and the wizard's buttons, each built by its own function.
#include "Main.h"

#include "Controls.h"
#include "Helpers.h"

#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>

#include <array>

namespace {

// The menu bar's own style with the keyboard access of the desktop: Alt
// pressed and released alone moves the keyboard to the menu bar, and the
// mnemonics are underlined.
class MenuBarKeyboardStyle : public QProxyStyle {
public:
    // QWidget::setStyle does not take ownership of a style, so the owner is made its parent and
    // deletes it. With no base style given, QProxyStyle works on the default one.
    explicit MenuBarKeyboardStyle(QObject* owner) : QProxyStyle() { setParent(owner); }
    // Two hints are forced on; the others are answered by the underlying style, so the bar keeps
    // its usual look.
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_MenuBar_AltKeyNavigation || hint == SH_UnderlineShortcut) return 1;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// The parent owns the label. Without a name the object name stays empty, which suits fixed
// captions that nothing looks up.
QLabel* MakeLabel(QWidget* parent, const QString& text, QRect r, const char* name = nullptr) {
    auto* l = new QLabel(text, parent);
    if (name) l->setObjectName(name);
    l->setGeometry(r);
    return l;
}

// Lays the caption label over the picture in the same rectangle. The label is made second because
// Qt stacks later siblings on top; in the other order the picture would cover the text. Neither
// reacts to the mouse yet: the callers pass both to MakePictureButton with the action to run.
void MakeButton(QWidget* parent, TImage** image, TLabel** label, const char* imageName, const char* labelName,
                const QString& caption, QRect r) {
    *image = new TImage(parent);
    (*image)->setObjectName(imageName);
    (*image)->setGeometry(r);
    *label = new TLabel(caption, parent);
    (*label)->setObjectName(labelName);
    (*label)->setGeometry(r);
}

QPushButton* MakePushButton(QWidget* parent, const QString& caption, const char* name, QRect r) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(name);
    b->setGeometry(r);
    return b;
}

// Radio buttons with the same parent exclude one another by Qt's default, so the three on the
// first page form one choice without a button group. The caption is left empty and set by the
// constructor through SetCaptionFitted.
QRadioButton* MakeRadioButton(QWidget* parent, const char* name, int y) {
    auto* r = new QRadioButton(parent);
    r->setObjectName(name);
    r->setGeometry(32, y, 200, 22);
    return r;
}

// The field ends at x = 16 + 570 = 586, ten pixels before the "Procurar" buttons that start at
// 596.
QLineEdit* MakeLineEdit(QWidget* parent, const char* name, int y) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setGeometry(16, y, 570, 26);
    return e;
}

// The rows of a confirmation page: certificate, issuer, signing time and
// size, each a caption and a value label that shows its whole text on hover.
void MakeConfirmationRows(QWidget* sheet, const std::array<QLabel**, 4>& values,
                          const std::array<const char*, 4>& names) {
    // Row i takes its caption from here and its label and object name from the caller's arrays, so
    // the three must keep the same order and length.
    static const char* const kCaptions[] = {"Certificado:", "Emitido por:", "Data da assinatura:", "Tamanho:"};
    MakeLabel(sheet, QStringLiteral("Confirme os dados da assinatura:"), QRect(16, 8, 500, 20));
    for (size_t i = 0; i < values.size(); ++i) {
        // The rows start at y = 40, 66, 92 and 118. The last one ends at 138, which leaves room
        // for the "Arquivo:" row placed at 144.
        const int y = 40 + 26 * static_cast<int>(i);
        MakeLabel(sheet, QString::fromUtf8(kCaptions[i]), QRect(16, y, 130, 20));
        *values[i] = MakeLabel(sheet, QString(), QRect(150, y, 550, 20), names[i]);
        ShowFullTextOnHover(*values[i]);
    }
}

}  // namespace

// Builds the widgets and sets their first state. What depends on the application's folder or on
// stored settings, such as the button pictures and the last operation, is left to FormCreate and
// FormShow.
TMainForm::TMainForm() {
    setObjectName("MainForm");
    // The list views fetch icons from this list by index, so the order of these two calls decides
    // which icon an index gives.
    FillMainImageList(&ImageList1);
    AppendSystemIcons(&ImageList1);
    setWindowIcon(QApplication::windowIcon());
    BuildMenu();

    auto* central = new QWidget(this);
    central->setObjectName("CentralWidget");
    setCentralWidget(central);
    // The widgets are made in this order, which is also the keyboard's.
    BuildPageControl(central);
    BuildTopPanel(central);
    // The page builders put their controls on the sheets that BuildPageControl has created, so
    // they cannot run before it.
    BuildMainPage();
    BuildSelectPage();
    BuildVerifyPage();
    BuildCertPage();
    BuildOldSigConfPage();
    BuildNewSigConfPage();
    BuildEndPage();
    BuildWizardButtons(central);

    const QColor formColour = palette().color(QPalette::Window);
    // This has to follow the page builders, which create these memos. Base is the colour a text
    // edit paints behind its text; with the form's own colour there, the read-only memos look like
    // part of the page and not like input fields.
    for (QPlainTextEdit* m : {DicaMemo, DetailMemo, CertDetailMemo, OldSigMemo, DocMemo}) {
        QPalette p = m->palette();
        p.setColor(QPalette::Base, formColour);
        m->setPalette(p);
    }

    // Construction: state cleared, page 0, empty memos, the TEMP folder.
    PageControl->setCurrentIndex(page::kMain);
    DetailMemo->clear();
    CertDetailMemo->clear();
    // The path is empty when no folder closed to other users could be had; FormClose then skips
    // the removal of temporary copies.
    TempDir = PrivateTempFolder();
    SetCaptionFitted(NewSigRadioButton, QStringLiteral("Primeira Assinatura Digital"));
    SetCaptionFitted(VerSigRadioButton, QStringLiteral("Verificar e visualizar documento assinado digitalmente"));
    SetCaptionFitted(OldSigRadioButton, QStringLiteral("Assinar documento"));
    // The first signature is offered only when LAST_OP holds 1.
    NewSigRadioButton->setVisible(false);
    // Only the height is fixed here; FormCreate fixes the width from the title panel's position
    // and size.
    setFixedHeight(430);
}

void TMainForm::BuildMenu() {
    // The keyboard reaches the menus as on the desktop: a mnemonic of each
    // caption (Alt+C, Alt+S, Alt+J), Alt alone and F10.
    menuBar()->setStyle(new MenuBarKeyboardStyle(menuBar()));
    Config1 = menuBar()->addMenu(QStringLiteral("&Config"));
    Opesdeavanadas1 = Config1->addAction(QStringLiteral("Opções &avançadas"));
    OpesdeInternet1 = Config1->addAction(QStringLiteral("Opções de &Internet"));
    Sobre1 = menuBar()->addMenu(QStringLiteral("&Sobre"));
    Verso1 = Sobre1->addAction(QStringLiteral("&Versão"));
    Ajuda1 = menuBar()->addMenu(QStringLiteral("A&juda"));
    A1 = Ajuda1->addAction(QStringLiteral("&Lumidor Digital Quibrant"));
    // The shortcut belongs to the window, so F10 reaches the first menu whichever control of the
    // form has the keyboard.
    auto* f10 = new QShortcut(QKeySequence(Qt::Key_F10), this);
    connect(f10, &QShortcut::activated, this, [this] { menuBar()->setActiveAction(Config1->menuAction()); });
    // The lambdas drop the checked flag that triggered carries, as the handlers take no argument.
    // Passing this as context ends the connections together with the form.
    connect(Opesdeavanadas1, &QAction::triggered, this, [this] { Opesdeavanadas1Click(); });
    connect(OpesdeInternet1, &QAction::triggered, this, [this] { OpesdeInternet1Click(); });
    connect(Verso1, &QAction::triggered, this, [this] { Verso1Click(); });
    connect(A1, &QAction::triggered, this, [this] { A1Click(); });
}

void TMainForm::BuildPageControl(QWidget* central) {
    // Its tabs lie under the title panel.
    PageControl = new TPageControl(central);
    PageControl->setObjectName("PageControl");
    PageControl->setGeometry(8, 64, 720, 300);
    auto page = [this](const char* name) {
        auto* w = new QWidget();
        w->setObjectName(name);
        PageControl->AddPage(w);
        return w;
    };
    // The order of these calls is the order of the pages, and the page:: constants used as indexes
    // have to agree with it. A page inserted between kVerify and kNewSigConf would also fall into
    // the range that GoFromMainPage shows again.
    MainTabSheet = page("MainTabSheet");
    SelectTabSheet = page("SelectTabSheet");
    VerifyTabSheet = page("VerifyTabSheet");
    CertTabSheet = page("CertTabSheet");
    OldSigConfTabSheet = page("OldSigConfTabSheet");
    NewSigConfTabSheet = page("NewSigConfTabSheet");
    EndTabSheet = page("EndTabSheet");
    // Assigned only after the pages are added, so that adding them cannot call PageShow, which
    // uses OpLabel, GoButton and other widgets that do not exist at this point.
    PageControl->OnPageShow = [this](int i) { PageShow(i); };
}

void TMainForm::BuildTopPanel(QWidget* central) {
    TopPanel = new QFrame(central);
    TopPanel->setObjectName("TopPanel");
    TopPanel->setGeometry(8, 4, 720, 56);
    // A child widget does not paint its Window colour by itself; without this the blue set below
    // would not appear.
    TopPanel->setAutoFillBackground(true);
    QPalette p = TopPanel->palette();
    p.setColor(QPalette::Window, QColor(0x1c, 0x3f, 0x85));
    // The two labels are children of the panel and take their white text from its palette.
    p.setColor(QPalette::WindowText, Qt::white);
    TopPanel->setPalette(p);
    TitleLabel = MakeLabel(TopPanel, QStringLiteral("Assistente de assinaturas digitais"), QRect(12, 4, 696, 24));
    QFont f = TitleLabel->font();
    f.setBold(true);
    // The size is relative to the label's own font, so the title grows with the desktop's setting:
    // 9 points become 12.
    f.setPointSize(f.pointSize() + 3);
    TitleLabel->setFont(f);
    // Starts without text: GoFromMainPage writes the operation's name into it, and PageShow hides
    // it on page 0.
    OpLabel = MakeLabel(TopPanel, QString(), QRect(12, 30, 696, 20), "OpLabel");
}

void TMainForm::BuildMainPage() {
    OpChoiceLabel = MakeLabel(MainTabSheet, QStringLiteral("Selecione o tipo de operação desejada: "),
                              QRect(16, 16, 520, 20));
    NewSigRadioButton = MakeRadioButton(MainTabSheet, "NewSigRadioButton", 50);
    OldSigRadioButton = MakeRadioButton(MainTabSheet, "OldSigRadioButton", 80);
    VerSigRadioButton = MakeRadioButton(MainTabSheet, "VerSigRadioButton", 110);
    // Checked before the signals are connected, so this default does not run its click handler;
    // GoFromMainPage sets the session's operation when the user moves on.
    OldSigRadioButton->setChecked(true);
    // A programmatic check runs the click handler too, as the form library did.
    connect(NewSigRadioButton, &QRadioButton::toggled, this, [this](bool on) { if (on) NewSigRadioButtonClick(); });
    // A change of choice sends toggled twice, with false from the old button and true from the new
    // one; the test of on lets only the new one's handler run.
    connect(OldSigRadioButton, &QRadioButton::toggled, this, [this](bool on) { if (on) OldSigRadioButtonClick(); });
    connect(VerSigRadioButton, &QRadioButton::toggled, this, [this](bool on) { if (on) VerSigRadioButtonClick(); });
    // Enter on the operation choice moves on, as "Avançar".
    for (QRadioButton* r : {NewSigRadioButton, OldSigRadioButton, VerSigRadioButton})
        OnEnterKey(r, [this] { GoButtonClick(); });
}

void TMainForm::BuildSelectPage() {
    MakeLabel(SelectTabSheet, QStringLiteral("Arquivo:"), QRect(16, 16, 200, 20));
    FileNameEdit = MakeLineEdit(SelectTabSheet, "FileNameEdit", 40);
    MakeButton(SelectTabSheet, &ProcurarImage0, &ProcurarLabel0, "ProcurarImage0", "ProcurarLabel0",
               QStringLiteral("Procurar"), QRect(596, 40, 100, 26));
    // Pictures is still empty at this point: its address is handed over, and FormCreate loads the
    // images later. It is a member of the form and must not be replaced by a local copy.
    MakePictureButton(ProcurarImage0, ProcurarLabel0, &Pictures, [this] { ProcurarImage0MouseUp(); });
    DicaGroupBox = new QGroupBox(QStringLiteral("Dica"), SelectTabSheet);
    DicaGroupBox->setGeometry(16, 90, 680, 90);
    DicaMemo = MakeReadOnlyMemo(DicaGroupBox, "DicaMemo", QRect(10, 22, 660, 58));
    // Enter in the file field moves on, as "Avançar".
    OnEnterKey(FileNameEdit, [this] { GoButtonClick(); });
}

void TMainForm::BuildVerifyPage() {
    MakeLabel(VerifyTabSheet, QStringLiteral("Assinaturas existentes"), QRect(8, 4, 300, 20));
    SignersListView = new TListView({QStringLiteral("Estado"), QStringLiteral("Nome"), QStringLiteral("Origem"),
                                     QStringLiteral("E-mail"), QStringLiteral("Data da assinatura (GMT)")},
                                    3, VerifyTabSheet);
    SignersListView->setObjectName("SignersListView");
    SignersListView->setGeometry(8, 26, 704, 130);
    // The stated return type makes the lambda return a reference; without it the icon would be
    // copied at each call.
    SignersListView->Images = [this](int i) -> const QIcon& { return ImageList1.At(i); };
    // With this policy Qt builds the context menu from the actions added to the list, so no menu
    // object is made and SignersPopupMenu stays null.
    SignersListView->setContextMenuPolicy(Qt::ActionsContextMenu);
    Verificartodas1 = new QAction(QStringLiteral("Verificar todas"), SignersListView);
    SignersListView->addAction(Verificartodas1);
    SignersPopupMenu = nullptr;
    connect(Verificartodas1, &QAction::triggered, this, [this] { Verificartodas1Click(); });
    // Bound to the change of selection and not to a mouse click, so moving through the list with
    // the arrow keys runs the handler too.
    connect(SignersListView, &QTreeWidget::itemSelectionChanged, this, [this] { SignersListViewClick(); });
    connect(SignersListView, &QTreeWidget::itemDoubleClicked, this, [this] { SignersListViewDblClick(); });
    DetailGroupBox = new QGroupBox(QStringLiteral("Detalhes"), VerifyTabSheet);
    DetailGroupBox->setGeometry(8, 160, 704, 86);
    DetailMemo = MakeReadOnlyMemo(DetailGroupBox, "DetailMemo", QRect(8, 20, 688, 58));
    // The three buttons are 170 wide with gaps of 97: 8 to 178, 275 to 445 and 542 to 712, where
    // the last one ends flush with the list above (8 + 704).
    MakeButton(VerifyTabSheet, &ExibirCertImage, &ExibirCertLabel, "ExibirCertImage", "ExibirCertLabel",
               QStringLiteral("Exibir Certificado"), QRect(8, 256, 170, 26));
    MakeButton(VerifyTabSheet, &ExibirDocImage, &ExibirDocLabel, "ExibirDocImage", "ExibirDocLabel",
               QStringLiteral("Visualizar Documento"), QRect(275, 256, 170, 26));
    MakeButton(VerifyTabSheet, &GerarReciboImage, &GerarReciboLabel, "GerarReciboImage", "GerarReciboLabel",
               QStringLiteral("Visualizar Recibo"), QRect(542, 256, 170, 26));
    MakePictureButton(ExibirCertImage, ExibirCertLabel, &Pictures, [this] { ExibirCertImageMouseUp(); });
    MakePictureButton(ExibirDocImage, ExibirDocLabel, &Pictures, [this] { ExibirDocImageMouseUp(); });
    MakePictureButton(GerarReciboImage, GerarReciboLabel, &Pictures, [this] { GerarReciboImageMouseUp(); });
}

// The list gets only its headings here; PageShow calls FillCertList when the page is shown.
void TMainForm::BuildCertPage() {
    MakeLabel(CertTabSheet, QStringLiteral("Selecione o certificado de assinatura."), QRect(8, 4, 400, 20));
    CertListView = new TListView({QStringLiteral("Nome"), QStringLiteral("Razão Social"),
                                  QStringLiteral("Data de expiração"), QStringLiteral("ICP-Brasil"),
                                  QStringLiteral("Emitido por")},
                                 3, CertTabSheet);
    CertListView->setObjectName("CertListView");
    CertListView->setGeometry(8, 26, 704, 170);
    CertListView->Images = [this](int i) -> const QIcon& { return ImageList1.At(i); };
    // As on the signers' page, the keyboard's moves count as well as the mouse's.
    connect(CertListView, &QTreeWidget::itemSelectionChanged, this, [this] { CertListViewClick(); });
    connect(CertListView, &QTreeWidget::itemDoubleClicked, this, [this] { CertListViewDblClick(); });
    CertDetailMemo = MakeReadOnlyMemo(CertTabSheet, "CertDetailMemo", QRect(8, 204, 704, 80));
    // Enter on the list moves on with the selected certificate, as "Avançar".
    OnEnterKey(CertListView, [this] { GoButtonClick(); });
}

void TMainForm::BuildOldSigConfPage() {
    // The addresses of the form's own fields are passed, so the helper stores the labels it makes
    // straight into them. Fields and names pair up by position.
    MakeConfirmationRows(OldSigConfTabSheet, {&OldCertLabel, &OldIssuerLabel, &OldTimeLabel, &OldLenLabel},
                         {"OldCertLabel", "OldIssuerLabel", "OldTimeLabel", "OldLenLabel"});
    MakeLabel(OldSigConfTabSheet, QStringLiteral("Arquivo:"), QRect(16, 144, 130, 20));
    OldSigMemo = MakeReadOnlyMemo(OldSigConfTabSheet, "OldSigMemo", QRect(150, 144, 550, 50));
}

void TMainForm::BuildNewSigConfPage() {
    MakeConfirmationRows(NewSigConfTabSheet, {&CertLabel, &IssuerLabel, &TimeLabel, &LenLabel},
                         {"CertLabel", "IssuerLabel", "TimeLabel", "LenLabel"});
    // An empty label of 32 by 32 that serves as the place for a picture beside the memo, which
    // starts at x = 60.
    DocImage = MakeLabel(NewSigConfTabSheet, QString(), QRect(16, 150, 32, 32), "DocImage");
    DocMemo = MakeReadOnlyMemo(NewSigConfTabSheet, "DocMemo", QRect(60, 150, 640, 50));
    MakeButton(NewSigConfTabSheet, &VisualizarImage, &VisualizarLabel, "VisualizarImage", "VisualizarLabel",
               QStringLiteral("Visualizar"), QRect(600, 212, 100, 26));
    MakePictureButton(VisualizarImage, VisualizarLabel, &Pictures, [this] { VisualizarImageMouseUp(); });
}

void TMainForm::BuildEndPage() {
    MakeLabel(EndTabSheet, QStringLiteral("Fim do Processo de Assinatura"), QRect(16, 8, 500, 22));
    MakeLabel(EndTabSheet, QStringLiteral("Informar o nome do arquivo destino:"), QRect(16, 50, 500, 20));
    // Left empty here; PageShow calls ShowSaveName when this page is shown.
    SaveEdit = MakeLineEdit(EndTabSheet, "SaveEdit", 74);
    MakeButton(EndTabSheet, &ProcurarImage, &ProcurarLabel, "ProcurarImage", "ProcurarLabel",
               QStringLiteral("Procurar"), QRect(596, 74, 100, 26));
    // The handler here is Button1Click, while the other picture buttons call one named after their
    // image.
    MakePictureButton(ProcurarImage, ProcurarLabel, &Pictures, [this] { Button1Click(); });
    // Enter in the file field moves on, as "Avançar".
    OnEnterKey(SaveEdit, [this] { GoButtonClick(); });
}

void TMainForm::BuildWizardButtons(QWidget* central) {
    MakeButton(central, &VoltarImage, &VoltarLabel, "VoltarImage", "VoltarLabel", QStringLiteral("Voltar"),
               QRect(410, 372, 100, 26));
    MakeButton(central, &AvancarImage, &AvancarLabel, "AvancarImage", "AvancarLabel", QStringLiteral("Avançar"),
               QRect(518, 372, 100, 26));
    MakeButton(central, &SairImage, &SairLabel, "SairImage", "SairLabel", QStringLiteral("Sair"),
               QRect(628, 372, 100, 26));
    // The standard buttons exist outside the visible area.
    GoButton = MakePushButton(central, QStringLiteral("Avançar"), "GoButton", QRect(900, 372, 80, 26));
    // FormCreate fixes the window's width at 8 * 2 + 720 + 8 = 744, so x = 900 and x = 990 lie
    // beyond its right edge. Both objects are still needed: the navigation sets their captions and
    // visibility along with those of the picture buttons.
    BackButton = MakePushButton(central, QStringLiteral("Voltar"), "BackButton", QRect(990, 372, 80, 26));
    // The picture buttons stand for these two on screen; they take no focus,
    // so Tab goes from page to picture buttons only.
    GoButton->setFocusPolicy(Qt::NoFocus);
    BackButton->setFocusPolicy(Qt::NoFocus);
    connect(GoButton, &QPushButton::clicked, this, [this] { GoButtonClick(); });
    connect(BackButton, &QPushButton::clicked, this, [this] { BackButtonClick(); });

    // The pictures call the same handlers as the standard buttons, so the closed_ and stepping_
    // tests cover a press from either.
    MakePictureButton(AvancarImage, AvancarLabel, &Pictures, [this] { GoButtonClick(); });
    MakePictureButton(VoltarImage, VoltarLabel, &Pictures, [this] { BackButtonClick(); });
    // This handler calls close(), so leaving by "Sair" goes through closeEvent and its clean-up
    // like any other close of the window.
    MakePictureButton(SairImage, SairLabel, &Pictures, [this] { SairImageMouseUp(); });
}

// Widgets made with a parent are deleted by Qt along with it, so they need no delete here. The
// temporary copies are removed in FormClose, not on destruction.
TMainForm::~TMainForm() = default;
