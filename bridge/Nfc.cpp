/*
 * Brings text to NFC in four passes: decode to code points, replace each by its decomposition,
 * sort combining marks by class, then join marks and starters into composites and encode again.
 * The passes depend on that order, since composing looks only at the class of the last character
 * it kept and so needs sorted marks. Text that is not valid UTF-8, or has nothing at or above
 * U+0300, returns early as a plain copy.
 */
#include "bridge/Nfc.h"

#include "base/Utf8.h"
#include "bridge/UnicodeTables.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace kova {
namespace {

// Hangul syllables are composed arithmetically rather than from tables.
constexpr char32_t sBase = 0xAC00, lBase = 0x1100, vBase = 0x1161, tBase = 0x11A7;
// tCount includes the case of no trailing consonant, so 27 real ones exist. Each leading consonant
// then spans 21 * 28 = 588 syllables, and 19 * 588 = 11172 syllables exist in all.
constexpr char32_t lCount = 19, vCount = 21, tCount = 28;
constexpr char32_t nCount = vCount * tCount, sCount = lCount * nCount;

// Nothing below U+0300 decomposes into something that composes differently,
// and nothing there combines with what precedes it.
constexpr char32_t firstActive = 0x300;
// The first code point with a canonical decomposition.
constexpr char32_t firstMapped = 0xC0;

std::uint8_t combiningClass(char32_t c) {
    if (c < firstActive)
        return 0;
    // The runs must be sorted and must not overlap: the search finds the first run that starts
    // after c, so the run before it is the only one that can hold c. A c in a gap between runs
    // gets class 0.
    const auto& runs = unicode::combiningClasses;
    auto it = std::upper_bound(std::begin(runs), std::end(runs), c,
                               [](char32_t v, const unicode::ClassRun& r) { return v < r.first; });
    if (it == std::begin(runs))
        return 0;
    --it;
    return c <= it->last ? it->value : 0;
}

// Appends the decomposition of c to out, or c itself when it has none. Table results are not
// decomposed again, so the pool has to hold full decompositions.
void decompose(char32_t c, std::vector<char32_t>& out) {
    if (c >= sBase && c < sBase + sCount) {
        // U+D55C gives s = 10588: 10588 / 588 = 18 for the lead U+1112, remainder 4 gives vowel 0,
        // U+1161, and 10588 % 28 = 4 gives the tail U+11AB.
        const char32_t s = c - sBase;
        out.push_back(lBase + s / nCount);
        out.push_back(vBase + (s % nCount) / tCount);
        if (s % tCount != 0)
            out.push_back(tBase + s % tCount);
        return;
    }
    if (c >= firstMapped) {
        const auto& table = unicode::decompositions;
        auto it = std::lower_bound(
            std::begin(table), std::end(table), c,
            [](const unicode::Decomposition& d, char32_t v) { return d.codePoint < v; });
        if (it != std::end(table) && it->codePoint == c) {
            const char32_t* from = unicode::decompositionPool + it->offset;
            out.insert(out.end(), from, from + it->length);
            return;
        }
    }
    out.push_back(c);
}

// The primary composite of a pair, or 0 when the pair does not compose.
char32_t compose(char32_t first, char32_t second) {
    if (first >= lBase && first < lBase + lCount && second >= vBase && second < vBase + vCount)
        return sBase + ((first - lBase) * vCount + (second - vBase)) * tCount;
    // Only a syllable without a tail can take one, hence the remainder test. tBase itself stands
    // for no tail and is excluded.
    if (first >= sBase && first < sBase + sCount && (first - sBase) % tCount == 0 &&
        second > tBase && second < tBase + tCount)
        return first + (second - tBase);
    const auto& table = unicode::compositions;
    // The table must be sorted by first, then second, to match this pair comparison.
    auto it = std::lower_bound(std::begin(table), std::end(table), std::pair{first, second},
                               [](const unicode::Composition& c, std::pair<char32_t, char32_t> v) {
                                   return std::pair{c.first, c.second} < v;
                               });
    if (it != std::end(table) && it->first == first && it->second == second)
        return it->composite;
    return 0;
}

// Decodes well-formed UTF-8 (checked by the caller).
std::vector<char32_t> decode(std::string_view s) {
    std::vector<char32_t> out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        // The lead byte alone gives the length, which holds only for validated text; the loop
        // below reads the following bytes without a bounds check. E2 82 AC has n = 3 and yields 2,
        // then 0x82, then U+20AC.
        const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t c = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
        for (int k = 1; k < n; ++k)
            c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back(c);
        i += n;
    }
    return out;
}

void encode(char32_t c, std::string& out) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

} // namespace

std::string toNfc(std::string_view utf8) {
    if (!isValidUtf8(utf8))
        return std::string(utf8);
    const std::vector<char32_t> input = decode(utf8);
    if (std::all_of(input.begin(), input.end(), [](char32_t c) { return c < firstActive; }))
        return std::string(utf8);

    std::vector<char32_t> d;
    d.reserve(input.size() + 8);
    for (char32_t c : input)
        decompose(c, d);

    // Canonical ordering: a stable sort by class of each run of non-starters.
    std::vector<std::uint8_t> classes(d.size());
    for (std::size_t i = 0; i < d.size(); ++i)
        classes[i] = combiningClass(d[i]);
    for (std::size_t i = 1; i < d.size(); ++i) {
        // Equal classes are not swapped, which keeps their order, and class 0 neither moves nor is
        // passed. For a, U+0301 (230), U+0323 (220) the last two change places, so that a composes
        // with U+0323 to U+1EA1.
        for (std::size_t j = i; j > 0 && classes[j] != 0 && classes[j - 1] > classes[j]; --j) {
            std::swap(d[j], d[j - 1]);
            std::swap(classes[j], classes[j - 1]);
        }
    }

    // Canonical composition: each character joins the last starter unless a
    // character of the same or a higher class, or a starter, stands between.
    std::size_t kept = 0;
    std::size_t starter = 0;
    bool haveStarter = false;
    int lastClass = -1; // class of the last kept character; -1: none kept yet
    for (std::size_t i = 0; i < d.size(); ++i) {
        const char32_t c = d[i];
        const int cc = classes[i];
        if (haveStarter && (lastClass < cc || lastClass == 0)) {
            if (const char32_t composite = compose(d[starter], c)) {
                d[starter] = composite;
                // lastClass stays as it was because the absorbed mark no longer stands in between.
                // So e, U+0302, U+0301 becomes U+00EA and then U+1EBF.
                continue;
            }
        }
        if (cc == 0) {
            starter = kept;
            haveStarter = true;
        }
        lastClass = cc;
        // Writing into the same vector works because kept never runs ahead of i.
        d[kept++] = c;
    }
    d.resize(kept);

    std::string out;
    out.reserve(utf8.size());
    for (char32_t c : d)
        encode(c, out);
    return out;
}

} // namespace kova
