/*
 * Shows reading progress as a bar and a percentage label, both set from one number so that they
 * agree.
 */
#include "Progress.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>

TProgressForm::TProgressForm(QWidget* parent) : QDialog(parent) {
    setObjectName("ProgressForm");
    setWindowTitle(QStringLiteral("Abrindo arquivo..."));
    setFixedSize(320, 80);
    setWindowIcon(QApplication::windowIcon());
    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName("ProgressBar");
    ProgressBar->setGeometry(16, 16, 288, 20);
    ProgressBar->setRange(0, 100);
    ProgressBar->setTextVisible(false);
    Label = new QLabel(QStringLiteral("0%"), this);
    Label->setObjectName("Label");
    Label->setGeometry(16, 44, 288, 20);
    Label->setAlignment(Qt::AlignCenter);
}

void TProgressForm::SetPosition(int position) {
    // Clamped before either widget uses it: 130 gives a full bar and "100%".
    position = std::clamp(position, ProgressBar->minimum(), ProgressBar->maximum());
    ProgressBar->setValue(position);
    Label->setText(QString::number(position) + "%");
    // Painted at once, since a caller busy in a loop may not return to the event loop.
    repaint();
}
