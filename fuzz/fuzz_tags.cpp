// Media files come from anywhere: whatever their bytes, reading one gives a
// stamp of its size, tags that are one line of UTF-8, and a cover only as a
// JPEG file of at most 512 x 512 in the art folder. The first byte names the
// file's extension; the last choice hands the bytes to the picture decoders
// alone.
#include "base/Utf8.h"
#include "platform/image/ArtFolder.h"
#include "platform/image/CoverImage.h"
#include "platform/taglib/TagLibMetadataReader.h"
#include "platform/taglib/TagReader.h"
#include "tests/support/TempDir.h"

#include <turbojpeg.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

constexpr std::array<const char*, 9> extensions{"mp3", "m4a", "flac", "ogg", "opus",
                                                "wav", "oga", "mp4",  "m4b"};

struct Place {
    // Files written for each input; a memory file system keeps runs fast.
    static bool useMemory() {
        if (::access("/dev/shm", W_OK) == 0)
            ::setenv("TMPDIR", "/dev/shm", 1);
        return true;
    }
    bool memory = useMemory();
    kova::test::TempDir folder;
    std::shared_ptr<const kova::LibraryRoot> library = kova::LibraryRoot::open(folder.path());
    kova::image::ArtFolder art{folder.path() + "/art"};
};

Place& place() {
    static Place made;
    return made;
}

void check(bool condition) {
    if (!condition)
        std::abort();
}

bool oneLine(const std::string& text) {
    if (text.size() > kova::taglib::maxTextBytes || !kova::isValidUtf8(text))
        return false;
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20)
            return false;
    }
    return text.empty() || (text.front() != ' ' && text.back() != ' ');
}

void checkCover(const std::string& jpeg) {
    std::unique_ptr<void, int (*)(tjhandle)> decoder(tjInitDecompress(), tjDestroy);
    int width = 0, height = 0, subsampling = 0, colours = 0;
    check(tjDecompressHeader3(decoder.get(), reinterpret_cast<const unsigned char*>(jpeg.data()),
                              jpeg.size(), &width, &height, &subsampling, &colours) == 0);
    check(width >= 1 && height >= 1 && width <= kova::image::coverSide &&
          height <= kova::image::coverSide);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] % (extensions.size() + 1) == extensions.size()) {
        if (const auto cover = kova::image::coverJpeg(bytes))
            checkCover(*cover);
        return 0;
    }
    Place& here = place();
    const std::string path =
        here.folder.path() + "/input." + extensions[data[0] % (extensions.size() + 1)];
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size());
    const std::atomic<bool> cancelled{false};
    const auto reading = kova::taglib::readMediaFile(*here.library, path, here.art, {}, cancelled);
    check(reading.stamp && reading.stamp->size == static_cast<std::int64_t>(bytes.size()));
    const auto& tags = reading.tags;
    for (const auto* text :
         {&tags.title, &tags.artist, &tags.album, &tags.albumArtist, &tags.genre})
        check(oneLine(*text));
    check(tags.track >= 0 && tags.disc >= 0 && tags.year >= 0 && tags.durationMs >= 0);
    // The cover, as it is made after the reading.
    if (!tags.art.empty() && kova::taglib::makeCover(*here.library, {tags.art, path}, here.art)) {
        std::ifstream file(here.art.folder() + "/" + tags.art + ".jpg", std::ios::binary);
        checkCover(std::string(std::istreambuf_iterator<char>(file), {}));
    }
    return 0;
}
