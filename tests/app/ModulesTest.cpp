// The language modules as built: every string present and fitting its role,
// every template with the controls the program finds by ID and the names a
// screen reader needs; and the executable's own resources.
#include "AppTestSupport.h"
#include "MainApp.h"
#include "Resources.h"
#include "StringRoles.h"

#include <QFile>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

struct Control {
    std::string className;
    int id = 0;
    bool accessibleName = false;
    bool accessibleDescription = false;
    bool hasBuddy = false;
    std::string name;
};

struct Template {
    std::map<std::string, Control> widgets; // by object name
    std::set<std::string> buddies;          // names that a label points to
};

Template ReadTemplate(const std::string& path) {
    QFile file(QString::fromStdString(path));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path;
    QXmlStreamReader xml(&file);
    Template result;
    std::vector<Control*> open;
    std::string property;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const auto tag = xml.name();
            if (tag == QLatin1String("widget")) {
                const std::string name = xml.attributes().value("name").toString().toStdString();
                Control& control = result.widgets[name];
                control.className = xml.attributes().value("class").toString().toStdString();
                control.name = name;
                open.push_back(&control);
            } else if (tag == QLatin1String("property")) {
                property = xml.attributes().value("name").toString().toStdString();
                if (!open.empty() && property == "accessibleName")
                    open.back()->accessibleName = true;
                if (!open.empty() && property == "accessibleDescription")
                    open.back()->accessibleDescription = true;
            } else if (tag == QLatin1String("number") && property == "controlId" && !open.empty()) {
                open.back()->id = xml.readElementText().toInt();
            } else if (tag == QLatin1String("cstring") && property == "buddy") {
                result.buddies.insert(xml.readElementText().toStdString());
            }
        } else if (xml.isEndElement() && xml.name() == QLatin1String("widget")) {
            open.pop_back();
        }
    }
    EXPECT_FALSE(xml.hasError()) << path << ": " << xml.errorString().toStdString();
    return result;
}

struct TemplateCase {
    unsigned id;
    std::vector<int> controls;
    std::vector<int> describedLabels; // labels whose text changes
};

const TemplateCase kTemplates[] = {
    {102, {1003, 1004, 1005, 1006, 1015, 1016, 1017, 1018, 1020, 1023}, {1023}},
    {130, {1000, 1001, 1002, 1008, 1019, 1022}, {1019}},
    {131, {1025, 1026, 1027, 1030, 1031, 1032, 1033}, {1031, 1033}},
    {100, {1, 1029}, {1029}},
};

class ModuleTest : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        apptest::EnsureApplication();
        module = fw::LoadLanguageModule(GetParam(), KorvaneFormatRoles());
        ASSERT_TRUE(module) << GetParam();
    }
    fw::HMODULE module;
};

TEST_P(ModuleTest, EveryStringIsPresentAndFitsItsRole) {
    EXPECT_TRUE(module->Replaced().empty());
    for (const auto& role : StringRoles()) {
        const auto text = module->Find(role.id);
        ASSERT_TRUE(text.has_value()) << role.id;
        EXPECT_FALSE(text->empty()) << role.id;
    }
}

TEST_P(ModuleTest, TemplatesCarryTheirControlsAndAccessibleNames) {
    static const std::set<std::string> needName = {"QLineEdit", "QComboBox", "IpAddressEdit", "ListControl"};
    for (const auto& tc : kTemplates) {
        const std::string path = module->ResourcePath("dialogs/" + std::to_string(tc.id) + ".ui");
        ASSERT_FALSE(path.empty()) << tc.id;
        const Template ui = ReadTemplate(path);
        std::map<int, const Control*> byId;
        for (const auto& [name, control] : ui.widgets) {
            if (control.id)
                byId[control.id] = &control;
            if (needName.count(control.className)) {
                EXPECT_TRUE(control.accessibleName || ui.buddies.count(name)) << tc.id << " " << name;
            }
        }
        for (int id : tc.controls)
            EXPECT_TRUE(byId.count(id)) << "template " << tc.id << " lacks control " << id;
        for (int id : tc.describedLabels) {
            ASSERT_TRUE(byId.count(id)) << id;
            EXPECT_TRUE(byId[id]->accessibleDescription) << "template " << tc.id << " control " << id;
        }
    }
}

TEST_P(ModuleTest, IconIsPresent) {
    EXPECT_FALSE(module->ResourcePath("icons/128.png").empty());
}

INSTANTIATE_TEST_SUITE_P(Languages, ModuleTest, testing::Values("korvane_en", "korvane_kr"));

TEST(ExecutableResourcesTest, CarryTheAboutTextIconAndEveryFallbackString) {
    apptest::EnsureApplication();
    const auto executable = fw::ResourceModule::FromRoot("/exe", KorvaneFormatRoles(), fw::BuiltInStrings());
    EXPECT_EQ(executable->Find(2000), "&About Korvane...");
    EXPECT_FALSE(executable->ResourcePath("icons/128.png").empty());
    const auto fallback = fw::BuiltInStrings();
    for (const auto& role : StringRoles())
        EXPECT_TRUE(fallback.count(role.id)) << role.id;
}

} // namespace
