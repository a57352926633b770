/*
 * Checks the two-way mapping between file paths and kova URLs, then the request routing and
 * content types that go with it. Encoding writes unpadded base64 in the URL alphabet; decoding is
 * more lenient and also takes padding, the standard alphabet and an unknown host. Text that cannot
 * be decoded gives no path, which is distinct from the empty path.
 */
#include "server/PathCodec.h"
#include "base/MediaTypes.h"

#include <gtest/gtest.h>

namespace kova {
namespace {

// Two bytes give three characters, so "/a" becomes "L2E" with no "=" after it; the three bytes of
// "/ab" fill four. The second and third rows reach the "-" and "_" of the URL alphabet.
TEST(PathCodec, ExamplesEncodeAndDecode) {
    struct Row {
        const char* path;
        const char* url;
    } rows[] = {
        {"/a", "kova://m/L2E"},
        {"/v/>?~.mp4", "kova://m/L3YvPj9-Lm1wNA"},
        {"/Music/a?b>c.mp3", "kova://m/L011c2ljL2E_Yj5jLm1wMw"},
        {"/ab", "kova://m/L2Fi"},
        {"", "kova://m/"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(mediaURLForPath(row.path), row.url);
        EXPECT_EQ(pathFromKova(row.url), row.path);
        // The writer gets only a pointer, so the size must be exact: one too large leaves a "?" at
        // the end and fails the comparison.
        std::string written(mediaURLSize(row.path), '?');
        writeMediaURL(row.path, written.data());
        EXPECT_EQ(written, row.url);
    }
}

// Five characters fail because the fifth carries six bits, too few for a byte.
TEST(PathCodec, DecodingTable) {
    struct Row {
        const char* url;
        std::optional<std::string> path;
    } rows[] = {
        {"kova://m/L2E=", "/a"},
        {"kova://m//L2E", "/a"},
        {"kova://m/L2E?x=1", "/a"},
        {"kova://m/L2E#frag", "/a"},
        {"kova://m/", ""},
        {"kova://x/L2E", "/a"},
        {"kova:/L2E", "/a"},
        {"kova://t/L3YvPj9+Lm1wNA==", "/v/>?~.mp4"}, // standard alphabet
        {"kova://m/L2E%3D", "/a"},                   // percent-decoded first
        {"kova://m/L2%20E", std::nullopt},
        {"kova://m/L2!E", std::nullopt},
        {"kova://m/L2.E", std::nullopt},
        {"kova://m/L2E=A", std::nullopt}, // "=" before the end
        {"kova://m/L2EAB", std::nullopt}, // five characters
        {"kova://m/_w", std::nullopt},    // the byte FF is not UTF-8
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(pathFromKova(row.url), row.path);
    }
}

TEST(PathCodec, NonAsciiPathsRoundTrip) {
    for (const char* path : {"/Music/Ünïcode ñ.mp3", "/موسيقى/أغنية.mp3", "/a\xe2\x80\xa8z.mp3"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(pathFromKova(mediaURLForPath(path)), path);
        EXPECT_EQ(pathFromKova(thumbURLForPath(path)), path);
    }
}

// The host match is exact and case-sensitive, and a URL without a host is no thumbnail request.
TEST(PathCodec, Routing) {
    EXPECT_TRUE(isThumbnailRequest("kova://t/L2E"));
    EXPECT_FALSE(isThumbnailRequest("kova://T/L2E"));
    EXPECT_FALSE(isThumbnailRequest("kova://m/L2E"));
    EXPECT_FALSE(isThumbnailRequest("kova://x/L2E"));
    EXPECT_FALSE(isThumbnailRequest("kova:/L2E"));
}

// Only the last extension of the last path component counts, in either case; a dot in a folder
// name does not.
TEST(PathCodec, ContentTypes) {
    struct Row {
        const char* path;
        const char* type;
    } rows[] = {
        {"/x/Song.MP3", "audio/mpeg"},
        {"/x/a.m4a", "audio/mp4"},
        {"/x/a.m4b", "audio/mp4"},
        {"/x/a.aac", "audio/mp4"},
        {"/x/a.wav", "audio/wav"},
        {"/x/a.ogg", "audio/ogg"},
        {"/x/a.oga", "audio/ogg"},
        {"/x/a.opus", "audio/ogg"},
        {"/x/a.flac", "audio/flac"},
        {"/x/a.mp4", "video/mp4"},
        {"/x/a.m4v", "video/mp4"},
        {"/x/a.mov", "video/quicktime"},
        {"/x/a.webm", "video/webm"},
        {"/x/clip.Mkv", "video/x-matroska"},
        // The Kelvin sign lower-cases to "k": the library lists this as a video.
        {"/x/clip.M\u212aV", "video/x-matroska"},
        {"/x/a.avi", "video/x-msvideo"},
        {"/x/show.tar.ts", "video/mp2t"},
        {"/x/a.3gp", "video/3gpp"},
        {"/x/notes.txt", "application/octet-stream"},
        {"/x/README", "application/octet-stream"},
        {"/x/cover.jpeg", "application/octet-stream"},
        {"/x.mp3/README", "application/octet-stream"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(mimeForPath(row.path), row.type);
    }
}

} // namespace
} // namespace kova
