#include "JsonReader.h"

#include "Subprocess.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <sstream>

namespace sinktest {

namespace {

// Text fields as hex, so that any bytes come back through the pipe unchanged.
constexpr const char* kReader = R"(
import base64, json, sys
with open(sys.argv[1], encoding='utf-8', newline='\n') as f:
    for line in f:
        o = json.loads(line)
        if 'entry' in o:
            key, data = 'entry', o['entry'].encode('utf-8')
        else:
            key, data = 'entry_base64', base64.b64decode(o['entry_base64'], validate=True)
        f = o['fields']
        fields = '-' if f is None else ','.join(x.encode('utf-8').hex() or '~' for x in f)
        assert type(o['queue']) is int and type(o['plc_instance']) is int and type(o['seq']) is int
        print(','.join(sorted(o)), o['plc'], o['queue'], o['plc_instance'], o['seq'], o['taken_at'], key,
              data.hex() or '~', fields, sep='\t')
)";

std::string FromHex(const std::string& hex) {
    if (hex == "~")
        return "";
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, separator);)
        parts.push_back(part);
    return parts;
}

} // namespace

std::vector<EntryMessage> ReadMessages(const std::vector<std::string>& payloads,
                                       const std::filesystem::path& scratch) {
    std::filesystem::create_directories(scratch);
    const auto input = scratch / "messages.jsonl";
    std::string lines;
    for (const std::string& payload : payloads) {
        // A message that spans lines would break the reading below: escaping
        // leaves no raw line end in one.
        EXPECT_EQ(payload.find('\n'), std::string::npos) << payload;
        lines += payload + "\n";
    }
    testsupport::WriteFile(input, lines);
    testsupport::SpawnOptions options;
    options.out = scratch / "reader.out";
    options.err = scratch / "reader.err";
    const auto result = testsupport::RunToEnd("/usr/bin/python3", {"-c", kReader, input.string()}, options);
    std::vector<EntryMessage> messages;
    if (result.code != 0) {
        ADD_FAILURE() << "python3 refused the messages:\n" << result.err;
        return messages;
    }
    for (const std::string& line : Split(result.out, '\n')) {
        const auto parts = Split(line, '\t');
        if (parts.size() != 9) {
            ADD_FAILURE() << "unreadable line from the reader: " << line;
            continue;
        }
        EntryMessage m;
        m.keys = parts[0];
        m.plc = parts[1];
        m.queue = std::stoi(parts[2]);
        m.instance = std::stoull(parts[3]);
        m.seq = static_cast<std::uint32_t>(std::stoul(parts[4]));
        m.takenAt = parts[5];
        m.base64 = parts[6] == "entry_base64";
        m.entry = FromHex(parts[7]);
        if (parts[8] != "-") {
            m.fields.emplace();
            for (const std::string& field : Split(parts[8], ','))
                m.fields->push_back(FromHex(field));
        }
        messages.push_back(std::move(m));
    }
    return messages;
}

} // namespace sinktest
