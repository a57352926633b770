#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kova::platform {

// What a media file says about itself. Empty texts and zeros are unknown.
struct MediaTags {
    std::string title;
    std::string artist;
    std::string album;
    std::string albumArtist;
    std::string genre;
    std::int32_t track = 0;
    std::int32_t disc = 0;
    std::int32_t year = 0;
    std::int64_t durationMs = 0;
    // Content hash of the file's own front cover (32 lower-case hexadecimal
    // digits); its cover is "<art>.jpg" in the art folder once made. Empty
    // when the file has none.
    std::string art;

    bool operator==(const MediaTags&) const = default;
};

// A file's size and modification time as they were when it was read.
struct FileStamp {
    std::int64_t size = 0;
    std::int64_t mtimeNs = 0; // since 1970-01-01 00:00:00 UTC

    bool operator==(const FileStamp&) const = default;
};

struct FileReading {
    std::string path;
    // Nothing when the path did not name a regular file (gone, a folder, a
    // pipe, a link): such a path has nothing to index.
    std::optional<FileStamp> stamp;
    MediaTags tags;
    // The art folder holds the cover of tags.art already.
    bool coverStored = false;
};

// The cover picture of a folder: cover, folder or front .jpg/.png in any case.
struct FolderArt {
    std::string folder;
    // What the folder and its picture looked like when looked at; the same
    // signature means nothing changed. Opaque to everyone but the reader.
    std::string signature;
    // Content hash of the picture; empty for none.
    std::string art;

    bool operator==(const FolderArt&) const = default;
};

// Where a picture is: a media file that holds it, or a folder whose picture
// it is.
struct CoverSource {
    std::string art;
    std::string path;
};

// Reads tags, durations and pictures off the main loop, at low priority, and
// makes covers: JPEG files in the art folder named by the content hash of the
// picture. Covers cost far more than tags, so they are made after all reading
// that waits. Every file is opened beneath the library folder given with the
// request: a link never leads a read out of it. Callbacks run on the main
// loop.
class MetadataReader {
  public:
    virtual ~MetadataReader() = default;
    // One reading per path, in the order given. A file that cannot be parsed
    // is read as having no tags.
    virtual void read(std::string libraryFolder, std::vector<std::string> paths,
                      std::function<void(std::vector<FileReading>)> done) = 0;
    // The folders whose signature differs from the one given, as they are
    // now. Served before reads that are waiting.
    virtual void readFolders(std::string libraryFolder, std::vector<FolderArt> known,
                             std::function<void(std::vector<FolderArt>)> done) = 0;
    // Makes the cover of each picture that has none yet, from its source;
    // `done` gets the hashes whose cover is in the art folder now. Served
    // after everything else that waits.
    virtual void makeCovers(std::string libraryFolder, std::vector<CoverSource> sources,
                            std::function<void(std::vector<std::string> stored)> done) = 0;
    // Drops the requests that have not started; their callbacks never run.
    virtual void cancelPending() = 0;
};

} // namespace kova::platform
