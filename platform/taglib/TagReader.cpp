/*
 * Reads tags, duration and cover bytes of one open media file with TagLib, without writing to it.
 * readTags wraps the descriptor in a read-only stream, openFile tries the parsers the extension
 * suggests and then the formats whose detectors accept the content, and read copies the result
 * into a TagReading. All attempts on a file share one stream and so one read budget, and the
 * stream must outlive the TagLib file made on it. Texts pass through cleanText and pictures
 * through bytesOf, which hold the size limits. An exception from parsing ends as an empty reading.
 */
#include "platform/taglib/TagReader.h"

#include "base/Utf8.h"

#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/speexfile.h>
#include <taglib/tdebuglistener.h>
#include <taglib/tiostream.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace kova::taglib {
namespace {

// TagLib only reads through this: positioned reads of a file opened by the
// caller, never more than maxBytesRead in all, and nothing ever written. A
// read beyond the budget comes back empty, as at the end of the file, which
// every parser of TagLib takes as a reason to stop.
class ReadOnlyStream final : public TagLib::IOStream {
  public:
    // When fstat fails or the size is zero, length_ stays 0 and each read comes back empty.
    explicit ReadOnlyStream(int fd) : fd_(fd) {
        struct stat info {};
        if (::fstat(fd, &info) == 0 && info.st_size > 0)
            length_ =
                static_cast<long>(std::min<off_t>(info.st_size, std::numeric_limits<long>::max()));
    }

    TagLib::FileName name() const override { return ""; }

    // Returns the smallest of what was asked, what is left of the file and what is left of the
    // budget. At position 90 of a 100-byte file, a request for 50 bytes gives 10.
    TagLib::ByteVector readBlock(unsigned long length) override {
        if (position_ >= length_ || budget_ == 0)
            return {};
        // position_ is below length_ here, so the difference is positive and survives the cast to
        // unsigned.
        const auto wanted = static_cast<std::size_t>(
            std::min<unsigned long>({length, static_cast<unsigned long>(length_ - position_),
                                     static_cast<unsigned long>(budget_)}));
        TagLib::ByteVector block(static_cast<unsigned int>(wanted), 0);
        std::size_t filled = 0;
        while (filled < wanted) {
            // pread leaves the descriptor's own offset alone; position_ is the only place this
            // stream keeps one.
            const ssize_t n =
                ::pread(fd_, block.data() + filled, wanted - filled, position_ + filled);
            if (n < 0 && errno == EINTR)
                continue;
            // A read error, or a file that shrank after fstat, ends the loop with what was read so
            // far.
            if (n <= 0)
                break;
            filled += static_cast<std::size_t>(n);
        }
        // Cut to the bytes really read, so a short read does not hand the parser the zeros the
        // block was filled with.
        block.resize(static_cast<unsigned int>(filled));
        position_ += static_cast<long>(filled);
        // Only seeking moves backwards: the budget is never given back, so reading the same bytes
        // twice costs twice.
        budget_ -= filled;
        return block;
    }

    void writeBlock(const TagLib::ByteVector&) override {}
    void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
    void removeBlock(unsigned long, unsigned long) override {}
    bool readOnly() const override { return true; }
    bool isOpen() const override { return true; }

    // The result is never negative but may lie past the end, where readBlock returns nothing. From
    // the end by -128, a 1000-byte file gives 872 and a 100-byte file gives 0.
    void seek(long offset, Position from) override {
        long base = 0;
        if (from == Current)
            base = position_;
        else if (from == End)
            base = length_;
        // Parsers seek by offsets read from the file: keep the sum defined.
        if (offset > 0 && base > std::numeric_limits<long>::max() - offset)
            position_ = std::numeric_limits<long>::max();
        else
            position_ = std::max(0L, base + offset);
    }

    void clear() override {}
    long tell() const override { return position_; }
    long length() override { return length_; }
    void truncate(long) override {}

  private:
    int fd_;
    long length_ = 0;
    long position_ = 0;
    std::size_t budget_ = maxBytesRead;
};

// Release builds of TagLib are quiet, but a debug build prints a line for
// every oddity of every file.
class Silence final : public TagLib::DebugListener {
  public:
    void printMessage(const TagLib::String&) override {}
};

// Worker threads may get here together, so call_once installs the listener a single time. The
// listener is static because TagLib keeps the pointer after this returns.
void silenceTagLib() {
    static Silence silence;
    static std::once_flag once;
    std::call_once(once, [] { TagLib::setDebugListener(&silence); });
}

// The file types differ in their constructors: those that take an ID3v2 frame factory before the
// flag get the shared instance. The final true asks for the audio properties, without which usable
// would reject the file. The returned file does not own the stream.
template <typename FileType> std::unique_ptr<TagLib::File> open(TagLib::IOStream* stream) {
    if constexpr (std::is_constructible_v<FileType, TagLib::IOStream*, TagLib::ID3v2::FrameFactory*,
                                          bool>)
        return std::make_unique<FileType>(stream, TagLib::ID3v2::FrameFactory::instance(), true);
    else
        return std::make_unique<FileType>(stream, true);
}

using Opener = std::unique_ptr<TagLib::File> (*)(TagLib::IOStream*);
using Detector = bool (*)(TagLib::IOStream*);

// The detector decides whether the opener is worth trying; both are given the stream at its start.
struct Format {
    Detector isSupported;
    Opener open;
};

// In the order content is tried when the extension gives no valid file; the
// ones with the most telling signatures first.
const std::array<Format, 7> formats{{
    {TagLib::FLAC::File::isSupported, open<TagLib::FLAC::File>},
    {TagLib::Ogg::Vorbis::File::isSupported, open<TagLib::Ogg::Vorbis::File>},
    {TagLib::Ogg::Opus::File::isSupported, open<TagLib::Ogg::Opus::File>},
    {TagLib::Ogg::FLAC::File::isSupported, open<TagLib::Ogg::FLAC::File>},
    {TagLib::MP4::File::isSupported, open<TagLib::MP4::File>},
    {TagLib::RIFF::WAV::File::isSupported, open<TagLib::RIFF::WAV::File>},
    {TagLib::MPEG::File::isSupported, open<TagLib::MPEG::File>},
}};

// The formats an extension names, most likely first.
std::vector<Opener> openersFor(std::string_view extension) {
    if (extension == "mp3")
        return {open<TagLib::MPEG::File>};
    if (extension == "m4a" || extension == "m4b" || extension == "mp4" || extension == "m4v" ||
        extension == "mov" || extension == "3gp" || extension == "aac")
        return {open<TagLib::MP4::File>};
    if (extension == "flac")
        return {open<TagLib::FLAC::File>};
    // These extensions name a container, not a codec, so each Ogg parser gets its turn. Speex is
    // reached only from here, as it is not among the formats tried by content.
    if (extension == "ogg" || extension == "oga")
        return {open<TagLib::Ogg::Vorbis::File>, open<TagLib::Ogg::Opus::File>,
                open<TagLib::Ogg::FLAC::File>, open<TagLib::Ogg::Speex::File>};
    if (extension == "opus")
        return {open<TagLib::Ogg::Opus::File>};
    if (extension == "wav")
        return {open<TagLib::RIFF::WAV::File>};
    // An extension not listed goes straight to detection by content.
    return {};
}

bool usable(const TagLib::File& file) {
    return file.isValid() && file.audioProperties() != nullptr;
}

// The first loop wants audio properties as well as a valid file; the second is content with a
// valid one. A file found by the second may therefore give tags while understood stays false.
std::unique_ptr<TagLib::File> openFile(TagLib::IOStream* stream, std::string_view extension) {
    for (const Opener opener : openersFor(extension)) {
        // The parser tried before may have left the stream anywhere, so each attempt starts from
        // 0.
        stream->seek(0);
        auto file = opener(stream);
        if (file && usable(*file))
            return file;
    }
    for (const Format& format : formats) {
        stream->seek(0);
        if (!format.isSupported(stream))
            continue;
        stream->seek(0);
        auto file = format.open(stream);
        if (file && file->isValid())
            return file;
    }
    return nullptr;
}

// Joins the values of a tag with commas, leaving out blank ones: "A", " ", "B" becomes "A, B".
// Each part is at most 1024 bytes and the loop stops once the text reaches that, so it grows to
// 2049 bytes at most (1023 + 2 + 1024) before the last cleanText cuts it.
std::string joined(const TagLib::StringList& values) {
    std::string text;
    for (const auto& value : values) {
        std::string part = cleanText(value.to8Bit(true));
        if (part.empty())
            continue;
        if (!text.empty())
            text += ", ";
        text += part;
        if (text.size() >= maxTextBytes)
            break;
    }
    return cleanText(text);
}

std::string textOf(const TagLib::PropertyMap& properties, const char* key) {
    const auto found = properties.find(key);
    return found == properties.end() ? std::string() : joined(found->second);
}

// The number a text starts with ("3/12" gives 3); 0 when there is none or it
// is out of reason.
std::int32_t leadingNumber(const TagLib::PropertyMap& properties, const char* key,
                           std::int32_t limit) {
    // Only the first value of the tag counts. Spaces before the number are skipped, and text after
    // it is ignored, so a date "2021-05-03" gives 2021.
    const auto found = properties.find(key);
    if (found == properties.end() || found->second.isEmpty())
        return 0;
    const std::string text = found->second.front().to8Bit(true);
    std::size_t i = text.find_first_not_of(' ');
    std::int64_t value = 0;
    bool digits = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        digits = true;
        // Checked after each digit, so a long run of digits cannot overflow value. With a limit of
        // 99999, "123456" gives 0 rather than a shortened number.
        if (value > limit)
            return 0;
    }
    return digits ? static_cast<std::int32_t>(value) : 0;
}

// A picture over the limit is dropped whole, not cut, since part of an image file is no use as a
// cover.
std::string bytesOf(const TagLib::ByteVector& data) {
    if (data.isEmpty() || data.size() > maxPictureBytes)
        return {};
    return std::string(data.data(), data.size());
}

// The first picture is kept until one marked as the front cover replaces it; a later front cover
// does not replace an earlier one. Back, front, front gives the second.
std::string pictureOf(TagLib::ID3v2::Tag* tag) {
    if (!tag)
        return {};
    const auto& frames = tag->frameListMap()["APIC"];
    TagLib::ID3v2::AttachedPictureFrame* chosen = nullptr;
    for (auto* frame : frames) {
        // A frame filed under APIC need not have been parsed as a picture, so others are passed
        // over.
        auto* picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame);
        if (!picture)
            continue;
        if (!chosen || (picture->type() == TagLib::ID3v2::AttachedPictureFrame::FrontCover &&
                        chosen->type() != TagLib::ID3v2::AttachedPictureFrame::FrontCover))
            chosen = picture;
    }
    return chosen ? bytesOf(chosen->picture()) : std::string();
}

std::string pictureOf(const TagLib::List<TagLib::FLAC::Picture*>& pictures) {
    const TagLib::FLAC::Picture* chosen = nullptr;
    for (const auto* picture : pictures) {
        if (!chosen || (picture->type() == TagLib::FLAC::Picture::FrontCover &&
                        chosen->type() != TagLib::FLAC::Picture::FrontCover))
            chosen = picture;
    }
    return chosen ? bytesOf(chosen->data()) : std::string();
}

std::string pictureOf(TagLib::Ogg::XiphComment* comment) {
    return comment ? pictureOf(comment->pictureList()) : std::string();
}

// Finds the concrete file type, because each format keeps its pictures elsewhere, and hands over
// to the overload for that store.
std::string pictureOf(TagLib::File& file) {
    if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(&file))
        return mpeg->hasID3v2Tag() ? pictureOf(mpeg->ID3v2Tag()) : std::string();
    if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(&file)) {
        auto* tag = mp4->tag();
        if (!tag || !tag->contains("covr"))
            return {};
        // MP4 covers carry no mark for the front, so the first one is taken.
        const auto covers = tag->item("covr").toCoverArtList();
        return covers.isEmpty() ? std::string() : bytesOf(covers.front().data());
    }
    if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(&file)) {
        std::string picture = pictureOf(flac->pictureList());
        // FLAC's own pictures come first. The ID3v2 tag is asked when they give nothing, which
        // includes a chosen picture that was over the limit.
        if (picture.empty() && flac->hasID3v2Tag())
            picture = pictureOf(flac->ID3v2Tag());
        return picture;
    }
    if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(&file))
        return wav->hasID3v2Tag() ? pictureOf(wav->ID3v2Tag()) : std::string();
    if (auto* vorbis = dynamic_cast<TagLib::Ogg::Vorbis::File*>(&file))
        return pictureOf(vorbis->tag());
    if (auto* opus = dynamic_cast<TagLib::Ogg::Opus::File*>(&file))
        return pictureOf(opus->tag());
    if (auto* oggFlac = dynamic_cast<TagLib::Ogg::FLAC::File*>(&file))
        return pictureOf(oggFlac->tag());
    if (auto* speex = dynamic_cast<TagLib::Ogg::Speex::File*>(&file))
        return pictureOf(speex->tag());
    return {};
}

TagReading read(int fd, std::string_view extension) {
    TagReading reading;
    // Declared before file so that it is destroyed after it: the TagLib file keeps a plain pointer
    // to this stream.
    ReadOnlyStream stream(fd);
    auto file = openFile(&stream, extension);
    if (!file)
        return reading;
    const TagLib::PropertyMap properties = file->properties();
    platform::MediaTags& tags = reading.tags;
    tags.title = textOf(properties, "TITLE");
    tags.artist = textOf(properties, "ARTIST");
    tags.album = textOf(properties, "ALBUM");
    tags.albumArtist = textOf(properties, "ALBUMARTIST");
    tags.genre = textOf(properties, "GENRE");
    tags.track = leadingNumber(properties, "TRACKNUMBER", 99999);
    tags.disc = leadingNumber(properties, "DISCNUMBER", 9999);
    tags.year = leadingNumber(properties, "DATE", 9999);
    // Without audio properties the tags are still returned, but understood stays false and the
    // duration is left unset.
    if (const auto* audio = file->audioProperties()) {
        reading.understood = true;
        tags.durationMs = std::max(0, audio->lengthInMilliseconds());
    }
    reading.picture = pictureOf(*file);
    return reading;
}

} // namespace

std::string cleanText(std::string_view text) {
    // Repair comes first, because the cut below relies on well-formed UTF-8 to find where a
    // character starts.
    std::string clean = repairedUtf8(text);
    for (char& c : clean) {
        // The cast matters where char is signed: bytes of multi-byte characters would be negative
        // and turn into spaces.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    }
    const auto first = clean.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    clean.erase(0, first);
    clean.erase(clean.find_last_not_of(' ') + 1);
    if (clean.size() > maxTextBytes) {
        // clean[cut] is the first byte to go. If a three-byte character fills bytes 1022 to 1024,
        // cut steps from 1024 back to 1022 and the whole character is dropped.
        std::size_t cut = maxTextBytes;
        // Back to the start of the character that would be cut.
        while (cut > 0 && (static_cast<unsigned char>(clean[cut]) & 0xC0) == 0x80)
            --cut;
        clean.resize(cut);
        // The cut may have left a space at the end.
        clean.erase(clean.find_last_not_of(' ') + 1);
    }
    return clean;
}

// The descriptor stays open and remains the caller's. An exception also discards tags already
// collected, so a reading is never half filled by a parser that threw.
TagReading readTags(int fd, std::string_view extension) {
    silenceTagLib();
    try {
        return read(fd, extension);
    } catch (...) {
        // TagLib may throw std::bad_alloc for sizes a broken tag claims.
        return {};
    }
}

} // namespace kova::taglib
