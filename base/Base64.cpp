/*
 * Converts bytes to padded Base64 text and back, three bytes to four characters. Both directions
 * rest on one alphabet, from which the decoding table is built at compile time.
 */
#include "base/Base64.h"

#include <array>
#include <cstdint>

namespace kova {
namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps a character's byte value to its 6-bit value; -1 marks those outside the alphabet, "=" among
// them.
constexpr std::array<std::int8_t, 256> decodeTable() {
    std::array<std::int8_t, 256> table{};
    table.fill(-1);
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}

constexpr auto table = decodeTable();

} // namespace

std::string base64Encode(std::string_view bytes) {
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // "Man" is 0x4D616E, which splits into 19, 22, 5 and 46, giving "TWFu".
        const std::uint32_t v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
        out.push_back(alphabet[v >> 18]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.push_back(alphabet[(v >> 6) & 63]);
        out.push_back(alphabet[v & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    // One byte fills two characters, with zero bits at the end: "M" gives 19 and 16, so "TQ==".
    if (rest == 1) {
        const std::uint32_t v = p[i] << 16;
        out.push_back(alphabet[v >> 18]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out += "==";
    } else if (rest == 2) {
        const std::uint32_t v = (p[i] << 16) | (p[i + 1] << 8);
        out.push_back(alphabet[v >> 18]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.push_back(alphabet[(v >> 6) & 63]);
        out.push_back('=');
    }
    return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0)
        return std::nullopt;
    // At most two "=" at the end are left out of the loop; a third one reaches the table and
    // fails.
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=')
        padding = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    const std::size_t dataChars = text.size() - padding;
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < dataChars; ++i) {
        const std::int8_t v = table[static_cast<unsigned char>(text[i])];
        if (v < 0)
            return std::nullopt; // outside the alphabet, or "=" before the end
        // Old bits shifted out at the top were already written, as fewer than 8 are pending
        // between rounds.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        // For "TWFu" the count goes 6, 12, 10, 8, so a byte comes out after the second, third and
        // fourth characters.
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    // A lone character in the last group cannot carry a byte.
    if (dataChars % 4 == 1)
        return std::nullopt;
    return out;
}

} // namespace kova
