// The application's eight forms, each the single global instance of its
// class, created at start-up in this order and living until the end.
#pragma once

class TMainForm;
class TProgressForm;
class TInternetOptionsForm;
class TConfigForm;
class TCertDetailForm;
class TTextsForm;
class TSobreForm;
class TSelectEmailForm;

extern TMainForm* MainForm;
extern TProgressForm* ProgressForm;
extern TInternetOptionsForm* InternetOptionsForm;
extern TConfigForm* ConfigForm;
extern TCertDetailForm* CertDetailForm;
extern TTextsForm* TextsForm;
extern TSobreForm* SobreForm;
extern TSelectEmailForm* SelectEmailForm;

// Creates the eight forms in order (MainForm's creation handler runs as part
// of its construction).
void CreateForms();
// Destroys them in reverse order.
void DestroyForms();
