/*
 * Holds the global form pointers and their shared lifetime: CreateForms builds the main form and
 * hangs the others on it, and DestroyForms deletes that one parent and clears the pointers.
 */
#include "Forms.h"

#include "Certdetail.h"
#include "Config.h"
#include "Internetoptions.h"
#include "Main.h"
#include "Progress.h"
#include "Selectemail.h"
#include "Sobre.h"
#include "Texts.h"

TMainForm* MainForm = nullptr;
TProgressForm* ProgressForm = nullptr;
TInternetOptionsForm* InternetOptionsForm = nullptr;
TConfigForm* ConfigForm = nullptr;
TCertDetailForm* CertDetailForm = nullptr;
TTextsForm* TextsForm = nullptr;
TSobreForm* SobreForm = nullptr;
TSelectEmailForm* SelectEmailForm = nullptr;

void CreateForms() {
    // Must come first: the other forms take it as parent, and CertDetailForm also needs its
    // ImageList1.
    MainForm = new TMainForm();
    ProgressForm = new TProgressForm(MainForm);
    InternetOptionsForm = new TInternetOptionsForm(MainForm);
    ConfigForm = new TConfigForm(MainForm);
    CertDetailForm = new TCertDetailForm(MainForm->ImageList1, MainForm);
    TextsForm = new TTextsForm(MainForm);
    SobreForm = new TSobreForm(MainForm);
    SelectEmailForm = new TSelectEmailForm(MainForm);
    // Runs last, when all the global pointers are already set.
    MainForm->FormCreate();
}

void DestroyForms() {
    delete MainForm;  // the others are its children
    MainForm = nullptr;
    ProgressForm = nullptr;
    InternetOptionsForm = nullptr;
    ConfigForm = nullptr;
    CertDetailForm = nullptr;
    TextsForm = nullptr;
    SobreForm = nullptr;
    SelectEmailForm = nullptr;
}
