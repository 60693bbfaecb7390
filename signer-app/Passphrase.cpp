#include "Passphrase.h"

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>

#include <cstring>

BOOL AskPassphrase(void*, LPCSTR, DWORD attempt, LPSTR buffer, DWORD cbBuffer) {
    if (!buffer || cbBuffer == 0 || !qApp) return FALSE;
    QInputDialog dialog(QApplication::activeWindow());
    dialog.setObjectName("PassphraseDialog");
    dialog.setWindowTitle(QStringLiteral("Senha da chave privada"));
    dialog.setLabelText(attempt > 1 ? QStringLiteral("Senha incorreta. Digite novamente a senha da chave privada:")
                                    : QStringLiteral("Digite a senha da chave privada:"));
    dialog.setTextEchoMode(QLineEdit::Password);
    dialog.setInputMode(QInputDialog::TextInput);
    if (dialog.exec() != QDialog::Accepted) return FALSE;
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
