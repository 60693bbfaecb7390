// The table of the windows module: its one export, which the library looks
// up when it opens the module.
#include "Loaddlgdavro.h"
#include "MessageDialog.h"
#include "WindowsModule.h"
#include "platform/module.h"

LUMIDOR_MODULE_VERSION(1, 0, 0, 0, 0x0416)

namespace {

using namespace marsibel::windows;

const marsibel::WindowsTable kTable = {
    sizeof(marsibel::WindowsTable),
    &MessageDialog::Show,
    &CreateVerifyProgress,
    &CloseVerifyProgress,
    [](const char* line) { VerifyProgressAddLine(line ? line : ""); },
    [](const char* line) { VerifyProgressReplaceLastLine(line ? line : ""); },
    &VerifyProgressSetMax,
    &VerifyProgressStep,
    &VerifyProgressRepaint,
    &AnimateVerifyProgress,
};

}  // namespace

extern "C" PLATFORM_EXPORT const marsibel::WindowsTable* MarsibelWindowsTable() {
    return &kTable;
}
