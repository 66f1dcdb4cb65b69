#include "clipboard/ZVRTFText.h"

#include <cstring>
#include <vector>

#include "CvShared/text/NASCII.h"

namespace {

// Windows-1252 in 0x80..0x9F, where it differs from Latin-1; 0 where the code page has no character.
constexpr uint16_t kCP1252High[32] = { 0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030,
    0x0160, 0x2039, 0x0152, 0, 0x017D, 0, 0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122,
    0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178 };

void appendUTF8(std::string& out, uint32_t code)
{
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

struct GroupState {
    bool skip = false;
    // Characters that follow a \uN as its fallback for readers without Unicode.
    int32_t unicodeSkip = 1;
};

class Extractor {
public:
    Extractor(const uint8_t* bytes, uint64_t length)
        : m_bytes(bytes)
        , m_length(length)
    {
        m_groups.emplace_back();
    }

    std::string run()
    {
        while (m_position < m_length) {
            uint8_t c = m_bytes[m_position++];
            if (c == '{') {
                GroupState inner = m_groups.back();
                m_groups.push_back(inner);
                continue;
            }
            if (c == '}') {
                if (m_groups.size() > 1)
                    m_groups.pop_back();
                m_pendingSkip = 0;
                continue;
            }
            if (c == '\\') {
                controlSymbol();
                continue;
            }
            if (c == '\r' || c == '\n')
                continue;
            if (consumeFallback())
                continue;
            emitByte(c);
        }
        flushHighSurrogate();
        return std::move(m_out);
    }

private:
    bool skipping() const { return m_groups.back().skip; }

    // A character that stands in for the preceding \uN is dropped.
    bool consumeFallback()
    {
        if (m_pendingSkip <= 0)
            return false;
        --m_pendingSkip;
        return true;
    }

    void emitByte(uint8_t c)
    {
        if (c >= 0x80 && c < 0xA0)
            emitCode(kCP1252High[c - 0x80] != 0 ? kCP1252High[c - 0x80] : c);
        else
            emitCode(c);
    }

    void emitCode(uint32_t code)
    {
        if (skipping())
            return;
        if (code >= 0xD800 && code < 0xDC00) {
            flushHighSurrogate();
            m_highSurrogate = code;
            return;
        }
        if (code >= 0xDC00 && code < 0xE000) {
            if (m_highSurrogate != 0) {
                appendUTF8(m_out, 0x10000 + ((m_highSurrogate - 0xD800) << 10) + (code - 0xDC00));
                m_highSurrogate = 0;
            } else {
                appendUTF8(m_out, 0xFFFD);
            }
            return;
        }
        flushHighSurrogate();
        if (code == 0)
            return;
        appendUTF8(m_out, code);
    }

    void flushHighSurrogate()
    {
        if (m_highSurrogate != 0)
            appendUTF8(m_out, 0xFFFD);
        m_highSurrogate = 0;
    }

    static bool isLetter(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    void controlSymbol()
    {
        if (m_position >= m_length)
            return;
        uint8_t c = m_bytes[m_position];
        if (!isLetter(c)) {
            ++m_position;
            symbol(c);
            return;
        }
        std::string word;
        while (m_position < m_length && isLetter(m_bytes[m_position]) && word.size() < 32)
            word += char(m_bytes[m_position++]);
        while (m_position < m_length && isLetter(m_bytes[m_position]))
            ++m_position;
        bool hasParameter = false;
        bool negative = false;
        int64_t parameter = 0;
        if (m_position < m_length && m_bytes[m_position] == '-') {
            negative = true;
            ++m_position;
        }
        int digits = 0;
        while (m_position < m_length && m_bytes[m_position] >= '0' && m_bytes[m_position] <= '9') {
            if (digits < 10)
                parameter = parameter * 10 + (m_bytes[m_position] - '0');
            ++digits;
            ++m_position;
            hasParameter = true;
        }
        if (negative)
            parameter = -parameter;
        if (m_position < m_length && m_bytes[m_position] == ' ')
            ++m_position;
        controlWord(word, hasParameter, parameter);
    }

    void symbol(uint8_t c)
    {
        switch (c) {
        case '\\':
        case '{':
        case '}':
            if (!consumeFallback())
                emitCode(c);
            return;
        case '~':
            if (!consumeFallback())
                emitCode(0xA0);
            return;
        case '_':
            if (!consumeFallback())
                emitCode(0x2011);
            return;
        case '\'': {
            int high = m_position < m_length ? NHexDigitValueOrNone(m_bytes[m_position]) : -1;
            int low = m_position + 1 < m_length ? NHexDigitValueOrNone(m_bytes[m_position + 1]) : -1;
            if (high < 0 || low < 0)
                return;
            m_position += 2;
            if (!consumeFallback())
                emitByte(uint8_t(high * 16 + low));
            return;
        }
        case '*':
            // An optional destination: readers that do not know it leave the whole group out.
            m_groups.back().skip = true;
            return;
        case '\r':
        case '\n':
            // A backslash before a line end is a paragraph break.
            if (!consumeFallback())
                emitCode('\n');
            return;
        default:
            // "\-" (optional hyphen), "\:" and the like print nothing.
            consumeFallback();
            return;
        }
    }

    void controlWord(const std::string& word, bool hasParameter, int64_t parameter)
    {
        static const char* const kSkippedDestinations[] = { "fonttbl", "colortbl", "stylesheet", "info", "pict",
            "listtable", "listoverridetable", "revtbl", "rsidtbl", "generator", "xmlnstbl", "themedata",
            "colorschememapping", "latentstyles", "datastore", "header", "footer", "headerl", "headerr", "footerl",
            "footerr", "footnote", "object", "fldinst" };
        for (const char* name : kSkippedDestinations) {
            if (word == name) {
                m_groups.back().skip = true;
                return;
            }
        }
        if (word == "uc") {
            if (hasParameter && parameter >= 0 && parameter < 100)
                m_groups.back().unicodeSkip = int32_t(parameter);
            return;
        }
        if (word == "u" && hasParameter) {
            int64_t code = parameter < 0 ? parameter + 65536 : parameter;
            if (code >= 0 && code <= 0xFFFF)
                emitCode(uint32_t(code));
            m_pendingSkip = m_groups.back().unicodeSkip;
            return;
        }
        // Every other control word counts as one fallback character.
        if (consumeFallback())
            return;
        struct Text {
            const char* word;
            uint32_t code;
        };
        static const Text kTexts[] = { { "par", '\n' }, { "line", '\n' }, { "sect", '\n' }, { "page", '\n' },
            { "row", '\n' }, { "tab", '\t' }, { "cell", '\t' }, { "emdash", 0x2014 }, { "endash", 0x2013 },
            { "emspace", 0x2003 }, { "enspace", 0x2002 }, { "bullet", 0x2022 }, { "lquote", 0x2018 },
            { "rquote", 0x2019 }, { "ldblquote", 0x201C }, { "rdblquote", 0x201D } };
        for (const Text& text : kTexts) {
            if (word == text.word) {
                emitCode(text.code);
                return;
            }
        }
    }

    const uint8_t* m_bytes;
    uint64_t m_length;
    uint64_t m_position = 0;
    std::vector<GroupState> m_groups;
    int32_t m_pendingSkip = 0;
    uint32_t m_highSurrogate = 0;
    std::string m_out;
};

} // namespace

std::string ZVRTFPlainText(const uint8_t* bytes, uint64_t length)
{
    if (bytes == nullptr)
        return {};
    return Extractor(bytes, length).run();
}
