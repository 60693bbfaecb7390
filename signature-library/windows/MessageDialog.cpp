// The library's message boxes as Qt dialogs.
#include "MessageDialog.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QString>
#include <QThread>
#include <QWidget>

#include <vector>

#include "platform/msgbox.h"
#include "platform/wintypes.h"

namespace {

// One button with the id the caller expects back. The order in the list counts, because Show takes
// the default button by its position.
struct ButtonSpec {
    QMessageBox::StandardButton button;
    int id;
};

std::vector<ButtonSpec> ButtonsOf(UINT type) {
    switch (type & 0x0F) {
    case MB_OK: return {{QMessageBox::Ok, IDOK}};
    case MB_OKCANCEL: return {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}};
    case MB_ABORTRETRYIGNORE:
        return {{QMessageBox::Abort, IDABORT}, {QMessageBox::Retry, IDRETRY}, {QMessageBox::Ignore, IDIGNORE}};
    case MB_YESNOCANCEL:
        return {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
    case MB_YESNO: return {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}};
    case MB_RETRYCANCEL: return {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}};
    default: return {};
    }
}

// An unknown icon value is no error, unlike an unknown button set: the box just has no icon.
QMessageBox::Icon IconOf(UINT type) {
    switch (type & 0xF0) {
    case MB_ICONHAND: return QMessageBox::Critical;
    case MB_ICONQUESTION: return QMessageBox::Question;
    case MB_ICONEXCLAMATION: return QMessageBox::Warning;
    case MB_ICONASTERISK: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
    }
}

}  // namespace

namespace MessageDialog {

int Show(HWND hWnd, LPCSTR text, LPCSTR caption, UINT type) {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app || QThread::currentThread() != app->thread()) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return 0;
    }
    const auto buttons = ButtonsOf(type);
    if (buttons.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The owner handle is taken to be a QWidget pointer, so a caller must pass null or a live
    // widget.
    QMessageBox box(IconOf(type), QString::fromUtf8(caption ? caption : "Error"), QString::fromUtf8(text ? text : ""),
                    QMessageBox::NoButton, static_cast<QWidget*>(hWnd));
    QMessageBox::StandardButtons set;
    for (const auto& b : buttons) set |= b.button;
    box.setStandardButtons(set);
    // The default button is a zero-based index in bits 8 to 11. For 0x124 the low digit 4 gives
    // Yes and No, and the index 1 makes No the default; an index past the last button falls back
    // to the first.
    size_t def = (type >> 8) & 0x0F;
    if (def >= buttons.size()) def = 0;
    box.setDefaultButton(buttons[def].button);
    int hasCancel = -1;
    for (size_t i = 0; i < buttons.size(); ++i)
        if (buttons[i].id == IDCANCEL) hasCancel = static_cast<int>(i);
    // Escape and closing the window count as Cancel, or as the only button there is. For other
    // sets the choice is left to QMessageBox.
    if (hasCancel >= 0) box.setEscapeButton(buttons[hasCancel].button);
    else if (buttons.size() == 1) box.setEscapeButton(buttons[0].button);

    // exec returns Qt's button value, so it is mapped back to the platform's id. A result that
    // matches no button counts as Cancel, or as the default button in a set without Cancel.
    const int pressed = box.exec();
    for (const auto& b : buttons)
        if (pressed == b.button) return b.id;
    return hasCancel >= 0 ? IDCANCEL : buttons[def].id;
}

}  // namespace MessageDialog
