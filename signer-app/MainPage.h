// The wizard's first page (MainTabSheet): the choice of the operation.
#pragma once

#include "WizardPage.h"

class TMainPage : public TWizardPage {
    Q_OBJECT
public:
    explicit TMainPage(TMainForm& form);

    QLabel* OpChoiceLabel;
    QRadioButton* NewSigRadioButton;
    QRadioButton* OldSigRadioButton;
    QRadioButton* VerSigRadioButton;

    // A choice sets the session's operation.
    void NewSigRadioButtonClick();
    void OldSigRadioButtonClick();
    void VerSigRadioButtonClick();
};
