// The main form's own widgets: the menu, the title panel, the page control
// with its pages (each builds its controls) and the wizard's buttons.
#include "Main.h"

#include "Controls.h"

#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QMenuBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QShortcut>

using namespace wizard;

namespace {

// The menu bar's own style with the keyboard access of the desktop: Alt
// pressed and released alone moves the keyboard to the menu bar, and the
// mnemonics are underlined.
class MenuBarKeyboardStyle : public QProxyStyle {
public:
    explicit MenuBarKeyboardStyle(QObject* owner) : QProxyStyle() { setParent(owner); }
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_MenuBar_AltKeyNavigation || hint == SH_UnderlineShortcut) return 1;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

}  // namespace

TMainForm::TMainForm() {
    setObjectName("MainForm");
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
    BuildWizardButtons(central);

    // Construction: state cleared, page 0, the TEMP folder.
    PageControl->setCurrentIndex(page::kMain);
    TempDir = PrivateTempFolder();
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
    auto* f10 = new QShortcut(QKeySequence(Qt::Key_F10), this);
    connect(f10, &QShortcut::activated, this, [this] { menuBar()->setActiveAction(Config1->menuAction()); });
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
    auto add = [this](auto* page) {
        PageControl->AddPage(page);
        return page;
    };
    MainTabSheet = add(new TMainPage(*this));
    SelectTabSheet = add(new TSelectPage(*this));
    VerifyTabSheet = add(new TVerifyPage(*this));
    CertTabSheet = add(new TCertPage(*this));
    OldSigConfTabSheet = add(new TOldSigConfPage(*this));
    NewSigConfTabSheet = add(new TNewSigConfPage(*this));
    EndTabSheet = add(new TEndPage(*this));
    PageControl->OnPageShow = [this](int i) { PageShow(i); };
}

void TMainForm::BuildTopPanel(QWidget* central) {
    TopPanel = new QFrame(central);
    TopPanel->setObjectName("TopPanel");
    TopPanel->setGeometry(8, 4, 720, 56);
    TopPanel->setAutoFillBackground(true);
    QPalette p = TopPanel->palette();
    p.setColor(QPalette::Window, QColor(0x1c, 0x3f, 0x85));
    p.setColor(QPalette::WindowText, Qt::white);
    TopPanel->setPalette(p);
    TitleLabel = MakeLabel(TopPanel, QStringLiteral("Assistente de assinaturas digitais"), QRect(12, 4, 696, 24));
    QFont f = TitleLabel->font();
    f.setBold(true);
    f.setPointSize(f.pointSize() + 3);
    TitleLabel->setFont(f);
    OpLabel = MakeLabel(TopPanel, QString(), QRect(12, 30, 696, 20), "OpLabel");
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
    BackButton = MakePushButton(central, QStringLiteral("Voltar"), "BackButton", QRect(990, 372, 80, 26));
    // The picture buttons stand for these two on screen; they take no focus,
    // so Tab goes from page to picture buttons only.
    GoButton->setFocusPolicy(Qt::NoFocus);
    BackButton->setFocusPolicy(Qt::NoFocus);
    connect(GoButton, &QPushButton::clicked, this, [this] { GoButtonClick(); });
    connect(BackButton, &QPushButton::clicked, this, [this] { BackButtonClick(); });

    MakePictureButton(AvancarImage, AvancarLabel, &Pictures, [this] { GoButtonClick(); });
    MakePictureButton(VoltarImage, VoltarLabel, &Pictures, [this] { BackButtonClick(); });
    MakePictureButton(SairImage, SairLabel, &Pictures, [this] { SairImageMouseUp(); });
}

TMainForm::~TMainForm() = default;
