// The about box ("Sobre").
#pragma once

#include "Controls.h"

#include <QDialog>

// The dialog is the parent of its widgets and deletes them, so these pointers must not be deleted
// separately.
class TSobreForm : public QDialog {
    Q_OBJECT
public:
    explicit TSobreForm(QWidget* parent = nullptr);
    QLabel* Image1;
    QLabel* VerLabel;
    TImage* SairImage;
    TLabel* SairLabel;
    ButtonPictures Pictures;

    void FormCreate();
    void SairImageMouseDown();
    void SairImageMouseUp();
};
