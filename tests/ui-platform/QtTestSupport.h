// One QApplication per test suite on Qt's headless platform, with the main run loop attached.
#pragma once

#include <QApplication>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>

#include "ui-platform/CvMainLoopQt.h"

class QtTestApplication : public ::testing::Test {
public:
    static void SetUpTestSuite()
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "zevolan-test";
        static char* argv[] = { name, nullptr };
        s_application = std::make_unique<QApplication>(argc, argv);
        ASSERT_NE(CvMainLoopQt::attach(), nullptr);
    }
    static void TearDownTestSuite() { s_application.reset(); }

private:
    static inline std::unique_ptr<QApplication> s_application;
};
