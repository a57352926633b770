#pragma once

// Tagged media files made with ffmpeg (and, for tags ffmpeg will not write,
// by hand) in a temporary folder, once per test program.

#include "tests/support/TempDir.h"

#include <string>
#include <vector>

namespace kova::test {

bool runQuietly(const std::string& command);
bool ffmpeg(const std::string& arguments);
// A word for the shell.
std::string shellQuoted(const std::string& text);

// One ID3v2 frame (version 3 or 4) and a whole tag of such frames.
std::string id3Frame(int version, const std::string& id, const std::string& payload);
std::string id3Tag(int version, const std::vector<std::string>& frames);
// An APIC frame's payload: front cover, the given MIME type and bytes.
std::string id3Picture(const std::string& mime, const std::string& bytes);

// A library folder "Kova" holding:
//   Album/01 v23.mp3   ID3v2.3 with all tags and the cover picture
//   Album/02 v24.mp3   ID3v2.4, the same
//   Album/03.m4a       MP4 atoms and the cover
//   Album/04.flac      Vorbis comments and the cover as a picture block
//   Album/05.ogg       Vorbis comments, no picture
//   Album/06.opus      Opus comments, no picture
//   Loose/untagged.wav no tags at all
//   Covered/Cover.JPG  a folder picture (another image, 800 x 800)
//   Covered/a.wav, Covered/b.mp3   untagged
//   Video/clip.mkv, Video/clip.mp4 one second of video titled "Clip"
// The tags of the tagged files: title "Première", artist "Artist A", album
// "Album One", album artist "Various", track 1 of 10, disc 1 of 2, 2001, Jazz.
struct TaggedLibrary {
    TempDir folder;
    std::string library;
    std::string cover;       // the embedded picture's bytes (600 x 400 JPEG)
    std::string folderCover; // Cover.JPG's bytes
    std::string toneMp3;     // two seconds of sound as MP3 frames, without tags
    bool made = false;
};
const TaggedLibrary& taggedLibrary();

} // namespace kova::test
