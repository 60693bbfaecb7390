// Message boxes are shown only on the thread of an existing QApplication.
#include <gtest/gtest.h>

#include <thread>

#include "platform/msgbox.h"

TEST(MessageBox, WithoutApplicationNothingIsShownAndNoButtonIsReported) {
    SetLastError(0);
    EXPECT_EQ(MessageBoxA(nullptr, "texto", "Error", MB_YESNO | MB_ICONQUESTION), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_SUPPORTED);
}
