/*
 * Checks the table that finds a library folder's stored rows by path hash, together with the meta
 * items it makes before they are sent. prepare() changes the index it is given: rows outside the
 * folder are gone from it afterwards. The rows found point into that index, so it has to outlive
 * their use. The table and the items made ahead are dropped separately.
 */
#include "index/LoadedRows.h"
#include "index/MetaEvents.h"

#include <gtest/gtest.h>

namespace kova {
namespace {

using platform::FileRow;
using platform::FolderArt;
using platform::MediaTags;
using platform::StoredIndex;

const std::string ownArt = "e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0";
const std::string folderArt = "f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0";

MediaTags tags(std::string title, std::string art = {}) {
    MediaTags t;
    t.title = std::move(title);
    t.artist = "Nina";
    t.track = 3;
    t.durationMs = 215000;
    t.art = std::move(art);
    return t;
}

StoredIndex stored() {
    StoredIndex index;
    index.files["/lib/a/1.mp3"] = FileRow{{100, 7}, tags("One", ownArt)};
    // This title needs escaping and has a non-ASCII letter, so an item made ahead and one written
    // later are compared where they could easily differ.
    index.files["/lib/a/2.mp3"] = FileRow{{200, 8}, tags("Quote \" slash \\ line\n and é")};
    index.files["/lib/b/3.flac"] = FileRow{{300, 9}, tags("Three")};
    index.files["/lib/b/long.ogg"] = FileRow{{400, 10}, tags("Long", std::string(300, 'a'))};
    index.files["/library/4.mp3"] = FileRow{{500, 11}, tags("Elsewhere")};
    index.folders.push_back(FolderArt{"/lib/a", "sig", folderArt});
    return index;
}

TEST(LoadedRows, FindsTheRowsBelowTheFolderByPathWithTheirStamps) {
    StoredIndex index = stored();
    LoadedRows rows;
    rows.prepare("/lib", index);
    ASSERT_TRUE(rows.ready());
    // A folder whose name only begins like the library's is not in it.
    EXPECT_FALSE(index.files.contains("/library/4.mp3"));
    EXPECT_EQ(rows.find(pathHash("/library/4.mp3")), nullptr);
    EXPECT_EQ(rows.find(pathHash("/lib/a/9.mp3")), nullptr);
    for (const auto& [path, row] : index.files) {
        const LoadedRows::Row* found = rows.find(pathHash(path));
        ASSERT_NE(found, nullptr) << path;
        // Compares addresses: the row found is the element in the index itself, not a copy of it.
        EXPECT_EQ(found->row, &row) << path;
        EXPECT_EQ(found->stamp, row.stamp) << path;
    }
    rows.dropTable();
    EXPECT_EQ(rows.find(pathHash("/lib/a/1.mp3")), nullptr);
}

TEST(LoadedRows, ItemsMadeAheadAreTheItemsWrittenWhenSent) {
    StoredIndex index = stored();
    LoadedRows rows;
    rows.prepare("/lib", index);
    // The picture a file shows: its own, else its folder's.
    const std::pair<std::string, std::string> cases[] = {
        {"/lib/a/1.mp3", ownArt},
        {"/lib/a/2.mp3", folderArt},
        {"/lib/b/3.flac", ""},
    };
    for (const auto& [path, picture] : cases) {
        const LoadedRows::Row* row = rows.find(pathHash(path));
        ASSERT_NE(row, nullptr) << path;
        std::string_view madePicture, members;
        // The row keeps the place and size of its item, and item() turns them into views of the
        // picture and the members. The id is not among the members; appendMetaItem() puts it in
        // when sending.
        ASSERT_TRUE(rows.item(row->itemAt, row->itemSize, madePicture, members)) << path;
        EXPECT_EQ(madePicture, picture) << path;
        std::string made, written;
        appendMetaItem(made, "m1", members, madePicture);
        appendMetaItem(written, "m1", row->row->tags, picture);
        EXPECT_EQ(made, written) << path;
    }
    // A picture no cover can be named after is left to be written when sent.
    const LoadedRows::Row* odd = rows.find(pathHash("/lib/b/long.ogg"));
    ASSERT_NE(odd, nullptr);
    std::string_view picture, members;
    EXPECT_FALSE(rows.item(odd->itemAt, odd->itemSize, picture, members));

    const LoadedRows::Row* one = rows.find(pathHash("/lib/a/1.mp3"));
    // `one` was looked up before the items go and its row stays usable. The place and size it
    // still holds must now be refused.
    rows.dropItems();
    EXPECT_FALSE(rows.item(one->itemAt, one->itemSize, picture, members));
}

} // namespace
} // namespace kova
