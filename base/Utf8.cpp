/*
 * Checks and repairs UTF-8 with one shared rule: utf8SequenceLength judges a single sequence, and
 * both string functions step through the bytes by its answer. They handle ASCII themselves,
 * because it returns 0 for such bytes, and call it only while p is before end, because it reads *p
 * at once.
 */
#include "base/Utf8.h"

namespace kova {

std::size_t utf8SequenceLength(const unsigned char* p, const unsigned char* end) {
    const unsigned char b = *p;
    std::size_t length;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        if (b == 0xE0)
            lo = 0xA0; // overlong
        else if (b == 0xED)
            hi = 0x9F; // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        if (b == 0xF0)
            lo = 0x90; // overlong
        else if (b == 0xF4)
            hi = 0x8F; // beyond U+10FFFF
    } else {
        return 0;
    }
    // The length test must come first, as p[1] may lie past the end. Only the second byte has a
    // narrowed range: E0 9F 80 fails because 9F is below A0.
    if (static_cast<std::size_t>(end - p) < length || p[1] < lo || p[1] > hi)
        return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
    }
    return length;
}

bool isValidUtf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        if (*p < 0x80) {
            ++p;
            continue;
        }
        const std::size_t length = utf8SequenceLength(p, end);
        if (length == 0)
            return false;
        p += length;
    }
    return true;
}

std::string repairedUtf8(std::string_view bytes) {
    if (isValidUtf8(bytes))
        return std::string(bytes);
    std::string repaired;
    repaired.reserve(bytes.size() + 8);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    bool inBadRun = false;
    while (p < end) {
        std::size_t length = *p < 0x80 ? 1 : utf8SequenceLength(p, end);
        if (length == 0) {
            // Bad bytes are passed one at a time but marked once per run: in "a", E2, 82, "b" both
            // middle bytes fail, and one mark replaces them.
            if (!inBadRun)
                repaired += "\xEF\xBF\xBD";
            inBadRun = true;
            ++p;
            continue;
        }
        inBadRun = false;
        repaired.append(reinterpret_cast<const char*>(p), length);
        p += length;
    }
    return repaired;
}

} // namespace kova
