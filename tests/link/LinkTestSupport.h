#pragma once
// Stand-ins for the platform services the link uses: a string table, a
// presenter that records boxes, a wait cursor that counts, and the fake driver.
#include "FakeTarvo.h"
#include "PlcLink.h"

#include "MachineSettings.h"
#include "Presenter.h"
#include "Profile.h"
#include "Strings.h"
#include "TempDir.h"
#include "WaitCursor.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

namespace linktest {

// String n reads "S<n>", so a test can tell which string was used.
class NumberedStrings final : public fw::IStringSource {
public:
    std::optional<std::string> Find(unsigned id) const override { return "S" + std::to_string(id); }
};

struct Box {
    std::string text;
    std::string caption;
    unsigned flags;
};

class RecordingPresenter final : public fw::IPresenter {
public:
    int MessageBox(const std::string& text, const std::string& caption, unsigned flags) override {
        std::lock_guard lock(mutex);
        boxes.push_back({text, caption, flags});
        return fw::IDOK;
    }
    std::optional<std::string> SaveFile(const fw::SaveFileRequest&) override { return std::nullopt; }

    std::mutex mutex;
    std::vector<Box> boxes;
};

class CountingCursor final : public fw::IWaitCursorBackend {
public:
    void Begin() override { ++begun; }
    void End() override { ++ended; }
    int begun = 0;
    int ended = 0;
};

// Installs the stand-ins for one test and removes them after it. `Batches`:
// whether the driver has the batch calls.
template <bool Batches> class LinkFixtureOf : public ::testing::Test {
protected:
    void SetUp() override {
        fw::SetStringSources(std::make_shared<NumberedStrings>(), nullptr);
        fw::SetAppName("KorvaneTest");
        m_previousPresenter = fw::SetPresenter(&presenter);
        m_previousCursor = fw::SetWaitCursorBackend(&cursor);
    }
    void TearDown() override {
        fw::SetPresenter(m_previousPresenter);
        fw::SetWaitCursorBackend(m_previousCursor);
        fw::SetStringSources(nullptr, nullptr);
    }

    FakeTarvo driver{Batches};
    RecordingPresenter presenter;
    CountingCursor cursor;
    PlcLink link;

private:
    fw::IPresenter* m_previousPresenter = nullptr;
    fw::IWaitCursorBackend* m_previousCursor = nullptr;
};

// Most link tests script single requests: a driver without batch calls.
using LinkFixture = LinkFixtureOf<false>;
using BatchLinkFixture = LinkFixtureOf<true>;

// An Ethernet link to 192.168.0.10 port 50123, with a profile of its own.
class EthernetLinkFixture : public LinkFixture {
protected:
    void SetUp() override {
        LinkFixture::SetUp();
        fw::SetProfileLocation("KorvaneLinkTest", profileDir.path().string());
        link.m_nCommType = 1;
        link.m_dwIPAddress = 0xC0A8000A;
        link.m_nPort = 50123;
    }
    void TearDown() override {
        fw::SetProfileLocation("Korvane");
        LinkFixture::TearDown();
    }

    testsupport::TempDir profileDir;
};

// A status reply: the unused first word, then the two words as given (little-endian).
inline std::string StatusReply(unsigned queueInfo, unsigned waiting) {
    const char bytes[6] = {0,
                           0,
                           static_cast<char>(queueInfo & 0xFF),
                           static_cast<char>(queueInfo >> 8),
                           static_cast<char>(waiting & 0xFF),
                           static_cast<char>(waiting >> 8)};
    return std::string(bytes, sizeof bytes);
}

} // namespace linktest
