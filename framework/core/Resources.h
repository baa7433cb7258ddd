#pragma once
// Language modules and the executable's own resources.
//
// A language module is a Qt binary resource file (<name>.rcc beside the
// executable) holding strings.txt, dialogs/<id>.ui and icons/<id>.png. It is
// data only, and outside input: every string is checked against the format its
// role expects, and one that does not match is replaced by the built-in
// English text of the same ID. Strings, templates and icons are looked up in
// the module first and in the executable's own resources (root ":/exe") second.
#include "Strings.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

// The conversions each string ID must carry ("s", "sdd", ...), as FormatKinds
// reports them. IDs that are not listed must carry none ("%%" is allowed).
using FormatRoles = std::map<unsigned, std::string>;

// Parses a string table: one "<id>\t<text>" per line, "\n", "\t" and "\\"
// escaped in the text, '#' lines and blank lines ignored. Malformed lines are
// skipped; the first text of an ID wins.
std::map<unsigned, std::string> ParseStringTable(std::string_view text);

// A set of resources under one resource root (":/exe", or the root a module
// was registered under).
class ResourceModule : public IStringSource {
public:
    // Registers the .rcc file at `rccPath` under a root of its own. Nothing on
    // failure, with the reason in `error`.
    static std::shared_ptr<ResourceModule> Load(const std::string& rccPath, const FormatRoles& roles,
                                                const std::map<unsigned, std::string>& fallback,
                                                std::string* error = nullptr);
    // Resources already present under `root` (the executable's, ":/exe").
    static std::shared_ptr<ResourceModule> FromRoot(const std::string& root, const FormatRoles& roles,
                                                    const std::map<unsigned, std::string>& fallback);
    ~ResourceModule() override;
    ResourceModule(const ResourceModule&) = delete;
    ResourceModule& operator=(const ResourceModule&) = delete;

    std::optional<std::string> Find(unsigned id) const override;
    // ":/<root>/<relative>" when that resource exists here, else empty.
    std::string ResourcePath(const std::string& relative) const;
    // The .rcc file it was loaded from; empty for the executable's resources.
    const std::string& FilePath() const { return m_rccPath; }
    // IDs whose text failed its format check and was replaced (or dropped).
    const std::vector<unsigned>& Replaced() const { return m_replaced; }

private:
    ResourceModule() = default;
    void LoadStrings(const FormatRoles& roles, const std::map<unsigned, std::string>& fallback);

    std::string m_root;    // e.g. "/exe"
    std::string m_rccPath; // set when registered by us
    std::map<unsigned, std::string> m_strings;
    std::vector<unsigned> m_replaced;
};

using HMODULE = std::shared_ptr<ResourceModule>;

// The built-in English texts (":/exe/fallback/strings.txt"); empty without them.
std::map<unsigned, std::string> BuiltInStrings();

// Loads "<name>.rcc" from the executable's folder, or else from the installed
// data folder (<exe dir>/../share/korvane), never the working directory. Null
// when it is missing or not a resource file, with the files and the reason in
// `error`.
HMODULE LoadLanguageModule(const std::string& name, const FormatRoles& roles, std::string* error = nullptr);

// Makes `module` the first place to look for strings, templates and icons, and
// the executable's resources (":/exe", checked against the same roles) the
// second. Null removes the module.
void AfxSetResourceHandle(HMODULE module, const FormatRoles& roles = {});

// Qt's own texts (the buttons of message boxes, the file dialogs) in the
// language of `locale` ("ko"), from the system's Qt translations; an empty
// locale goes back to Qt's English. False when no translation was found.
bool UseQtTranslations(const std::string& locale);
HMODULE AfxGetResourceHandle();

// Resource path of a file such as "dialogs/102.ui": the module first, the
// executable second; empty when neither has it.
std::string FindResource(const std::string& relative);

} // namespace fw
