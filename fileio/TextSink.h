#pragma once
// Where a text file's bytes go: appended in pieces, then committed. A sink
// that failed stays failed; Error() says which file and why.
#include <string>
#include <string_view>

namespace fileio {

class TextSink {
public:
    virtual ~TextSink() = default;
    // False once anything failed; later appends are ignored.
    virtual bool Append(std::string_view bytes) = 0;
    // Makes everything appended so far the file's content; false on failure.
    virtual bool Commit() = 0;
    // Empty while all went well.
    virtual const std::string& Error() const = 0;
};

} // namespace fileio
