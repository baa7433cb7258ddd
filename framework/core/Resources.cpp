#include "Resources.h"

#include "Format.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QResource>
#include <QTranslator>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace fw {
namespace {

// A string table is a few kilobytes; a larger one is not ours.
constexpr qint64 kMaxTableSize = 4 << 20;

std::mutex g_mutex;
HMODULE g_module;
HMODULE g_executable;
std::atomic<int> g_nextRoot{0};

std::optional<unsigned> ParseId(std::string_view digits) {
    if (digits.empty() || digits.size() > 5)
        return std::nullopt;
    unsigned id = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        id = id * 10 + static_cast<unsigned>(c - '0');
    }
    return id <= 65535 ? std::optional<unsigned>(id) : std::nullopt;
}

std::string Unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[i + 1];
        if (next == 'n')
            out += '\n';
        else if (next == 't')
            out += '\t';
        else if (next == '\\')
            out += '\\';
        else {
            out += '\\';
            continue;
        }
        ++i;
    }
    return out;
}

std::optional<std::string> ReadResource(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxTableSize)
        return std::nullopt;
    const QByteArray bytes = file.read(kMaxTableSize);
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

} // namespace

std::map<unsigned, std::string> ParseStringTable(std::string_view text) {
    std::map<unsigned, std::string> table;
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    while (!text.empty()) {
        const std::size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty() || line.front() == '#')
            continue;
        const std::size_t tab = line.find('\t');
        if (tab == std::string_view::npos)
            continue;
        const auto id = ParseId(line.substr(0, tab));
        if (id)
            table.emplace(*id, Unescape(line.substr(tab + 1)));
    }
    return table;
}

std::shared_ptr<ResourceModule> ResourceModule::Load(const std::string& rccPath, const FormatRoles& roles,
                                                     const std::map<unsigned, std::string>& fallback,
                                                     std::string* error) {
    const QString path = QString::fromStdString(rccPath);
    if (!QFileInfo(path).isFile()) {
        if (error)
            *error = "not found: " + rccPath;
        return nullptr;
    }
    // Qt's binary resource files begin with "qres"; anything else is refused
    // before Qt parses it.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.read(4) != "qres") {
        if (error)
            *error = "not a resource file: " + rccPath;
        return nullptr;
    }
    file.close();
    // A root of its own, so that two modules never shadow each other.
    const std::string root = "/korvane-module-" + std::to_string(g_nextRoot.fetch_add(1));
    if (!QResource::registerResource(path, QString::fromStdString(root))) {
        if (error)
            *error = "not a resource file: " + rccPath;
        return nullptr;
    }
    std::shared_ptr<ResourceModule> module(new ResourceModule);
    module->m_root = root;
    module->m_rccPath = rccPath;
    module->LoadStrings(roles, fallback);
    return module;
}

std::shared_ptr<ResourceModule> ResourceModule::FromRoot(const std::string& root, const FormatRoles& roles,
                                                         const std::map<unsigned, std::string>& fallback) {
    std::shared_ptr<ResourceModule> module(new ResourceModule);
    module->m_root = root;
    module->LoadStrings(roles, fallback);
    return module;
}

ResourceModule::~ResourceModule() {
    if (!m_rccPath.empty())
        QResource::unregisterResource(QString::fromStdString(m_rccPath), QString::fromStdString(m_root));
}

void ResourceModule::LoadStrings(const FormatRoles& roles, const std::map<unsigned, std::string>& fallback) {
    const auto text = ReadResource(QString::fromStdString(":" + m_root + "/strings.txt"));
    if (!text)
        return;
    for (auto& [id, value] : ParseStringTable(*text)) {
        const auto role = roles.find(id);
        const std::string_view kinds =
            role == roles.end() ? std::string_view() : std::string_view(role->second);
        if (FormatMatches(value, kinds)) {
            m_strings.emplace(id, std::move(value));
            continue;
        }
        m_replaced.push_back(id);
        const auto builtIn = fallback.find(id);
        if (builtIn != fallback.end() && FormatMatches(builtIn->second, kinds))
            m_strings.emplace(id, builtIn->second);
    }
}

std::optional<std::string> ResourceModule::Find(unsigned id) const {
    const auto it = m_strings.find(id);
    if (it == m_strings.end())
        return std::nullopt;
    return it->second;
}

std::string ResourceModule::ResourcePath(const std::string& relative) const {
    const std::string path = ":" + m_root + "/" + relative;
    return QFileInfo::exists(QString::fromStdString(path)) ? path : std::string();
}

std::map<unsigned, std::string> BuiltInStrings() {
    const auto text = ReadResource(":/exe/fallback/strings.txt");
    return text ? ParseStringTable(*text) : std::map<unsigned, std::string>();
}

HMODULE LoadLanguageModule(const std::string& name, const FormatRoles& roles, std::string* error) {
    const bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '-';
    });
    if (!plain) {
        if (error)
            *error = "not a module name: \"" + name + "\"";
        return nullptr;
    }
    // Beside the executable first (the build tree), then the installed data
    // folder, found from the executable's folder so that a staged or moved
    // installation works too. The first file that exists is the one used.
    const QString exeDir = QCoreApplication::applicationDirPath();
    QStringList folders{exeDir};
#ifdef KORVANE_MODULEDIR_FROM_BIN
    const QString installed = QDir::cleanPath(exeDir + "/" + QStringLiteral(KORVANE_MODULEDIR_FROM_BIN));
    if (installed != exeDir)
        folders << installed;
#endif
    std::string tried;
    for (const QString& folder : folders) {
        const std::string path = (folder + "/").toStdString() + name + ".rcc";
        if (QFileInfo::exists(QString::fromStdString(path)))
            return ResourceModule::Load(path, roles, BuiltInStrings(), error);
        tried += (tried.empty() ? "" : ", nor ") + path;
    }
    if (error)
        *error = "not found: " + tried;
    return nullptr;
}

void AfxSetResourceHandle(HMODULE module, const FormatRoles& roles) {
    HMODULE executable = ResourceModule::FromRoot("/exe", roles, BuiltInStrings());
    {
        std::lock_guard lock(g_mutex);
        g_module = module;
        g_executable = executable;
    }
    SetStringSources(module, executable);
}

HMODULE AfxGetResourceHandle() {
    std::lock_guard lock(g_mutex);
    return g_module;
}

std::string FindResource(const std::string& relative) {
    HMODULE module, executable;
    {
        std::lock_guard lock(g_mutex);
        module = g_module;
        executable = g_executable;
    }
    if (!executable && QFileInfo::exists(QString::fromStdString(":/exe/" + relative)))
        return ":/exe/" + relative;
    for (const auto& source : {module, executable}) {
        if (!source)
            continue;
        std::string path = source->ResourcePath(relative);
        if (!path.empty())
            return path;
    }
    return {};
}

bool UseQtTranslations(const std::string& locale) {
    // One translator at a time, made and used on the UI thread only.
    static QTranslator* installed = nullptr;
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
        installed = nullptr;
    }
    if (locale.empty())
        return true;
    auto translator = std::make_unique<QTranslator>();
    // "qt_<locale>" names every Qt module's catalogue (qtbase holds the dialogs and buttons).
    if (!translator->load(QLocale(QString::fromStdString(locale)), QStringLiteral("qt"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return false;
    installed = translator.release();
    QCoreApplication::installTranslator(installed);
    return true;
}

} // namespace fw
