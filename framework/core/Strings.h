#pragma once
// String resources by number: the loaded language module first, the
// executable's own table second. Widget-free so that link/ and sheet/ can use it.
#include <memory>
#include <optional>
#include <string>

namespace fw {

class IStringSource {
public:
    virtual ~IStringSource() = default;
    // The text of string `id`, or nothing when this source has no such string.
    virtual std::optional<std::string> Find(unsigned id) const = 0;
};

// Installs the sources consulted by LoadString (either may be null). Tests
// install a table of their own; start-up installs the language module and the
// executable's resources.
void SetStringSources(std::shared_ptr<const IStringSource> module,
                      std::shared_ptr<const IStringSource> executable);

// The text of string `id`; empty when neither source has it.
std::string LoadString(unsigned id);

} // namespace fw
