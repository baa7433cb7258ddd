#pragma once
// What every sink of `korvane-cli monitor --sink URL` offers, and the one
// place that picks the sink by the URL's scheme, so the command knows none
// of them by name.
#include "EntryTaker.h"

#include <memory>
#include <optional>
#include <string>

namespace sinks {

class ISink : public intake::IEntryStore {
public:
    // Whose entries these are (the PLC and queue); before the first Store.
    virtual void SetOrigin(intake::EntryOrigin origin) = 0;
    // Connects unless connected; false, with `error`, when the server cannot
    // be had. Store connects by itself too: this only says so early.
    virtual bool Connect(std::string* error) = 0;
    // The server as messages name it: never with a password.
    virtual const std::string& Name() const = 0;
};

// A sink for `url` (postgresql://, postgres://, mqtt:// or mqtts://), checked
// without connecting. Null, with `error`, for a URL of no known scheme, one
// the sink refuses (one holding a password above all), or a password file
// that cannot be used. `error` never repeats the URL, which may hold a secret.
std::unique_ptr<ISink> CreateSink(const std::string& url, const std::optional<std::string>& passwordFile,
                                  std::string* error);

// The first line of a password file, without its line end. The file must not
// be readable by other users.
std::optional<std::string> ReadPasswordFile(const std::string& path, std::string* error);

// Bytes that are UTF-8 text without NUL: what a database's text and every
// JSON reader take as text.
bool IsUtf8Text(const std::string& bytes);

} // namespace sinks
