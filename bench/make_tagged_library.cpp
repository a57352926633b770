// Writes a tagged library for the metadata benchmarks: albums of ten tracks
// in artist folders, MP3, M4A and FLAC in turn (copies of short templates made
// by ffmpeg), every tag the index reads, and on every third album an embedded
// front cover of about 500 KB, its own picture per album.
//
//     make_tagged_library DIR FILES TEMPLATES
//
// TEMPLATES holds t.mp3, t.m4a and t.flac.
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tpropertymap.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

// With eight albums per artist, an artist has 80 files: file 85 is track 6 of album 8, by artist
// 1.
constexpr int tracksPerAlbum = 10;
constexpr int albumsPerArtist = 8;
constexpr std::size_t coverBytes = 500 * 1024;

// A xorshift generator that advances the caller's state. It is deterministic, so the same seed
// draws the same picture on each run. The state must not be 0, which would yield zeros for ever.
std::uint32_t next(std::uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// A 1000 x 1000 picture: a gradient of the album's colours with grain of the
// given strength, as JPEG at quality 92.
std::string coverPicture(std::uint32_t seed, double grain) {
    constexpr int side = 1000;
    std::vector<unsigned char> rgb(side * side * 3);
    // The multiplication spreads neighbouring seeds far apart, and the 1 added keeps seed 0 from
    // giving the state 0.
    std::uint32_t state = seed * 2654435761u + 1;
    // Below 200, so that the gradient, which adds just under 55 at the far corner, stays within
    // 255 before grain. The braces fix the order of the three draws.
    const int base[3] = {static_cast<int>(next(state) % 200), static_cast<int>(next(state) % 200),
                         static_cast<int>(next(state) % 200)};
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            for (int c = 0; c < 3; ++c) {
                // The divisor matches the weights of x and y, so each channel climbs by the same
                // amount but at its own slant. The grain term runs from -grain to just under
                // +grain.
                const double value = base[c] + 55.0 * (x + y * (c + 1)) / (side * (c + 2)) +
                                     grain * (static_cast<int>(next(state) % 256) - 128) / 128.0;
                // Strong grain can push a value outside a byte's range, so it is clamped before
                // the cast.
                rgb[(y * side + x) * 3 + c] =
                    static_cast<unsigned char>(std::clamp(value, 0.0, 255.0));
            }
        }
    }
    std::unique_ptr<void, decltype(&tjDestroy)> compressor(tjInitCompress(), &tjDestroy);
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    // The null buffer and zero size make the library allocate the output, which is why tjFree
    // releases it below. A pitch of 0 means the rows are packed without padding.
    tjCompress2(compressor.get(), rgb.data(), side, 0, side, TJPF_RGB, &jpeg, &size, TJSAMP_420, 92,
                0);
    std::string bytes(reinterpret_cast<const char*>(jpeg), size);
    tjFree(jpeg);
    return bytes;
}

// The grain that makes a cover of about 500 KB.
double grainForSize() {
    // A binary search that relies on stronger grain compressing worse. Eight halvings narrow 0 to
    // 128 down to a span of 0.5, whose middle is returned. Each step encodes a full picture, so
    // main calls this once and uses the result for all covers; as it is tuned on seed 1, other
    // covers only come close to the target size.
    double low = 0, high = 128;
    for (int i = 0; i < 8; ++i) {
        const double middle = (low + high) / 2;
        (coverPicture(1, middle).size() < coverBytes ? low : high) = middle;
    }
    return (low + high) / 2;
}

TagLib::PropertyMap tagsFor(int artist, int album, int track) {
    TagLib::PropertyMap tags;
    // Every seventh artist, starting with 0, gets a name with an accent: artist 7 is "Ensemble
    // Café 7", artist 8 is "Artist 8". The folder made in main keeps the plain form for both.
    const std::string artistName =
        artist % 7 ? "Artist " + std::to_string(artist) : "Ensemble Café " + std::to_string(artist);
    // The encoding is named because TagLib reads a plain std::string as Latin-1, which would turn
    // each accented letter into two characters. Tracks 5 and 10 get the longer title.
    tags["TITLE"] =
        TagLib::String("Song " + std::to_string(track) + " of album " + std::to_string(album) +
                           (track % 5 ? "" : " (Live, Montréal)"),
                       TagLib::String::UTF8);
    tags["ARTIST"] = TagLib::String(artistName, TagLib::String::UTF8);
    tags["ALBUMARTIST"] = TagLib::String(artistName, TagLib::String::UTF8);
    tags["ALBUM"] = TagLib::String("Album " + std::to_string(album), TagLib::String::UTF8);
    // Number and total in one value, as in "3/10".
    tags["TRACKNUMBER"] =
        TagLib::String(std::to_string(track) + "/" + std::to_string(tracksPerAlbum));
    tags["DISCNUMBER"] = TagLib::String("1/1");
    // The years run from 1960 to 2019 and then repeat: album 61 gets 1961 again.
    tags["DATE"] = TagLib::String(std::to_string(1960 + album % 60));
    tags["GENRE"] = TagLib::String(album % 2 ? "Jazz" : "Classical");
    return tags;
}

// Writes the tags and, unless `cover` is empty, one front cover into an existing file, and returns
// whether saving worked. Any format other than mp3 and m4a is handled as FLAC.
bool tag(const std::string& path, const std::string& format, const TagLib::PropertyMap& tags,
         const std::string& cover) {
    const TagLib::ByteVector picture(cover.data(), static_cast<unsigned int>(cover.size()));
    if (format == "mp3") {
        TagLib::MPEG::File file(path.c_str());
        file.setProperties(tags);
        if (!cover.empty()) {
            auto* frame = new TagLib::ID3v2::AttachedPictureFrame;
            frame->setMimeType("image/jpeg");
            frame->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
            frame->setPicture(picture);
            // Passing true creates the ID3v2 tag if the file has none, so the pointer can be used
            // directly. The tag takes ownership of the frame, which must not be deleted here.
            file.ID3v2Tag(true)->addFrame(frame);
        }
        return file.save();
    }
    if (format == "m4a") {
        TagLib::MP4::File file(path.c_str());
        file.setProperties(tags);
        if (!cover.empty()) {
            TagLib::MP4::CoverArtList covers;
            covers.append(TagLib::MP4::CoverArt(TagLib::MP4::CoverArt::JPEG, picture));
            // MP4 keeps covers as a list under the item "covr", held by value, so there is nothing
            // to hand over as in the other two formats.
            file.tag()->setItem("covr", covers);
        }
        return file.save();
    }
    TagLib::FLAC::File file(path.c_str());
    file.setProperties(tags);
    if (!cover.empty()) {
        auto* flacPicture = new TagLib::FLAC::Picture;
        flacPicture->setMimeType("image/jpeg");
        flacPicture->setType(TagLib::FLAC::Picture::FrontCover);
        flacPicture->setData(picture);
        // The file takes ownership of the picture.
        file.addPicture(flacPicture);
    }
    return file.save();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_tagged_library DIR FILES TEMPLATES\n");
        return 2;
    }
    const std::filesystem::path root = argv[1];
    const int files = std::atoi(argv[2]);
    const std::filesystem::path templates = argv[3];
    const char* formats[] = {"mp3", "m4a", "flac"};
    // Worked out once before the loop, since the search is slow.
    const double grain = grainForSize();
    std::size_t coverTotal = 0;
    int covers = 0;
    for (int i = 0; i < files; ++i) {
        const int albumIndex = i / tracksPerAlbum;
        const int artist = albumIndex / albumsPerArtist;
        const int track = i % tracksPerAlbum + 1;
        // The format follows the file number, not the track. As ten is not a multiple of three,
        // album 0 starts with mp3 and album 1, from file 10, with m4a, and each full album mixes
        // all three.
        const std::string format = formats[i % 3];
        const std::filesystem::path folder =
            root / ("Artist " + std::to_string(artist)) / ("Album " + std::to_string(albumIndex));
        std::filesystem::create_directories(folder);
        const std::filesystem::path path =
            folder / (std::to_string(track) + " Song " + std::to_string(i) + "." + format);
        // Overwriting starts a repeated run from the template again, so covers do not pile up in
        // files from an earlier one.
        std::filesystem::copy_file(templates / ("t." + format), path,
                                   std::filesystem::copy_options::overwrite_existing);
        // Every third album has its own cover.
        static std::string cover;
        // Files of an album come one after another, so keeping the latest cover is enough to draw
        // each just once. No album has the number -1, so album 0 draws its own.
        static int coverAlbum = -1;
        const bool covered = albumIndex % 3 == 0;
        if (covered && coverAlbum != albumIndex) {
            // Adding 7 keeps the seeds clear of the 1 used to find the grain.
            cover = coverPicture(static_cast<std::uint32_t>(albumIndex) + 7, grain);
            coverAlbum = albumIndex;
            coverTotal += cover.size();
            ++covers;
        }
        // `cover` still holds the previous picture during the two albums without one, so an empty
        // string is passed for those.
        if (!tag(path.string(), format, tagsFor(artist, albumIndex, track),
                 covered ? cover : std::string())) {
            std::fprintf(stderr, "cannot tag %s\n", path.c_str());
            return 1;
        }
    }
    // Without covers the average is given as 0, which avoids a division by zero when FILES is 0.
    std::printf("%d files, %d distinct covers of %zu KB on average\n", files, covers,
                covers ? coverTotal / covers / 1024 : 0);
    return 0;
}
