/*
 * Checks the list of known content types against the lookup by file extension, so that the two
 * cannot drift apart for the extensions named here.
 */
#include "base/MediaTypes.h"
#include "server/PathCodec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

namespace kova {

TEST(KnownContentTypes, EachTypeOfTheTableOnce) {
    const auto types = knownContentTypes();
    const std::set<std::string_view> distinct(types.begin(), types.end());
    EXPECT_EQ(distinct.size(), types.size());
    // Fewer than the 17 extensions below, because several of them share a type.
    EXPECT_EQ(types.size(), 12u);
    for (const char* ext : {"mp3", "m4a", "m4b", "aac", "wav", "ogg", "oga", "opus", "flac", "mp4",
                            "m4v", "mov", "webm", "mkv", "avi", "ts", "3gp"}) {
        SCOPED_TRACE(ext);
        EXPECT_TRUE(distinct.contains(mimeForPath(std::string("/x/a.") + ext)));
    }
    EXPECT_FALSE(distinct.contains("application/octet-stream"));
    EXPECT_EQ(types.front(), "audio/mpeg");
}

} // namespace kova
