/*
 * Runs media files made with ffmpeg, hand-built ID3 tags and damaged pictures through the metadata
 * reader and the cover maker, and compares tags, durations, file stamps, hashes and cover sizes
 * with tables of expected rows. A picture travels in two steps: reading a file or folder yields
 * only its hash, and a later request with that hash and its source writes the JPEG into the art
 * folder. The fixture gives each test its own scratch and art folders, while the made media comes
 * from one shared call and is only read. The last two tests need no fixture, as they check pure
 * functions on strings.
 */
#include "platform/gst/GstMediaProbe.h"
#include "platform/image/ArtFolder.h"
#include "platform/image/CoverImage.h"
#include "platform/taglib/TagLibMetadataReader.h"
#include "platform/taglib/TagReader.h"
#include "tests/integration/TaggedMedia.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kova {
namespace {

using platform::MediaTags;

struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
};

// GoogleTest finds this operator when a comparison fails and prints sizes as 512x341; without it
// the message would show the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const Size& size) {
    return out << size.width << "x" << size.height;
}

// Parses the header alone, so a picture whose pixel data is cut short still has a size. Gives
// nothing when no decoder could be made or the header is refused.
std::optional<Size> jpegSize(const std::string& jpeg) {
    std::unique_ptr<void, int (*)(tjhandle)> decoder(tjInitDecompress(), tjDestroy);
    Size size;
    int subsampling = 0, colours = 0;
    if (!decoder ||
        tjDecompressHeader3(decoder.get(), reinterpret_cast<const unsigned char*>(jpeg.data()),
                            jpeg.size(), &size.width, &size.height, &subsampling, &colours) != 0)
        return std::nullopt;
    return size;
}

// One pixel of a JPEG, decoded whole.
std::array<int, 3> pixelAt(const std::string& jpeg, int x, int y) {
    // The handle is owned here, so it is destroyed on every way out; a null handle is skipped by
    // the pointer and not passed to tjDestroy.
    std::unique_ptr<void, int (*)(tjhandle)> decoder(tjInitDecompress(), tjDestroy);
    // A picture whose header cannot be read throws here, which fails the calling test before any
    // buffer is sized.
    const auto size = jpegSize(jpeg).value();
    std::vector<unsigned char> rgb(static_cast<std::size_t>(size.width) * size.height * 3);
    tjDecompress2(decoder.get(), reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(),
                  rgb.data(), size.width, 0, size.height, TJPF_RGB, 0);
    // The pitch of 0 given to the decoder means rows without padding, so a pixel starts at (y *
    // width + x) * 3. In a picture 64 wide, pixel (32, 32) starts at byte 6240.
    const unsigned char* p = &rgb[(static_cast<std::size_t>(y) * size.width + x) * 3];
    return {p[0], p[1], p[2]};
}

// The tags expected from the Album files. Duration and art keep their defaults, because the format
// test checks those two by themselves and clears them before it compares the rest.
MediaTags fullTags(std::int32_t track = 1) {
    MediaTags tags;
    tags.title = "Première";
    tags.artist = "Artist A";
    tags.album = "Album One";
    tags.albumArtist = "Various";
    tags.genre = "Jazz";
    tags.track = track;
    tags.disc = 1;
    tags.year = 2001;
    return tags;
}

// Members are initialized in the order they are declared, and later ones use earlier ones: the
// roots and the art folder need the paths of the media and scratch folders, so those two must stay
// above them.
class MetadataReadingTest : public ::testing::Test {
  protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so a machine without a working
    // ffmpeg gives this one message and not a string of misleading ones.
    void SetUp() override { ASSERT_TRUE(media.made) << "ffmpeg could not make the media"; }

    // The made media and the scratch folder are each a library of their own.
    const LibraryRoot& rootFor(const std::string& path) const {
        // The slash keeps a sibling folder whose name merely begins with the library's name from
        // matching. Whatever is not below the media library is taken to be in the scratch folder.
        return path.starts_with(media.library + "/") ? *mediaRoot : *scratchRoot;
    }
    platform::FileReading read(const std::string& path) {
        // The flag stays false for the whole call, so a reading here is not cut short by
        // cancellation.
        const std::atomic<bool> cancelled{false};
        return taglib::readMediaFile(rootFor(path), path, art, probe, cancelled);
    }
    // Takes an earlier answer and gives the current one, so tests can feed each result into the
    // next call. Empty signature and art stand for a folder not looked at before.
    platform::FolderArt folderArt(const platform::FolderArt& known) {
        return taglib::readFolderArt(rootFor(known.folder), known, art);
    }
    // The source's path may be a media file or a folder; the same call serves a picture embedded
    // in a file and one lying beside it.
    bool cover(const platform::CoverSource& source) {
        return taglib::makeCover(rootFor(source.path), source, art);
    }
    std::string write(const std::string& name, const std::string& bytes) {
        return scratch.write(name, bytes);
    }

    const test::TaggedLibrary& media = test::taggedLibrary();
    test::TempDir scratch;
    std::shared_ptr<const LibraryRoot> mediaRoot = LibraryRoot::open(media.library);
    std::shared_ptr<const LibraryRoot> scratchRoot = LibraryRoot::open(scratch.path());
    // Lies inside the scratch folder, so covers made by one test are not there for the next, and
    // goes away with it.
    image::ArtFolder art{scratch.path() + "/art"};
    // Adapts the GStreamer probe to the form the tag reader asks for, passing on only duration and
    // title. A failed probe becomes an empty optional, not a duration of zero.
    taglib::MediaProbe probe = [](int fd, const std::atomic<bool>& cancelled) {
        const auto probed = gst::probeMedia(fd, 10, &cancelled);
        return probed ? std::optional(taglib::ProbedMedia{probed->durationMs, probed->title})
                      : std::nullopt;
    };
};

TEST_F(MetadataReadingTest, EachFormatGivesItsTagsDurationAndCover) {
    const std::string cover = image::contentHash(media.cover);
    struct Row {
        std::string file;
        MediaTags tags; // without duration and art
        // Empty also for the files in Covered: the picture lying in that folder is reported by
        // folderArt and is not mixed into a file's own tags.
        std::string art;
        // Both bounds are included, so equal bounds such as 2000 and 2000 ask for the exact
        // duration.
        std::int64_t minMs, maxMs;
    } rows[] = {
        // MP3 and AAC durations hold the encoders' padding.
        {"Album/01 v23.mp3", fullTags(), cover, 2000, 2060},
        {"Album/02 v24.mp3", fullTags(), cover, 2000, 2060},
        {"Album/03.m4a", fullTags(), cover, 2000, 2060},
        {"Album/04.flac", fullTags(), cover, 2000, 2000},
        {"Album/05.ogg", fullTags(), "", 2000, 2000},
        {"Album/06.opus", fullTags(), "", 2000, 2000},
        {"Loose/untagged.wav", {}, "", 2000, 2000},
        {"Covered/a.wav", {}, "", 2000, 2000},
        {"Covered/b.mp3", {}, "", 2000, 2060},
        // TagLib reads MP4 videos; GStreamer the others.
        {"Video/clip.mp4",
         [] {
             MediaTags t;
             t.title = "Clip";
             return t;
         }(),
         "", 960, 1100},
        {"Video/clip.mkv",
         [] {
             MediaTags t;
             t.title = "Clip";
             return t;
         }(),
         "", 960, 1100},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        const std::string path = media.library + "/" + row.file;
        const auto reading = read(path);
        EXPECT_EQ(reading.path, path);
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        ASSERT_TRUE(reading.stamp);
        EXPECT_EQ(reading.stamp->size, info.st_size);
        // The cast comes before the multiplication so that seconds times a thousand million is
        // worked out in 64 bits whatever the width of time_t.
        EXPECT_EQ(reading.stamp->mtimeNs,
                  static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 +
                      info.st_mtim.tv_nsec);
        // A copy, because duration and art are zeroed below once checked. What remains can be
        // compared whole, which also catches a tag that should have been empty, as in the untagged
        // WAV.
        MediaTags tags = reading.tags;
        EXPECT_GE(tags.durationMs, row.minMs);
        EXPECT_LE(tags.durationMs, row.maxMs);
        EXPECT_EQ(tags.art, row.art);
        tags.durationMs = 0;
        tags.art.clear();
        EXPECT_EQ(tags, row.tags);
    }
}

TEST_F(MetadataReadingTest, OnePictureIsOneCoverFileOfAtMost512) {
    const auto v23 = read(media.library + "/Album/01 v23.mp3");
    const auto flac = read(media.library + "/Album/04.flac");
    // Checked first, since two files without any picture would also pass the comparison on the
    // next line.
    ASSERT_FALSE(v23.tags.art.empty());
    EXPECT_EQ(v23.tags.art, flac.tags.art);
    EXPECT_EQ(v23.tags.art.size(), 32u);
    // Reading only names the picture; the cover is made on request.
    EXPECT_FALSE(v23.coverStored);
    // Must come before the first call of cover, which is what brings the folder into being.
    EXPECT_FALSE(std::filesystem::exists(art.folder()));
    const auto folder = folderArt(platform::FolderArt{media.library + "/Covered", "", ""});
    EXPECT_EQ(folder.art, image::contentHash(media.folderCover));
    EXPECT_NE(folder.art, v23.tags.art);
    EXPECT_TRUE(cover(platform::CoverSource{v23.tags.art, v23.path}));
    // Asks for the same hash from a second file. It succeeds although the cover is already there,
    // and the count of files below shows that no second one was made.
    EXPECT_TRUE(cover(platform::CoverSource{flac.tags.art, flac.path}));
    EXPECT_TRUE(cover(platform::CoverSource{folder.art, folder.folder}));
    // No cover was requested for this file, but it holds the same picture as the MP3. The flag
    // therefore tells whether a cover for the hash exists, not whether this file supplied it.
    EXPECT_TRUE(read(media.library + "/Album/03.m4a").coverStored);
    // A source that no longer holds the picture makes no cover.
    EXPECT_FALSE(cover(platform::CoverSource{std::string(32, 'a'), v23.path}));
    EXPECT_FALSE(cover(platform::CoverSource{std::string(32, 'a'), folder.folder}));

    // Three successful requests for two different pictures, and two failed ones, must leave
    // exactly two files. The failed ones leave no marker either, since the source was at fault and
    // not a picture.
    const auto files = std::filesystem::directory_iterator(art.folder());
    std::vector<std::string> names;
    for (const auto& file : files)
        names.push_back(file.path().filename().string());
    // A directory iterator has no fixed order, and which hash sorts first is not known in advance,
    // so both lists are sorted.
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected{v23.tags.art + ".jpg", folder.art + ".jpg"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    // 600 x 400 and 800 x 800 pictures, fitted into 512 x 512 (the second at
    // the decoder's five eighths, near enough).
    EXPECT_EQ(jpegSize(test::readFile(art.folder() + "/" + v23.tags.art + ".jpg")),
              (Size{512, 341}));
    EXPECT_EQ(jpegSize(test::readFile(art.folder() + "/" + folder.art + ".jpg")), (Size{500, 500}));
}

TEST_F(MetadataReadingTest, HostileFilesGiveWhatCanBeTrustedAndNothingElse) {
    const std::string& audio = media.toneMp3;
    const std::string smallJpeg = media.cover;
    // Starts with a complete JPEG and is padded with zeros to 50 MiB, so its first bytes look like
    // any good picture and the size is what sets it apart.
    std::string fiftyMegabytes = smallJpeg;
    fiftyMegabytes.resize(50 * 1024 * 1024, '\0');
    std::string noise(200'000, '\0');
    // A fixed formula makes the noise the same on every run. The term with i >> 5 shifts the
    // pattern every 32 bytes; without it the low byte would repeat every 256. Byte 1 is 239 and
    // byte 32 is 249.
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<char>((i * 7919 + (i >> 5) * 104729) & 0xff);
    // The first byte of an ID3 text frame names its encoding, and 0 is Latin-1. It is added as a
    // one-character string because a literal beginning with a zero byte would end there and lose
    // the text.
    const std::string title = test::id3Frame(3, "TIT2", std::string(1, '\0') + "Named");
    struct Row {
        std::string name;
        std::string bytes;
        std::string title;
        // True only if the reading names a picture and a cover can then be made from it. A picture
        // that is not named and one that is named but refused both count as false.
        bool art;
    } rows[] = {
        {"empty.mp3", "", "", false},
        {"not an image.mp3",
         test::id3Tag(3, {title, test::id3Frame(3, "APIC",
                                                test::id3Picture("image/jpeg", "not a picture"))}) +
             audio,
         "Named", false},
        {"fifty megabyte picture.mp3",
         test::id3Tag(3, {title, test::id3Frame(3, "APIC",
                                                test::id3Picture("image/jpeg", fiftyMegabytes))}) +
             audio,
         "Named", false},
        {"a picture PNG says it is.mp3",
         test::id3Tag(
             3, {title, test::id3Frame(3, "APIC", test::id3Picture("image/png", smallJpeg))}) +
             audio,
         "Named", true},
        // TagLib drops a text that is not in its declared encoding; the
        // others in the tag stay.
        {"invalid utf-8.mp3",
         test::id3Tag(4, {test::id3Frame(4, "TIT2",
                                         "\x03"
                                         "Bad \xff\xfe title\nend"),
                          test::id3Frame(4, "TALB",
                                         "\x03"
                                         "Fine album")}) +
             audio,
         "", false},
        {"lone surrogate.mp3",
         test::id3Tag(3, {test::id3Frame(3, "TIT2",
                                         std::string("\x01\xff\xfe"
                                                     "A\x00\x00\xd8"
                                                     "B\x00",
                                                     9)),
                          test::id3Frame(3, "TALB",
                                         std::string("\x00"
                                                     "Caf\xe9",
                                                     5))}) +
             audio,
         "", false},
        // A tag that claims to be far larger than the file.
        {"broken tag.mp3", std::string("ID3\x04\x00\x00\x7f\x7f\x7f\x7f", 10) + noise + audio, "",
         false},
        {"a \"quoted\"\nname.mp3", test::readFile(media.library + "/Album/02 v24.mp3"), "Première",
         true},
        {"noise.mp3", noise, "", false},
        {"noise.m4a", noise, "", false},
        {"noise.flac", noise, "", false},
        {"noise.ogg", noise, "", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = write(row.name, row.bytes);
        const auto reading = read(path);
        ASSERT_TRUE(reading.stamp);
        EXPECT_EQ(reading.stamp->size, static_cast<std::int64_t>(row.bytes.size()));
        EXPECT_EQ(reading.tags.title, row.title);
        EXPECT_EQ(!reading.tags.art.empty() && cover(platform::CoverSource{reading.tags.art, path}),
                  row.art);
    }
    // These files are still there from the loop. Their albums show that a bad title costs only its
    // own frame, and that the Latin-1 byte E9 arrives as a UTF-8 é.
    EXPECT_EQ(read(scratch.path() + "/invalid utf-8.mp3").tags.album, "Fine album");
    EXPECT_EQ(read(scratch.path() + "/lone surrogate.mp3").tags.album, "Café");
}

TEST_F(MetadataReadingTest, OnlyRegularFilesAreOpened) {
    // Opening a pipe for reading normally blocks until a writer comes, and none does here, so a
    // reader that opened it plainly would hang the test.
    const std::string pipe = scratch.path() + "/pipe.mp3";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // A link that leads out of the library (here to the made media).
    const std::string link = scratch.path() + "/link.mp3";
    // The target is a good MP3 with full tags, so a reader that followed the link would show it by
    // a title and a stamp.
    ASSERT_EQ(::symlink((media.library + "/Album/01 v23.mp3").c_str(), link.c_str()), 0);
    const std::string folder = scratch.mkdir("folder.mp3");
    for (const auto& path : {pipe, link, folder, scratch.path() + "/missing.mp3"}) {
        SCOPED_TRACE(path);
        const auto reading = read(path);
        EXPECT_FALSE(reading.stamp);
        EXPECT_EQ(reading.tags, MediaTags{});
    }
}

TEST_F(MetadataReadingTest, FolderPictureByNameAndRank) {
    // Names match whatever their case, and cover goes before folder, which goes before front. The
    // rank decides, not the order of writing: cover.PNG is written last of three and still wins.
    // Another base name, or a GIF, is passed over.
    struct Row {
        std::vector<std::string> names;
        std::string chosen; // "" for none
    } rows[] = {
        {{}, ""},
        {{"notes.jpg", "cover.gif"}, ""},
        {{"FOLDER.JPG"}, "FOLDER.JPG"},
        {{"front.png", "Folder.jpeg", "cover.PNG"}, "cover.PNG"},
        {{"front.jpg", "folder.png"}, "folder.png"},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.chosen);
        const std::string folder = scratch.mkdir("f" + std::to_string(n++));
        // Stays empty when the row expects no picture, since no file name equals the empty string,
        // and so matches the empty art of such a folder.
        std::string chosenHash;
        int variant = 0;
        for (const auto& name : row.names) {
            // Each its own picture: the same picture with a different tail.
            const std::string bytes = media.cover + std::string(1, static_cast<char>(++variant));
            std::ofstream(folder + "/" + name, std::ios::binary) << bytes;
            if (name == row.chosen)
                chosenHash = image::contentHash(bytes);
        }
        const auto found = folderArt(platform::FolderArt{folder, "", ""});
        EXPECT_EQ(found.folder, folder);
        EXPECT_EQ(found.art, chosenHash);
        // Holds for the folder without files too, so a folder that was looked at and had no
        // picture differs from one not looked at yet.
        EXPECT_FALSE(found.signature.empty());
        // Nothing changed: the same answer, the same signature.
        EXPECT_EQ(folderArt(found), found);
    }
}

// Each answer is handed to the next call, as a rescan would do, so every step must notice that the
// remembered signature no longer fits: a picture added, overwritten, then removed.
TEST_F(MetadataReadingTest, FolderPictureChangesAreSeen) {
    const std::string folder = scratch.mkdir("album");
    const auto none = folderArt(platform::FolderArt{folder, "", ""});
    EXPECT_EQ(none.art, "");
    std::ofstream(folder + "/cover.jpg", std::ios::binary) << media.cover;
    const auto added = folderArt(none);
    EXPECT_EQ(added.art, image::contentHash(media.cover));

    // Written over in place: the folder's time stays, the picture's moves.
    std::ofstream(folder + "/cover.jpg", std::ios::binary | std::ios::trunc) << media.folderCover;
    // Access and modification time, in that order. Setting them far from the present makes the
    // change certain even if both writes fell within one tick of the file system's clock.
    const struct timespec later[2] = {{2'000'000'000, 0}, {2'000'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (folder + "/cover.jpg").c_str(), later, 0), 0);
    const auto replaced = folderArt(added);
    EXPECT_EQ(replaced.art, image::contentHash(media.folderCover));

    ASSERT_EQ(::unlink((folder + "/cover.jpg").c_str()), 0);
    const auto removed = folderArt(replaced);
    EXPECT_EQ(removed.art, "");
    // A folder that is gone loses its old signature and art, so a stale picture is not carried
    // along.
    EXPECT_EQ(folderArt(platform::FolderArt{scratch.path() + "/gone", "sig", "x"}),
              (platform::FolderArt{scratch.path() + "/gone", "", ""}));
}

TEST_F(MetadataReadingTest, CoversFitAndAreNeverEnlarged) {
    const std::string work = scratch.mkdir("pictures");
    struct Row {
        std::string name;
        std::string ffmpegArguments;
        // Empty where no cover is expected. 2000 x 1000 at two eighths is 500 x 250, near enough
        // to 512 to be kept. 300 x 1200 has no such step, as three eighths gives 450 and four
        // gives 600, so it is shrunk exactly: 300 * 512 / 1200 = 128. Pictures already within 512
        // keep their size.
        std::optional<Size> size;
    } rows[] = {
        // A JPEG the decoder can bring within a tenth of 512 by eighths is
        // taken at that size; the others are shrunk to fit exactly.
        {"wide.jpg", "-f lavfi -i testsrc=size=2000x1000 -frames:v 1", Size{500, 250}},
        {"tall.jpg", "-f lavfi -i testsrc=size=300x1200 -frames:v 1", Size{128, 512}},
        {"small.jpg", "-f lavfi -i testsrc=size=300x200 -frames:v 1", Size{300, 200}},
        {"gray.jpg", "-f lavfi -i testsrc=size=640x640 -frames:v 1 -pix_fmt gray", Size{480, 480}},
        {"rgb.png", "-f lavfi -i testsrc=size=1024x768 -frames:v 1", Size{512, 384}},
        {"deep.png", "-f lavfi -i testsrc=size=700x700 -frames:v 1 -pix_fmt rgb48be",
         Size{512, 512}},
        {"palette.png", "-f lavfi -i testsrc=size=200x100 -frames:v 1 -pix_fmt pal8",
         Size{200, 100}},
        {"gray.png", "-f lavfi -i testsrc=size=100x100 -frames:v 1 -pix_fmt gray", Size{100, 100}},
        {"picture.bmp", "-f lavfi -i testsrc=size=100x100 -frames:v 1", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = work + "/" + row.name;
        ASSERT_TRUE(test::ffmpeg(row.ffmpegArguments + " " + path));
        const auto jpeg = image::coverJpeg(test::readFile(path));
        // Stops the row if only one side has a value, so the size is compared only where both a
        // cover and an expectation exist.
        ASSERT_EQ(jpeg.has_value(), row.size.has_value());
        if (jpeg) {
            EXPECT_EQ(jpegSize(*jpeg), row.size);
        }
    }
}

// The source is black with zero alpha. Dropping the alpha would leave black, so a bright pixel
// proves blending onto white; the bound of 250 and not 255 leaves room for JPEG loss.
TEST_F(MetadataReadingTest, TransparencyShowsWhite) {
    const std::string path = scratch.path() + "/clear.png";
    ASSERT_TRUE(
        test::ffmpeg("-f lavfi -i color=c=black@0.0:size=64x64,format=rgba -frames:v 1 " + path));
    const auto jpeg = image::coverJpeg(test::readFile(path));
    ASSERT_TRUE(jpeg);
    for (const int channel : pixelAt(*jpeg, 32, 32))
        EXPECT_GE(channel, 250);
}

TEST_F(MetadataReadingTest, BrokenPicturesAreNoCovers) {
    const std::string& jpeg = media.cover;
    std::string png;
    ASSERT_TRUE(
        test::ffmpeg("-f lavfi -i testsrc=size=100x100 -frames:v 1 " + scratch.path() + "/p.png"));
    png = test::readFile(scratch.path() + "/p.png");
    // A PNG header that claims 100000 x 100000 pixels.
    std::string bomb = png;
    // The width and height follow the 8-byte signature, the 4-byte chunk length and the 4 letters
    // of IHDR, hence offset 16. Each takes 4 bytes, high byte first, and the length of 8 keeps the
    // zero bytes in the string.
    bomb.replace(16, 8, std::string("\x00\x01\x86\xa0\x00\x01\x86\xa0", 8));
    struct Row {
        std::string name;
        std::string bytes;
        // Cut-off pictures still count as pictures. The closing PNG chunk takes 12 bytes, so
        // removing 20 also takes 8 from the chunk before it, and a cover is expected even so.
        bool picture;
    } rows[] = {
        {"empty", "", false},
        {"text", "hello", false},
        {"jpeg signature only", "\xff\xd8\xff", false},
        {"png signature only", std::string("\x89PNG\r\n\x1a\n", 8), false},
        {"first half of a jpeg", jpeg.substr(0, jpeg.size() / 2), true},
        {"png without its end", png.substr(0, png.size() - 20), true},
        {"png claiming a huge size", bomb, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto cover = image::coverJpeg(row.bytes);
        EXPECT_EQ(cover.has_value(), row.picture);
        if (cover) {
            EXPECT_TRUE(jpegSize(*cover));
        }
    }
}

TEST_F(MetadataReadingTest, ArtFolderMakesEachCoverOnceAndRemembersWhatIsNoPicture) {
    // The empty string is the hash for no picture at all; a cover cannot be made under it even
    // when good bytes are given.
    EXPECT_EQ(art.hashOf(""), "");
    EXPECT_FALSE(art.make("", media.cover));
    const std::string hash = art.hashOf(media.cover);
    EXPECT_EQ(hash, image::contentHash(media.cover));
    // Equal pictures give one hash; a picture one byte apart another.
    EXPECT_EQ(art.hashOf(std::string(media.cover)), hash);
    std::string other = media.cover;
    // Flipping one bit in the middle keeps the length and both ends the same, so a hash that
    // looked only at those would fail here.
    other[other.size() / 2] ^= 1;
    EXPECT_EQ(art.hashOf(other), image::contentHash(other));
    EXPECT_NE(art.hashOf(other), hash);

    // Hashing the picture above has stored nothing; only make does.
    EXPECT_FALSE(art.has(hash));
    // Threads that make the same cover at once make one file.
    std::vector<std::thread> threads;
    // Each thread writes its own element. A vector of bool packs several elements into one word,
    // so the same writes would race with each other.
    std::vector<int> made(4);
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] { made[i] = art.make(hash, media.cover); });
    for (auto& thread : threads)
        thread.join();
    // Every caller is told that the cover is there, not only the one that wrote it. The results
    // are read after the joins, when no thread can still be writing.
    EXPECT_EQ(made, (std::vector<int>{1, 1, 1, 1}));
    EXPECT_TRUE(art.has(hash));
    const std::string file = art.folder() + "/" + hash + ".jpg";
    // A 600 x 400 picture scaled by 512 / 600 is 341.3 high, which becomes 341.
    EXPECT_EQ(jpegSize(test::readFile(file)), (Size{512, 341}));

    const std::string noise = "no picture";
    const std::string refused = art.hashOf(noise);
    EXPECT_FALSE(art.make(refused, noise));
    EXPECT_TRUE(std::filesystem::exists(art.folder() + "/" + refused + ".none"));
    // Another process (or a later run) finds both on disk.
    image::ArtFolder again(art.folder());
    // This object starts with no memory of the first one's work, so its answers must come from the
    // two files in the folder.
    EXPECT_TRUE(again.has(hash));
    EXPECT_FALSE(again.has(refused));
    // The bytes given now are a good picture, yet the answer stays no: the marker stored under
    // this hash decides before the bytes matter.
    EXPECT_FALSE(again.make(refused, media.cover));
    // One cover and one marker. Any leftover from the four competing threads would raise the
    // count.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(art.folder()),
                            std::filesystem::directory_iterator()),
              2);
}

// The values `xxhsum -H2` prints.
TEST(ContentHash, IsXxh3Of128BitsInCanonicalOrder) {
    // The hashes serve as file names in the art folder, so a different result for the same bytes
    // would leave covers already on disk unfound. 128 bits give 32 hexadecimal digits.
    EXPECT_EQ(image::contentHash(""), "99aa06d3014798d86001c324468d497f");
    EXPECT_EQ(image::contentHash("abc"), "06b05ab6733a618578af5f94892f3950");
}

// Control characters each become one space, so \r\t gives two, and the ends are trimmed
// afterwards, which removes the one left by \x01. A bad byte becomes the replacement character.
// The limit counts bytes: 1023 letters and a two-byte é would make 1025, so the é is dropped
// whole.
TEST(CleanText, OneLineOfValidUtf8) {
    struct Row {
        std::string in;
        std::string out;
    } rows[] = {
        {"", ""},
        {"  plain  ", "plain"},
        {"two\nlines\r\tand\x01", "two lines  and"},
        {"bad \xff byte", "bad \xef\xbf\xbd byte"},
        {std::string(2000, 'a'), std::string(1024, 'a')},
        // Cut before a character that would not fit whole.
        {std::string(1023, 'a') + "\xc3\xa9", std::string(1023, 'a')},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.in);
        EXPECT_EQ(taglib::cleanText(row.in), row.out);
    }
}

} // namespace
} // namespace kova
