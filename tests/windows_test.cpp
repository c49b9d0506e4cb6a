// What only a Windows process shows of Quorvel.dll: its version resource, read back through the
// system's version API as Explorer reads it.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "plugin_harness.h"  // the DLL under test: the built one, or QUORVEL_PLUGIN's

namespace {

// One string of the DLL's version resource, in the English (US), Unicode block.
std::string VersionString(const std::vector<char> &resource, const char *name) {
    const std::string path = std::string("\\StringFileInfo\\040904B0\\") + name;
    void *value = nullptr;
    UINT size = 0;
    if (!VerQueryValueA(resource.data(), path.c_str(), &value, &size) || size == 0) return "";
    return std::string(static_cast<const char *>(value));
}

TEST(WindowsDll, CarriesItsVersionResource) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(QUORVEL_PLUGIN_PATH, &ignored);
    ASSERT_GT(size, 0u) << "no version resource in " << QUORVEL_PLUGIN_PATH;
    std::vector<char> resource(size);
    ASSERT_TRUE(GetFileVersionInfoA(QUORVEL_PLUGIN_PATH, 0, size, resource.data()));

    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT fixedSize = 0;
    ASSERT_TRUE(
        VerQueryValueA(resource.data(), "\\", reinterpret_cast<void **>(&fixed), &fixedSize));
    ASSERT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
    const std::string fileVersion = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                                    std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                                    std::to_string(HIWORD(fixed->dwFileVersionLS));
    EXPECT_EQ(fileVersion, QUORVEL_PROJECT_VERSION);
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);

    EXPECT_EQ(VersionString(resource, "FileVersion"), QUORVEL_PROJECT_VERSION);
    EXPECT_EQ(VersionString(resource, "ProductVersion"), QUORVEL_PROJECT_VERSION);
    EXPECT_EQ(VersionString(resource, "OriginalFilename"), "Quorvel.dll");
    EXPECT_EQ(VersionString(resource, "ProductName"), "Quorvel");
    const std::string description = VersionString(resource, "FileDescription");
    EXPECT_NE(description.find("Modbus TCP"), std::string::npos);
    EXPECT_NE(description.find("for hosts built by MinGW"), std::string::npos)
        << "the description names the hosts the DLL is for: " << description;
}

}  // namespace
