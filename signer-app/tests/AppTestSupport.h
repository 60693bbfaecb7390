// What the signer application's tests share: the Qt application, a fixture
// with the eight forms in a temporary profile, an answerer for modal
// dialogs, and screenshots.
#pragma once

#include "testsupport.h"

#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <functional>
#include <string>
#include <memory>

#include <gtest/gtest.h>

namespace apptest {

// Answers every modal dialog that opens while it lives: a message box is
// recorded and answered with the next queued button (its default button
// when the queue is empty); any other dialog goes to `onDialog`, which
// returns true when it handled it.
class ModalAnswerer {
public:
    ModalAnswerer();
    ~ModalAnswerer();
    void Queue(QMessageBox::StandardButton b) { answers_.push_back(b); }
    const QStringList& Messages() const { return messages_; }
    void Clear() { messages_.clear(); }
    std::function<bool(QWidget*)> onDialog;
    // Sees each message box before it is answered.
    std::function<void(QMessageBox*)> onMessage;
    // Screenshot name for the next message box ("" for none).
    QString grabNext;

private:
    void Poll();
    std::unique_ptr<QTimer> timer_;
    std::deque<QMessageBox::StandardButton> answers_;
    QStringList messages_;
};

// Writes a PNG of a widget to ${LUMIDOR_BINARY_DIR}/screenshots/<name>.png.
void Screenshot(QWidget* w, const QString& name);

// Presses and releases the left button on a widget (a picture button).
void Click(QWidget* w);

// Processes events for a while.
void Pump(int ms = 20);

bool RegistryAvailable();
// Writes a text value under the application's key of the machine hive (as
// an installation does); false without the platform's registry.
bool WriteMachineText(const char* value, const QString& text);

// Puts a1 (with its key and chain) into the profile's "MY" and the test root
// into "ROOT", with the layer's certificate manager; a key password file
// protects the key.
bool ImportSigner(std::string* log, const std::string& keyPasswordFile = {});

// As ImportSigner, with a certificate of a1's holder and key issued now and
// valid for 300 days, as the signature policies accept for an A1 (the
// committed a1 is valid for 15 years). Its files are made in `folder`.
bool ImportShortLivedSigner(const std::string& folder, std::string* log);

// The eight forms in a fresh profile whose machine setting PATH (when the
// registry is there) names the build's application folder.
class AppFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    void StartForms(const QString& commandLine = {});
    std::unique_ptr<testsupport::TempProfile> profile;
    std::unique_ptr<ModalAnswerer> answers;
    bool formsStarted = false;
    QStringList startupMessages;
};

}  // namespace apptest
