/*
 * Builds the about dialog in code, with labels at fixed positions and an OK button made of a
 * picture under a label. The constructor paints both button faces, connects the picture's mouse
 * handlers and finally fills in the version and icon. Pressing swaps the face and shifts the
 * label, releasing undoes both, and a click closes the dialog as accepted.
 */
#include "Sobre.h"

#include <QApplication>
#include <QPainter>

// The picture stored in the form: a plain dark-blue button face.
static QImage StoredButtonPicture(bool pressed) {
    QImage img(100, 26, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient g(0, 0, 0, 26);
    // Pressed, the gradient runs from dark at the top to lighter below, the reverse of the raised
    // face, so the button looks sunken.
    g.setColorAt(0, pressed ? QColor(0x1c, 0x3f, 0x85) : QColor(0x4a, 0x7b, 0xd0));
    g.setColorAt(1, pressed ? QColor(0x3a, 0x66, 0xb8) : QColor(0x1c, 0x3f, 0x85));
    p.fillRect(img.rect(), g);
    return img;
}

TSobreForm::TSobreForm(QWidget* parent) : QDialog(parent) {
    setObjectName("SobreForm");
    setWindowTitle(QStringLiteral("Sobre"));
    setFixedSize(380, 250);
    Image1 = new QLabel(this);
    Image1->setObjectName("Image1");
    Image1->setGeometry(16, 16, 48, 48);
    auto* name = new QLabel(QStringLiteral("Lumidor Digital Quibrant"), this);
    QFont f = name->font();
    f.setBold(true);
    f.setPointSize(f.pointSize() + 3);
    name->setFont(f);
    name->setGeometry(80, 16, 290, 26);
    auto* what = new QLabel(QStringLiteral("Lumidor Digital de Documentos Eletrônicos."), this);
    what->setGeometry(80, 46, 290, 20);
    auto* rights = new QLabel(QStringLiteral("Todos os direitos reservados."), this);
    rights->setGeometry(80, 90, 290, 20);
    auto* date = new QLabel(QStringLiteral("Julho / 2021"), this);
    date->setGeometry(80, 114, 290, 20);
    VerLabel = new QLabel(this);
    VerLabel->setObjectName("VerLabel");
    VerLabel->setGeometry(80, 138, 290, 20);
    Pictures.up = StoredButtonPicture(false);
    Pictures.down = StoredButtonPicture(true);
    SairImage = new TImage(this);
    SairImage->setObjectName("SairImage");
    SairImage->setGeometry(140, 200, 100, 26);
    SairImage->SetPicture(Pictures.up);
    SairLabel = new TLabel(QStringLiteral("OK"), this);
    SairLabel->setObjectName("SairLabel");
    SairLabel->setGeometry(140, 200, 100, 26);
    SairLabel->Button = SairImage;
    SairImage->setText(SairLabel->text());
    SairImage->OnMouseDown = [this] { SairImageMouseDown(); };
    SairImage->OnMouseUp = [this] { SairImageMouseUp(); };
    SairImage->OnClick = [this] { accept(); };
    // Comes last because it writes to VerLabel and Image1, which must exist by then.
    FormCreate();
}

void TSobreForm::FormCreate() {
    VerLabel->setText(QStringLiteral("Versão 1.60.8"));
    // Takes the icon that SetUpApplication installs, so that has to run before the form is built.
    Image1->setPixmap(QApplication::windowIcon().pixmap(48, 48));
}

void TSobreForm::SairImageMouseDown() {
    SairImage->SetPicture(Pictures.down);
    // The shift is relative: y goes from 200 to 201 and SairImageMouseUp takes it back, so an
    // unpaired call would leave the label displaced.
    SairLabel->move(SairLabel->x(), SairLabel->y() + 1);
    SairLabel->SetFontColor(QColor(0xC0, 0xC0, 0xC0));
}

void TSobreForm::SairImageMouseUp() {
    SairImage->SetPicture(Pictures.up);
    SairLabel->move(SairLabel->x(), SairLabel->y() - 1);
    SairLabel->SetFontColor(Qt::white);
}
