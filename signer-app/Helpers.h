// Small helpers that the wizard and its dialogs use everywhere: the busy
// cursor, the memo filler, the caption fitter, the key-container check and
// the message boxes.
#pragma once

class QDialog;
class QMessageBox;

#include <QRect>
#include <QString>

class QWidget;
class QPlainTextEdit;
class QAbstractButton;

// Hourglass (on) or default cursor over the application's windows, then the
// pending paint and timer events are processed so that the windows repaint.
// User input (clicks, keys) is not dispatched, so no handler can be
// re-entered while a long call is running.
void SetBusyCursor(bool on);

// Runs a dialog that waits for the user (a passphrase, the terms to agree
// to) modally; it shows the ordinary pointer even in the middle of a busy
// call. The dialog's result.
int ExecWithPointer(QDialog* dialog);

// A read-only memo with its object name, placed at `r` in its parent. Its
// lines wrap at its width, so it never scrolls sideways.
QPlainTextEdit* MakeReadOnlyMemo(QWidget* parent, const char* name, QRect r);

// The height at which a memo shows `lines` whole lines of its font.
int MemoHeightForLines(const QPlainTextEdit* memo, int lines);

// Sets the memo's text; the vertical scroll bar shows only when the memo then
// holds more lines than `lines`.
void SetMemoText(QPlainTextEdit* memo, int lines, const QString& text);

// Sets a button's caption and widens it to the caption's width plus 21 pixels.
void SetCaptionFitted(QAbstractButton* control, const QString& text);

// Makes sure the current user's default key container of the default RSA/AES
// provider exists (creating it when the platform reports it missing).
void EnsureKeyContainer();

// The application title shown on every message box.
QString AppTitle();

// A plain message box (one OK button), modal.
void ShowMessage(const QString& text);

// A confirmation dialog with the buttons Yes and No; true for Yes.
bool AskYesNo(const QString& text);
// Widens a message box so that the window's title bar holds its whole title.
void FitTitle(QMessageBox* box);
