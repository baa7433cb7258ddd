// Where the Win32 backend keeps the profile, and the machine-wide write check,
// in the registry of the test's own Wine prefix. HKEY_CURRENT_USER is
// redirected to a key of the test, so the prefix's own profile stays untouched.
#include "MachineSettings.h"
#include "Profile.h"
#include "Win32.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// One key per test process: ctest runs them side by side in one Wine prefix.
std::wstring ScratchKey() {
    return L"Software\\KorvaneTests\\" + std::to_wstring(::GetCurrentProcessId());
}

class Win32Settings : public ::testing::Test {
protected:
    void SetUp() override {
        ::RegDeleteTreeW(HKEY_CURRENT_USER, ScratchKey().c_str());
        ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, ScratchKey().c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                    nullptr, &m_scratch, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(::RegOverridePredefKey(HKEY_CURRENT_USER, m_scratch), ERROR_SUCCESS);
    }
    void TearDown() override {
        ::RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        ::RegCloseKey(m_scratch);
        ::RegDeleteTreeW(HKEY_CURRENT_USER, ScratchKey().c_str());
        ::RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\KorvaneTests"); // the last one out
        fw::SetProfileLocation("Korvane");
    }
    // A string value below the redirected HKEY_CURRENT_USER, empty when missing.
    std::wstring Stored(const wchar_t* key, const wchar_t* name) {
        wchar_t value[256] = {};
        DWORD size = sizeof value;
        if (::RegGetValueW(m_scratch, key, name, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
            return {};
        return value;
    }
    HKEY m_scratch = nullptr;
};

TEST_F(Win32Settings, TheProfileLivesInTheUsersSoftwareKey) {
    EXPECT_EQ(fw::GetProfileString("Config", "IP", "127.0.0.1"), "127.0.0.1"); // nothing stored yet
    EXPECT_EQ(fw::GetProfileInt("Config", "Port", 502), 502);
    ASSERT_TRUE(fw::WriteProfileString("Config", "IP", "192.168.0.10"));
    ASSERT_TRUE(fw::WriteProfileInt("Config", "Port", 20000));
    EXPECT_EQ(Stored(L"Software\\Korvane\\Korvane\\Config", L"IP"), L"192.168.0.10");
    EXPECT_EQ(Stored(L"Software\\Korvane\\Korvane\\Config", L"Port"), L"20000");
    EXPECT_EQ(fw::GetProfileString("Config", "IP", ""), "192.168.0.10");
    EXPECT_EQ(fw::GetProfileInt("Config", "Port", 0), 20000);

    // UTF-8 in and out, UTF-16 in the registry.
    ASSERT_TRUE(fw::WriteProfileString("Config", "Name", "Halle \xc3\xa4"));
    EXPECT_EQ(Stored(L"Software\\Korvane\\Korvane\\Config", L"Name"), L"Halle \u00e4");
    EXPECT_EQ(fw::GetProfileString("Config", "Name", ""), "Halle \xc3\xa4");

    // Numbers as another program may have left them.
    HKEY config = nullptr;
    ASSERT_EQ(::RegOpenKeyExW(m_scratch, L"Software\\Korvane\\Korvane\\Config", 0, KEY_SET_VALUE, &config),
              ERROR_SUCCESS);
    const DWORD dword = 4711;
    ::RegSetValueExW(config, L"Dword", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dword), sizeof dword);
    const struct {
        const wchar_t* text;
        int expected;
    } numbers[] = {{L" 17 ", 17}, {L"-3", -3}, {L"+8", 8}, {L"12x", 99}, {L"", 99}, {L"99999999999", 99}};
    for (const auto& number : numbers) {
        ::RegSetValueExW(config, L"Number", 0, REG_SZ, reinterpret_cast<const BYTE*>(number.text),
                         static_cast<DWORD>((wcslen(number.text) + 1) * sizeof(wchar_t)));
        EXPECT_EQ(fw::GetProfileInt("Config", "Number", 99), number.expected)
            << fw::win32::Narrow(number.text);
    }
    ::RegCloseKey(config);
    EXPECT_EQ(fw::GetProfileInt("Config", "Dword", 0), 4711);

    // The simulator demo's profile is its own.
    fw::SetProfileLocation("Korvane Simulator");
    EXPECT_EQ(fw::GetProfileString("Config", "IP", "none"), "none");
    ASSERT_TRUE(fw::WriteProfileString("Config", "IP", "127.0.0.1"));
    EXPECT_EQ(Stored(L"Software\\Korvane\\Korvane Simulator\\Config", L"IP"), L"127.0.0.1");
}

TEST_F(Win32Settings, AProfileDirectoryHoldsAnIniFile) {
    testsupport::TempDir dir;
    fw::SetProfileLocation("Korvane", dir.path().string());
    EXPECT_EQ(fw::GetProfileString("Config", "IP", "none"), "none");
    EXPECT_EQ(fw::GetProfileString("Config", "Empty", "none"), "none");
    ASSERT_TRUE(fw::WriteProfileString("Config", "IP", "10.0.0.1"));
    ASSERT_TRUE(fw::WriteProfileString("Config", "Empty", ""));
    ASSERT_TRUE(fw::WriteProfileInt("Config", "Port", 502));
    EXPECT_EQ(fw::GetProfileString("Config", "IP", ""), "10.0.0.1");
    EXPECT_EQ(fw::GetProfileString("Config", "Empty", "none"), ""); // set, though empty
    EXPECT_EQ(fw::GetProfileInt("Config", "Port", 0), 502);
    std::ifstream file(dir.path() / "Korvane.ini");
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_NE(text.str().find("[Config]"), std::string::npos);
    EXPECT_NE(text.str().find("IP=10.0.0.1"), std::string::npos);
    EXPECT_EQ(Stored(L"Software\\Korvane\\Korvane\\Config", L"IP"), L""); // not in the registry
}

TEST_F(Win32Settings, TheMachineWideCheckOpensTheKeyForWriting) {
    EXPECT_EQ(fw::SystemScopeSettings().Location(),
              "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\");
    // Both answers: a key this user may open for writing, and one that is not
    // there. (Wine grants every access its prefix's user asks for, whatever a
    // key's access list says, so a key denied by its access list cannot be shown here.)
    HKEY writable = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(m_scratch, L"Writable", 0, nullptr, 0, KEY_READ, nullptr, &writable, nullptr),
              ERROR_SUCCESS);
    ::RegCloseKey(writable);
    EXPECT_TRUE(fw::SystemScopeSettings("HKEY_CURRENT_USER\\Writable").CanWrite());
    EXPECT_FALSE(fw::SystemScopeSettings("HKEY_CURRENT_USER\\No\\Such\\Key").CanWrite());
    EXPECT_FALSE(fw::SystemScopeSettings("/etc/xdg/Korvane").CanWrite()); // no key at all
}

} // namespace
