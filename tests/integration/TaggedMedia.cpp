/*
 * Builds a small media library by running ffmpeg through the shell, and assembles ID3v2 tags byte
 * by byte. The first call to taggedLibrary() runs make(), which lays out the folders, encodes the
 * files and reads back the bytes that tests compare against; later calls return the same object.
 * The id3 helpers nest: id3Picture() gives a payload, id3Frame() wraps it and id3Tag() joins
 * frames under a header. A failed ffmpeg run is kept in made and not retried, so callers must
 * check it.
 */
#include "tests/integration/TaggedMedia.h"

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace kova::test {
namespace {

// Highest byte first. The synchsafe form puts seven bits in each byte and leaves the top bit
// clear: 300 gives 00 00 02 2C, against 00 00 01 2C in plain form. Values above 28 bits lose their
// high bits.
std::string bigEndian(std::uint32_t value, bool synchsafe) {
    std::string bytes(4, '\0');
    for (int i = 3; i >= 0; --i) {
        bytes[static_cast<std::size_t>(i)] = static_cast<char>(value & (synchsafe ? 0x7f : 0xff));
        value >>= synchsafe ? 7 : 8;
    }
    return bytes;
}

std::unique_ptr<TaggedLibrary> make() {
    auto made = std::make_unique<TaggedLibrary>();
    TaggedLibrary& m = *made;
    m.library = m.folder.mkdir("Kova");
    const std::string work = m.folder.mkdir("work");
    const std::string cover = work + "/cover.jpg";
    const std::string album = m.folder.mkdir("Kova/Album");
    const std::string covered = m.folder.mkdir("Kova/Covered");
    m.folder.mkdir("Kova/Loose");
    m.folder.mkdir("Kova/Video");
    const std::string tags =
        "-metadata title=Première -metadata 'artist=Artist A' -metadata 'album=Album One' "
        "-metadata album_artist=Various -metadata track=1/10 -metadata disc=1/2 "
        "-metadata date=2001 -metadata genre=Jazz ";
    const std::string tone = "-f lavfi -i sine=frequency=440:duration=2 ";
    // Copying the JPEG stream instead of encoding it again keeps the embedded picture equal to the
    // bytes read into m.cover.
    const std::string withCover = tone + "-i " + cover + " -map 0 -map 1 -c:v copy ";
    const std::string untagged = "-map_metadata -1 -fflags +bitexact ";
    const std::string lib = shellQuoted(m.library);
    // Stops at the first failure. The cover comes first because withCover uses it as an input.
    m.made = ffmpeg("-f lavfi -i testsrc=size=600x400 -frames:v 1 " + cover) &&
             ffmpeg("-f lavfi -i testsrc2=size=800x800 -frames:v 1 " + covered + "/Cover.JPG") &&
             ffmpeg(tone + "-c:a libmp3lame -id3v2_version 0 -write_id3v1 0 " + untagged + work +
                    "/tone.mp3") &&
             ffmpeg(withCover + "-c:a libmp3lame -id3v2_version 3 " + tags + lib +
                    "/Album/'01 v23.mp3'") &&
             ffmpeg(withCover + "-c:a libmp3lame -id3v2_version 4 " + tags + lib +
                    "/Album/'02 v24.mp3'") &&
             ffmpeg(withCover + "-c:a aac -disposition:v attached_pic " + tags + lib +
                    "/Album/03.m4a") &&
             ffmpeg(withCover + "-c:a flac -disposition:v attached_pic " + tags + lib +
                    "/Album/04.flac") &&
             ffmpeg(tone + "-c:a libvorbis " + tags + lib + "/Album/05.ogg") &&
             ffmpeg(tone + "-c:a libopus " + tags + lib + "/Album/06.opus") &&
             ffmpeg(tone + "-c:a pcm_s16le " + untagged + lib + "/Loose/untagged.wav") &&
             ffmpeg(tone + "-c:a pcm_s16le " + untagged + lib + "/Covered/a.wav") &&
             ffmpeg(tone + "-c:a libmp3lame -id3v2_version 0 -write_id3v1 0 " + untagged + lib +
                    "/Covered/b.mp3") &&
             ffmpeg("-f lavfi -i testsrc=size=320x240:duration=1 -c:v libx264 -pix_fmt yuv420p "
                    "-metadata title=Clip " +
                    lib + "/Video/clip.mkv") &&
             ffmpeg("-f lavfi -i testsrc=size=320x240:duration=1 -c:v libx264 -pix_fmt yuv420p "
                    "-metadata title=Clip " +
                    lib + "/Video/clip.mp4");
    if (m.made) {
        m.cover = readFile(cover);
        m.folderCover = readFile(covered + "/Cover.JPG");
        m.toneMp3 = readFile(work + "/tone.mp3");
    }
    return made;
}

} // namespace

bool runQuietly(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

bool ffmpeg(const std::string& arguments) {
    return runQuietly("ffmpeg -nostdin -loglevel error -y " + arguments);
}

// A quote in the text closes the quoting, adds an escaped quote and reopens it: it's becomes
// 'it'\''s'.
std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

// The size counts the payload without the ten-byte header, synchsafe in version 4 and plain in
// version 3, so the two differ from 128 bytes on.
std::string id3Frame(int version, const std::string& id, const std::string& payload) {
    return id + bigEndian(static_cast<std::uint32_t>(payload.size()), version == 4) +
           std::string(2, '\0') + payload;
}

// Unlike a frame's size, the tag's is synchsafe in both versions. It leaves out the tag's own
// ten-byte header.
std::string id3Tag(int version, const std::vector<std::string>& frames) {
    std::string body;
    for (const auto& frame : frames)
        body += frame;
    return std::string("ID3") + static_cast<char>(version) + std::string(2, '\0') +
           bigEndian(static_cast<std::uint32_t>(body.size()), true) + body;
}

// In order: text encoding 0, the MIME type with its terminator, picture type 3, and an empty
// description that is only a terminator.
std::string id3Picture(const std::string& mime, const std::string& bytes) {
    return std::string(1, '\0') + mime + std::string(1, '\0') + '\x03' + std::string(1, '\0') +
           bytes;
}

const TaggedLibrary& taggedLibrary() {
    // Made once for the whole program, removed at its end.
    static const std::unique_ptr<TaggedLibrary> library = make();
    return *library;
}

} // namespace kova::test
