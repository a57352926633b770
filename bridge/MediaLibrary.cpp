#include "bridge/MediaLibrary.h"

#include "base/FileTime.h"
#include "base/Paths.h"
#include "base/Utf8.h"
#include "bridge/ArenaMemory.h"
#include "bridge/Nfc.h"
#include "server/PathCodec.h"

#include <boost/json/monotonic_resource.hpp>

#include <algorithm>
#include <charconv>
#include <optional>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kova {
namespace {

using Storage = boost::json::storage_ptr;

// Type of a folder entry, as read without following links.
enum class Type : std::uint8_t { Folder, File, Link, Other, Unknown };

Type typeOfMode(mode_t mode) {
    if (S_ISDIR(mode))
        return Type::Folder;
    if (S_ISREG(mode))
        return Type::File;
    if (S_ISLNK(mode))
        return Type::Link;
    return Type::Other;
}

Type typeOfDirent(unsigned char type) {
    switch (type) {
    case DT_DIR:
        return Type::Folder;
    case DT_REG:
        return Type::File;
    case DT_LNK:
        return Type::Link;
    case DT_UNKNOWN:
        return Type::Unknown;
    default:
        return Type::Other;
    }
}

// What a media entry takes from a file's attributes.
struct Attributes {
    std::int64_t size = 0;
    double date = 0; // milliseconds since 1970
};

Attributes attributesOf(const struct stat& st) {
    return {static_cast<std::int64_t>(st.st_size),
            millisecondsSinceEpoch(st.st_mtim.tv_sec, st.st_mtim.tv_nsec)};
}

// The kind of a file name and its lower-case extension, both empty when the
// name is not of a media file.
struct MediaType {
    std::string_view kind;
    std::string_view ext;
};

MediaType mediaTypeOf(std::string_view name);

struct Child {
    std::string_view name; // into the read's names, followed by a NUL
    Type type = Type::Unknown;
    bool linkToFolder = false;
    MediaType media;                      // of the name; meaningless for folders
    std::optional<Attributes> attributes; // lstat, read only where an entry needs it
};

// One read of a folder, with what the caller needs resolved while it is
// open; no children when it cannot be read.
struct FolderRead {
    FolderRead() = default;
    FolderRead(FolderRead&&) = default;
    FolderRead& operator=(FolderRead&&) = default;
    // Copies would name the names of the original.
    FolderRead(const FolderRead&) = delete;
    FolderRead& operator=(const FolderRead&) = delete;

    std::vector<Child> children; // visible entries in the order the file system gave them
    std::vector<char> names;     // of the children, one after the other, each ended by a NUL
};

struct ReadNeeds {
    bool fileAttributes = false; // of regular media files
    bool listing = false;        // link targets, and attributes of every listed file
};

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Names that begin with "." are hidden. Names that are not UTF-8 cannot be
// written as JSON nor named by a media URL, so they are left out as well.
bool visible(std::string_view name) {
    return !name.empty() && name[0] != '.' && (isAscii(name) || isValidUtf8(name));
}

FolderRead readFolder(const std::string& path, bool followLink, ReadNeeds needs) {
    FolderRead read;
    const int fd =
        ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
    if (fd < 0)
        return read;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return read;
    }
    std::vector<std::size_t> nameStarts;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        if (!visible(name))
            continue;
        nameStarts.push_back(read.names.size());
        read.names.insert(read.names.end(), name.data(), name.data() + name.size() + 1);
        Child child{name, typeOfDirent(e->d_type), false, {}, std::nullopt};
        if (child.type == Type::Unknown) {
            struct stat st;
            if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                child.type = typeOfMode(st.st_mode);
                child.attributes = attributesOf(st);
            }
        }
        if (child.type != Type::Folder)
            child.media = mediaTypeOf(child.name);
        read.children.push_back(child);
    }
    // The names move to the read's own storage, now that it has stopped growing.
    for (std::size_t i = 0; i < read.children.size(); ++i)
        read.children[i].name = {read.names.data() + nameStarts[i], read.children[i].name.size()};
    for (Child& child : read.children) {
        if (child.type == Type::Folder)
            continue;
        if (needs.listing && child.type == Type::Link) {
            struct stat target;
            child.linkToFolder =
                ::fstatat(fd, child.name.data(), &target, 0) == 0 && S_ISDIR(target.st_mode);
        }
        const bool entryWanted = (needs.listing && !child.linkToFolder) ||
                                 (needs.fileAttributes && child.type == Type::File);
        if (entryWanted && !child.attributes && !child.media.kind.empty()) {
            struct stat st;
            if (::fstatat(fd, child.name.data(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                child.attributes = attributesOf(st);
        }
    }
    ::closedir(dir);
    return read;
}

MediaType mediaTypeOf(std::string_view name) {
    const std::string ext = lowerExtension(name);
    if (const auto it = std::find(videoExt.begin(), videoExt.end(), ext); it != videoExt.end())
        return {"video", *it};
    if (const auto it = std::find(audioExt.begin(), audioExt.end(), ext); it != audioExt.end())
        return {"audio", *it};
    return {};
}

std::string_view titleOf(std::string_view name) {
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos ? name : name.substr(0, dot);
}

// The twelve members of a media entry, in the order they are written.
enum class EntryField : std::size_t {
    Id,
    Title,
    Path,
    Folder,
    Kind,
    Ext,
    Size,
    Date,
    Dur,
    Artist,
    Album,
    Url,
};
constexpr std::size_t entryFieldCount = 12;

// The media entry's keys in their order, with the values that are the same
// for every entry. Entries are copies of it with their own values put in
// place: a copy skips the duplicate-key checks that inserting key by key
// makes.
const JsonObject& entryTemplate() {
    static const JsonObject entry = [] {
        const std::pair<EntryField, JsonValue> fields[] = {
            {EntryField::Id, ""},
            {EntryField::Title, ""},
            {EntryField::Path, ""},
            {EntryField::Folder, ""},
            {EntryField::Kind, ""},
            {EntryField::Ext, ""},
            {EntryField::Size, std::int64_t{0}},
            {EntryField::Date, 0.0},
            {EntryField::Dur, 0},
            {EntryField::Artist, ""},
            {EntryField::Album, ""},
            {EntryField::Url, ""},
        };
        constexpr std::string_view names[entryFieldCount] = {"id",   "title",  "path",  "folder",
                                                             "kind", "ext",    "size",  "date",
                                                             "dur",  "artist", "album", "url"};
        JsonObject e;
        e.reserve(entryFieldCount);
        for (const auto& [field, value] : fields)
            e.emplace(names[static_cast<std::size_t>(field)], value);
        return e;
    }();
    return entry;
}

JsonValue& fieldOf(JsonObject& entry, EntryField field) {
    return entry.begin()[static_cast<std::size_t>(field)].value();
}

JsonObject makeEntry(std::string_view path, std::string_view name, std::string_view folderName,
                     std::string_view mediaKind, std::string_view ext,
                     const std::optional<Attributes>& attributes, const Storage& storage = {}) {
    const Attributes known = attributes.value_or(Attributes{});
    JsonObject entry(entryTemplate(), storage);
    fieldOf(entry, EntryField::Id).get_string().assign(entryId(path).view());
    fieldOf(entry, EntryField::Title).get_string().assign(titleOf(name));
    fieldOf(entry, EntryField::Path).get_string().assign(path);
    fieldOf(entry, EntryField::Folder).get_string().assign(folderName);
    fieldOf(entry, EntryField::Kind).get_string().assign(mediaKind);
    fieldOf(entry, EntryField::Ext).get_string().assign(ext);
    fieldOf(entry, EntryField::Size) = known.size;
    fieldOf(entry, EntryField::Date) = known.date;
    boost::json::string& url = fieldOf(entry, EntryField::Url).get_string();
    url.resize(mediaURLSize(path));
    writeMediaURL(path, url.data());
    return entry;
}

JsonObject folderReference(std::string_view name, const std::string& path, const Storage& storage) {
    JsonObject reference(storage);
    reference.reserve(2);
    reference.emplace("name", name);
    reference.emplace("path", path);
    return reference;
}

// The first eight bytes of a key as a number that orders like the bytes.
std::uint64_t keyPrefix(std::string_view key) {
    std::uint64_t prefix = 0;
    for (std::size_t i = 0; i < 8; ++i)
        prefix = (prefix << 8) | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0u);
    return prefix;
}

// The sort keys of items, one after the other, with where each one ends: each
// is computed once (ASCII text is its own key), and keeping them together lets
// the sort read little memory.
struct SortKeys {
    std::string text;
    std::vector<std::size_t> ends;

    void add(std::string_view item) {
        if (isAscii(item))
            text.append(item);
        else
            text.append(toNfc(item));
        ends.push_back(text.size());
    }
};

// The indices of the keys in their order, stable.
std::vector<std::uint32_t> sortedOrder(const SortKeys& sortKeys) {
    const std::string& keys = sortKeys.text;
    const std::vector<std::size_t>& ends = sortKeys.ends;
    struct Order {
        std::uint64_t prefix;
        std::string_view key;
        std::uint32_t index;
    };
    std::vector<Order> order;
    order.reserve(ends.size());
    for (std::uint32_t i = 0; i < ends.size(); ++i) {
        const std::size_t begin = i ? ends[i - 1] : 0;
        const std::string_view view(keys.data() + begin, ends[i] - begin);
        order.push_back({keyPrefix(view), view, i});
    }
    std::stable_sort(order.begin(), order.end(), [](const Order& a, const Order& b) {
        if (a.prefix != b.prefix)
            return a.prefix < b.prefix;
        return a.key < b.key;
    });
    std::vector<std::uint32_t> indices;
    indices.reserve(order.size());
    for (const Order& o : order)
        indices.push_back(o.index);
    return indices;
}

// What a folder's listing shows, in its order: folders (links to folders
// among them) by name, and every other entry whose name classifies, as a
// file, by title.
struct ListedChildren {
    std::vector<const Child*> dirs;
    std::vector<const Child*> files;
};

ListedChildren listedChildren(const FolderRead& read) {
    std::vector<const Child*> dirs;
    std::vector<const Child*> files;
    SortKeys names;
    SortKeys titles;
    for (const Child& child : read.children) {
        if (child.type == Type::Folder || child.linkToFolder) {
            dirs.push_back(&child);
            names.add(child.name);
        } else if (!child.media.kind.empty()) {
            files.push_back(&child);
            titles.add(titleOf(child.name));
        }
    }
    ListedChildren listed;
    listed.dirs.reserve(dirs.size());
    for (const std::uint32_t index : sortedOrder(names))
        listed.dirs.push_back(dirs[index]);
    listed.files.reserve(files.size());
    for (const std::uint32_t index : sortedOrder(titles))
        listed.files.push_back(files[index]);
    return listed;
}

// The listing of one folder from its read.
JsonObject listFolder(const std::string& path, const FolderRead& read,
                      const Storage& storage = {}) {
    const ListedChildren listed = listedChildren(read);
    JsonArray dirs(storage);
    dirs.reserve(listed.dirs.size());
    for (const Child* child : listed.dirs)
        dirs.emplace_back(folderReference(child->name, joinPath(path, child->name), storage));
    JsonArray files(storage);
    files.reserve(listed.files.size());
    const std::string_view folderName = lastComponent(path);
    for (const Child* child : listed.files)
        files.emplace_back(makeEntry(joinPath(path, child->name), child->name, folderName,
                                     child->media.kind, child->media.ext, child->attributes,
                                     storage));
    JsonObject listing(storage);
    listing.reserve(4);
    listing.emplace("path", path);
    listing.emplace("parent", parentPath(path));
    listing.emplace("dirs", std::move(dirs));
    listing.emplace("files", std::move(files));
    return listing;
}

// The listing of one folder in its compact form (see the header).
JsonArray compactListing(const std::string& path, const FolderRead& read) {
    const ListedChildren listed = listedChildren(read);
    std::string dirs;
    for (const Child* child : listed.dirs) {
        if (!dirs.empty())
            dirs.push_back('/');
        dirs.append(child->name);
    }
    std::string files;
    for (const Child* child : listed.files) {
        const Attributes known = child->attributes.value_or(Attributes{});
        if (!files.empty())
            files.push_back('/');
        files.append(child->name);
        files.push_back('/');
        files.push_back(child->media.kind.front());
        files.append(child->media.ext);
        files.push_back('/');
        appendJsonNumber(files, known.size);
        files.push_back('/');
        appendJsonNumber(files, known.date);
    }
    return JsonArray{parentPath(path), lastComponent(path), std::move(dirs), std::move(files)};
}

// One depth-first pre-order walk that yields any of: the scan entries, the
// counts, and the browse map. Each folder is read once.
class Walker {
  public:
    // What one walk yields.
    struct Wants {
        bool files = false;     // the scan entries and their sort keys
        bool counts = false;    // the counts of audio, video and all items
        bool browseMap = false; // the listings of the browse map
        // The listings below the root in their compact form, in `compact`.
        bool compactBelowRoot = false;
    };

    explicit Walker(Wants wants, const FolderVisitor* beforeRead = nullptr)
        : files_(wants.files), counts_(wants.counts), map_(wants.browseMap),
          compact_(wants.compactBelowRoot),
          beforeRead_(beforeRead && *beforeRead ? beforeRead : nullptr) {}

    void run(const std::string& root) {
        const bool listed = map_;
        if (beforeRead_)
            (*beforeRead_)(root);
        const FolderRead read = readFolder(root, true, needs(listed));
        visit(root, read, listed, true);
    }

    MediaCounts counts;
    JsonObject browse;
    JsonObject compact;

    // The scan entries in title order. They are made once the walk is done,
    // in that order, so that the passes over them that follow (the event's
    // text, the metadata index's look) read memory front to back; together
    // and freed together, in an arena that takes its memory in huge pages: a
    // large library fills tens of megabytes, and faulting them in page by
    // page costs more than the walk.
    JsonArray sortedEntries() {
        Storage storage = boost::json::make_shared_resource<boost::json::monotonic_resource>(
            ArenaMemory::hugePage / 2, boost::json::make_shared_resource<ArenaMemory>());
        JsonArray entries(storage);
        entries.reserve(found_.size());
        for (const std::uint32_t index : sortedOrder(titles_)) {
            const FoundFile& file = found_[index];
            const std::string_view path(foundPaths_.data() + file.pathStart, file.pathSize);
            const std::string_view name = path.substr(path.size() - file.nameSize);
            std::string_view folder = path.substr(0, path.size() - file.nameSize);
            if (folder.size() > 1)
                folder.remove_suffix(1); // the slash before the name
            entries.push_back(makeEntry(path, name, lastComponent(folder), file.kind, file.ext,
                                        file.attributes, storage));
        }
        return entries;
    }

  private:
    ReadNeeds needs(bool listed) const { return {files_, listed}; }

    // Memory for one listing, which lives only until it is written as text.
    Storage scratch() {
        return boost::json::make_shared_resource<boost::json::monotonic_resource>(
            scratchBuffer_, sizeof scratchBuffer_);
    }

    void visit(const std::string& path, const FolderRead& read, bool listed, bool root = false) {
        if (listed && compact_ && !root)
            compact[path] = compactListing(path, read);
        else if (listed)
            browse[path] = jsonText(listFolder(path, read, scratch()));
        const std::string folderPrefix = joinPath(path, "");
        for (const Child& child : read.children) {
            if (child.type == Type::File) {
                const std::string_view mediaKind = child.media.kind;
                if (mediaKind.empty())
                    continue;
                ++counts.items;
                ++(mediaKind == "video" ? counts.video : counts.audio);
                if (files_) {
                    const std::size_t start = foundPaths_.size();
                    foundPaths_ += folderPrefix;
                    foundPaths_ += child.name;
                    found_.push_back({start, foundPaths_.size() - start, child.name.size(),
                                      mediaKind, child.media.ext, child.attributes});
                    titles_.add(titleOf(child.name));
                }
            } else if (child.type == Type::Folder) {
                const bool childListed = map_ && mapped_ < maxBrowseFolders;
                if (childListed)
                    ++mapped_;
                if (!childListed && !files_ && !counts_ && !beforeRead_)
                    continue; // the map is full and nothing else is asked for
                const std::string childPath = joinPath(path, child.name);
                if (beforeRead_)
                    (*beforeRead_)(childPath);
                const FolderRead childRead = readFolder(childPath, false, needs(childListed));
                visit(childPath, childRead, childListed);
            }
        }
    }

    bool files_;
    bool counts_;
    bool map_;
    bool compact_;
    const FolderVisitor* beforeRead_;
    std::size_t mapped_ = 0;
    unsigned char scratchBuffer_[16 * 1024];
    // A media file met: its path within foundPaths_, what it is, and its
    // attributes where they were read.
    struct FoundFile {
        std::size_t pathStart;
        std::size_t pathSize;
        std::size_t nameSize;
        std::string_view kind; // of the static tables of media types
        std::string_view ext;
        std::optional<Attributes> attributes;
    };
    std::vector<FoundFile> found_;
    std::string foundPaths_;
    SortKeys titles_; // of the found files, in their order
};

} // namespace

EntryId entryId(std::string_view path) {
    // FNV-1a: the same path gives the same id in every run.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : path) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    EntryId id;
    auto [end, ec] =
        std::to_chars(id.text + 1, id.text + sizeof id.text, static_cast<std::int64_t>(hash));
    id.length = static_cast<std::size_t>(end - id.text);
    return id;
}

std::string_view kind(std::string_view name) {
    return mediaTypeOf(lastComponent(name)).kind;
}

std::string sortKey(std::string_view text) {
    return isAscii(text) ? std::string(text) : toNfc(text);
}

JsonObject entry(const std::string& path) {
    struct stat st;
    const bool ok = ::lstat(path.c_str(), &st) == 0;
    const std::string_view name = lastComponent(path);
    const std::string parent = parentPath(path);
    return makeEntry(path, name, lastComponent(parent), kind(name), lowerExtension(name),
                     ok ? std::optional(attributesOf(st)) : std::nullopt);
}

JsonArray mediaFiles(const std::string& folder) {
    Walker walker({.files = true});
    walker.run(folder);
    return walker.sortedEntries();
}

JsonObject browseObject(const std::string& folder) {
    return listFolder(folder, readFolder(folder, true, {false, true}));
}

JsonObject browseMap(const std::string& libraryFolder) {
    Walker walker({.browseMap = true});
    walker.run(libraryFolder);
    return std::move(walker.browse);
}

LibraryReading readLibrary(const std::string& libraryFolder, bool withFiles,
                           const FolderVisitor& beforeRead, SubfolderListings subfolders) {
    Walker walker({.files = withFiles,
                   .counts = true,
                   .browseMap = true,
                   .compactBelowRoot = subfolders == SubfolderListings::Compact},
                  &beforeRead);
    walker.run(libraryFolder);
    // Made in place: assigning a JSON value of another storage copies it whole.
    return LibraryReading{withFiles ? walker.sortedEntries() : JsonArray(), walker.counts,
                          std::move(walker.browse), std::move(walker.compact)};
}

MediaCounts mediaCounts(const std::string& folder) {
    Walker walker({.counts = true});
    walker.run(folder);
    return walker.counts;
}

MediaCounts countMedia(const JsonArray& files) {
    MediaCounts counts;
    for (const JsonValue& item : files) {
        const JsonObject* object = item.if_object();
        const JsonValue* mediaKind = object ? object->if_contains("kind") : nullptr;
        if (mediaKind && mediaKind->is_string() && mediaKind->get_string() == "audio")
            ++counts.audio;
        else if (mediaKind && mediaKind->is_string() && mediaKind->get_string() == "video")
            ++counts.video;
        ++counts.items;
    }
    return counts;
}

} // namespace kova
