// What the program sets up on its application object before the forms:
// its name and icon, and Qt's own texts (the buttons and captions of file
// dialogs and message boxes) in Brazilian Portuguese.
#pragma once

class QApplication;
class QCoreApplication;

// Names the application and gives it its icon and Qt's translation. No
// display name is set, so the platform shows each window's title exactly as
// the form gives it (nothing appended).
void SetUpApplication(QApplication* app);

// Installs Qt's Brazilian Portuguese translation (qtbase_pt_BR) from the
// system's translations folder. False when it is not installed (the dialogs
// then keep Qt's English texts).
bool LoadQtTranslations(QCoreApplication* app);
