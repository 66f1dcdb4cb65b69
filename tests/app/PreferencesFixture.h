// A settings store of its own for every test, in a fresh file, put in place of the shared store.
#pragma once

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NSelector.h"
#include "CvShared/platform/NAppSettings.h"
#include "CvShared/platform/posix/NAppSettingsLocalXDG.h"
#include "CvShared/text/NPropertyList.h"
#include "CvShared/text/NString.h"
#include "CvShared/threads/NNotificationCenter.h"
#include "app/preferences/ZVAppSettingsController.h"

// Puts an empty settings store in place of the shared one before a test and takes it out
// afterwards, so tests do not see each other's settings. It also counts settings notifications in
// m_changes, which tests compare before and after a step. A derived fixture must run this SetUp
// before code that reads settings and this TearDown after it.
class PreferencesFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto info = ::testing::UnitTest::GetInstance()->current_test_info();
        auto folder = std::filesystem::temp_directory_path() / ("zv-prefs-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        // Process id, suite and test name together make the path, so test programs that run side
        // by side do not share a file.
        m_path = (folder / (std::string(info->test_suite_name()) + "-" + info->name() + ".plist")).string();
        // A run that broke off may have left a file of this name, and its values would otherwise
        // be loaded.
        std::filesystem::remove(m_path);
        m_store = nMake<NAppSettingsLocalXDG>(m_path);
        NClassFactory::shared()->setSingleton(kNClassFactoryById, NAppSettings::kClassName, m_store);
        NNotificationCenter::defaultCenter()->addObserver(
            NSelectorMake(this, &PreferencesFixture::countChange), kZVAppSettingsChangedNotification, nullptr);
    }

    void TearDown() override
    {
        // The observer is this object, so it must be gone from the shared center before the
        // fixture is destroyed.
        NNotificationCenter::defaultCenter()->removeObserver(this, nullptr, nullptr);
        NClassFactory::shared()->setSingleton(kNClassFactoryById, NAppSettings::kClassName, nullptr);
        std::filesystem::remove(m_path);
    }

    // What the file holds, read back through the property-list reader.
    NSmartPtr<NDictionary> stored() const
    {
        // Reads the file and not m_store, so a test can tell a value that was written out from one
        // held only in memory.
        return NPropertyList::readFromFile(NString::stringWithStdString(m_path)).as<NDictionary>();
    }

    void countChange(NNotification*) { ++m_changes; }

    std::string m_path;
    NSmartPtr<NAppSettingsLocalXDG> m_store;
    int m_changes = 0;
};
