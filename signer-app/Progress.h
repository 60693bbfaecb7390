// The progress window of the file reading ("Abrindo arquivo...").
#pragma once

#include <QDialog>

class QLabel;
class QProgressBar;

class TProgressForm : public QDialog {
    Q_OBJECT
public:
    explicit TProgressForm(QWidget* parent = nullptr);
    QProgressBar* ProgressBar;
    QLabel* Label;
    // Position 0..100 (clamped at the maximum) and the "N%" label; repaints.
    void SetPosition(int position);
};
