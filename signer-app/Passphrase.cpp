#include "Passphrase.h"

#include "Helpers.h"

#include <QApplication>
#include <QFontMetrics>
#include <QInputDialog>
#include <QLayout>
#include <QLineEdit>

#include <cstring>

namespace {

// Wide enough for the window manager to show the whole title: its text in
// a bold font, with room for the window's icon and its three buttons.
int PassphraseDialogTitleWidth(const QWidget& dialog) {
    QFont bold = dialog.font();
    bold.setBold(true);
    return QFontMetrics(bold).horizontalAdvance(dialog.windowTitle()) + 160;
}

}  // namespace

BOOL AskPassphrase(void*, LPCSTR, DWORD attempt, LPSTR buffer, DWORD cbBuffer) {
    if (!buffer || cbBuffer == 0 || !qApp) return FALSE;
    QInputDialog dialog(QApplication::activeWindow());
    dialog.setObjectName("PassphraseDialog");
    dialog.setWindowTitle(QStringLiteral("Senha da chave privada"));
    dialog.setLabelText(attempt > 1 ? QStringLiteral("Senha incorreta. Digite novamente a senha da chave privada:")
                                    : QStringLiteral("Digite a senha da chave privada:"));
    dialog.setTextEchoMode(QLineEdit::Password);
    dialog.setInputMode(QInputDialog::TextInput);
    // The dialog takes its size from its layout: the text field makes the room.
    const int wanted = PassphraseDialogTitleWidth(dialog);
    auto* edit = dialog.findChild<QLineEdit*>();
    if (edit && dialog.sizeHint().width() < wanted) {
        const QMargins margins = dialog.layout() ? dialog.layout()->contentsMargins() : QMargins();
        edit->setMinimumWidth(wanted - margins.left() - margins.right());
    }
    // Asked in the middle of a signature.
    if (ExecWithPointer(&dialog) != QDialog::Accepted) return FALSE;
    QByteArray pass = dialog.textValue().toUtf8();
    dialog.setTextValue(QString());
    if (static_cast<DWORD>(pass.size()) >= cbBuffer) {
        pass.fill('\0');
        return FALSE;
    }
    std::memcpy(buffer, pass.constData(), static_cast<size_t>(pass.size()));
    buffer[pass.size()] = '\0';
    pass.fill('\0');
    return TRUE;
}
