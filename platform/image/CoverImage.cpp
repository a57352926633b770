#include "platform/image/CoverImage.h"

#include <png.h>
#include <turbojpeg.h>
// Inlined: no library to load, and the compiler sees the whole loop.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace kova::image {
namespace {

// Decoding more pixels than this is refused: covers are scanned at a few
// thousand pixels a side, and a picture that claims far more is a bomb.
constexpr std::uint64_t maxDecodedPixels = 40'000'000;
// A JPEG is decoded at a reduced scale first; its full size may be larger.
constexpr std::uint64_t maxJpegPixels = 400'000'000;
constexpr std::uint32_t maxPngSide = 20'000;

struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
};

Size fitted(Size source, int maxSide) {
    const double scale =
        std::min(1.0, static_cast<double>(maxSide) / std::max(source.width, source.height));
    return {std::max(1, static_cast<int>(std::lround(source.width * scale))),
            std::max(1, static_cast<int>(std::lround(source.height * scale)))};
}

// Shrinks an RGB picture that arrives row by row: every source pixel adds to
// the target pixel it falls in, and each target row is the mean of its
// pixels once the rows that fall in it have passed. Only one row of sums is
// held.
class Shrinker {
  public:
    Shrinker(Size source, Size target)
        : source_(source), target_(target), columns_(static_cast<std::size_t>(source.width)),
          sums_(static_cast<std::size_t>(target.width) * 3),
          counts_(static_cast<std::size_t>(target.width)),
          pixels_(static_cast<std::size_t>(target.width) * target.height * 3) {
        for (int x = 0; x < source.width; ++x)
            columns_[static_cast<std::size_t>(x)] = static_cast<std::uint32_t>(
                static_cast<std::uint64_t>(x) * target.width / source.width);
    }

    void addRow(const std::uint8_t* rgb) {
        const int row = static_cast<int>(static_cast<std::uint64_t>(sourceRow_) * target_.height /
                                         source_.height);
        if (row != row_)
            finishRow();
        row_ = row;
        for (int x = 0; x < source_.width; ++x) {
            const std::uint32_t column = columns_[static_cast<std::size_t>(x)];
            std::uint32_t* sum = &sums_[column * 3];
            sum[0] += rgb[0];
            sum[1] += rgb[1];
            sum[2] += rgb[2];
            ++counts_[column];
            rgb += 3;
        }
        ++sourceRow_;
    }

    // The picture, with rows that never came (a truncated file) left black.
    const std::vector<std::uint8_t>& finish() {
        finishRow();
        return pixels_;
    }

  private:
    void finishRow() {
        if (row_ < 0 || row_ >= target_.height)
            return;
        std::uint8_t* out = &pixels_[static_cast<std::size_t>(row_) * target_.width * 3];
        for (std::size_t column = 0; column < counts_.size(); ++column) {
            const std::uint32_t count = std::max<std::uint32_t>(1, counts_[column]);
            for (int channel = 0; channel < 3; ++channel)
                out[column * 3 + channel] =
                    static_cast<std::uint8_t>((sums_[column * 3 + channel] + count / 2) / count);
        }
        std::fill(sums_.begin(), sums_.end(), 0);
        std::fill(counts_.begin(), counts_.end(), 0);
        row_ = -1;
    }

    Size source_;
    Size target_;
    std::vector<std::uint32_t> columns_;
    std::vector<std::uint32_t> sums_;
    std::vector<std::uint32_t> counts_;
    std::vector<std::uint8_t> pixels_;
    int sourceRow_ = 0;
    int row_ = -1;
};

struct Picture {
    Size size;
    std::vector<std::uint8_t> rgb;
};

using TurboJpeg = std::unique_ptr<void, decltype(&tjDestroy)>;

std::optional<std::string> encodeJpeg(const Picture& picture, int quality) {
    TurboJpeg compressor(tjInitCompress(), &tjDestroy);
    if (!compressor)
        return std::nullopt;
    unsigned char* raw = nullptr;
    unsigned long size = 0;
    const int failed =
        tjCompress2(compressor.get(), picture.rgb.data(), picture.size.width, 0,
                    picture.size.height, TJPF_RGB, &raw, &size, TJSAMP_420, quality, 0);
    std::unique_ptr<unsigned char, decltype(&tjFree)> jpeg(raw, &tjFree);
    if (failed != 0 || !jpeg || size == 0)
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(jpeg.get()), size);
}

std::optional<Picture> decodeJpeg(std::string_view data, int maxSide) {
    TurboJpeg decompressor(tjInitDecompress(), &tjDestroy);
    if (!decompressor || data.size() > std::numeric_limits<unsigned long>::max())
        return std::nullopt;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(decompressor.get(), bytes, data.size(), &width, &height, &subsampling,
                            &colorspace) != 0 ||
        width <= 0 || height <= 0 ||
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > maxJpegPixels)
        return std::nullopt;

    // The decoder shrinks by eighths for little more than the cost of
    // reading the data. A scale that fits and comes near the target size is
    // taken as it is; otherwise the smallest that still covers the target,
    // and the rest is shrunk.
    int factorCount = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&factorCount);
    Size wanted = fitted({width, height}, maxSide);
    tjscalingfactor covering{1, 1};
    tjscalingfactor near{1, 1};
    int nearSide = 0;
    for (int i = 0; factors && i < factorCount; ++i) {
        const Size scaled{TJSCALED(width, factors[i]), TJSCALED(height, factors[i])};
        if (scaled.width >= wanted.width && scaled.height >= wanted.height &&
            scaled.width <= TJSCALED(width, covering) &&
            scaled.height <= TJSCALED(height, covering))
            covering = factors[i];
        const int longer = std::max(scaled.width, scaled.height);
        if (longer <= maxSide && longer * 10 >= maxSide * 9 && longer > nearSide) {
            near = factors[i];
            nearSide = longer;
        }
    }
    const bool asItIs = nearSide > 0 && std::max(width, height) > maxSide;
    const tjscalingfactor chosen = asItIs ? near : covering;
    const Size decoded{TJSCALED(width, chosen), TJSCALED(height, chosen)};
    if (asItIs)
        wanted = decoded;
    if (static_cast<std::uint64_t>(decoded.width) * static_cast<std::uint64_t>(decoded.height) >
        maxDecodedPixels)
        return std::nullopt;

    const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
    const int channels = cmyk ? 4 : 3;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(decoded.width) * decoded.height *
                                     channels);
    // Damaged data still decodes as far as it goes (a warning); a progressive
    // picture with an absurd number of scans is refused.
    if (tjDecompress2(decompressor.get(), bytes, data.size(), pixels.data(), decoded.width, 0,
                      decoded.height, cmyk ? TJPF_CMYK : TJPF_RGB,
                      TJFLAG_LIMITSCANS | TJFLAG_FASTDCT | TJFLAG_FASTUPSAMPLE) != 0 &&
        tjGetErrorCode(decompressor.get()) != TJERR_WARNING)
        return std::nullopt;

    if (!cmyk && decoded == wanted)
        return Picture{decoded, std::move(pixels)};
    Shrinker shrinker(decoded, wanted);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(decoded.width) * 3);
    for (int y = 0; y < decoded.height; ++y) {
        const std::uint8_t* source =
            &pixels[static_cast<std::size_t>(y) * decoded.width * channels];
        if (cmyk) {
            // Adobe's CMYK JPEG files store the inks inverted.
            for (int x = 0; x < decoded.width; ++x) {
                const std::uint8_t* p = source + x * 4;
                for (int c = 0; c < 3; ++c)
                    row[static_cast<std::size_t>(x) * 3 + c] =
                        static_cast<std::uint8_t>(p[c] * p[3] / 255);
            }
            shrinker.addRow(row.data());
        } else {
            shrinker.addRow(source);
        }
    }
    return Picture{wanted, shrinker.finish()};
}

// What libpng's callbacks reach; it lives on the heap so that nothing a
// longjmp skips over is an automatic object changed after setjmp.
struct PngRead {
    std::string_view data;
    std::size_t offset = 0;
    int maxSide = 0;
    std::unique_ptr<Shrinker> shrinker;
    std::vector<std::uint8_t> rows; // one row, or the whole interlaced picture
    std::vector<std::uint8_t> rgb;
    Size size;
    Size target;
};

void pngRead(png_structp png, png_bytep out, png_size_t length) {
    auto* read = static_cast<PngRead*>(png_get_io_ptr(png));
    if (length > read->data.size() - read->offset)
        png_error(png, "truncated");
    std::memcpy(out, read->data.data() + read->offset, length);
    read->offset += length;
}

[[noreturn]] void pngFail(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

void pngWarn(png_structp, png_const_charp) {}

// RGBA over white, into the row of RGB that the shrinker takes.
void addRgbaRow(PngRead& read, const std::uint8_t* rgba) {
    for (int x = 0; x < read.size.width; ++x) {
        const std::uint8_t* p = rgba + x * 4;
        const unsigned alpha = p[3];
        for (int c = 0; c < 3; ++c)
            read.rgb[static_cast<std::size_t>(x) * 3 + c] =
                static_cast<std::uint8_t>((p[c] * alpha + 255 * (255 - alpha) + 127) / 255);
    }
    read.shrinker->addRow(read.rgb.data());
}

// Reads the PNG in `read` into its shrinker. False on any failure; a picture
// cut short keeps the rows that came.
bool decodePngRows(PngRead* read) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFail, pngWarn);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    // Nothing here has a destructor: a longjmp back lands with every C++
    // object of the read on the heap, reached through `read`.
    if (setjmp(png_jmpbuf(png))) {
        const bool gotRows = read->shrinker != nullptr;
        png_destroy_read_struct(&png, &info, nullptr);
        return gotRows;
    }
    png_set_read_fn(png, read, pngRead);
    png_set_user_limits(png, maxPngSide, maxPngSide);
    png_set_chunk_malloc_max(png, 16 * 1024 * 1024);
    png_set_chunk_cache_max(png, 128);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    if (width == 0 || height == 0 || static_cast<std::uint64_t>(width) * height > maxDecodedPixels)
        png_error(png, "too large");
    png_set_expand(png);
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != static_cast<png_size_t>(width) * 4)
        png_error(png, "unexpected row format");

    read->size = {static_cast<int>(width), static_cast<int>(height)};
    read->target = fitted(read->size, read->maxSide);
    read->rgb.resize(static_cast<std::size_t>(width) * 3);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    if (passes > 1) {
        // An interlaced picture comes in passes over the whole of it.
        read->rows.resize(rowBytes * height);
        for (int pass = 0; pass < passes; ++pass) {
            for (png_uint_32 y = 0; y < height; ++y)
                png_read_row(png, &read->rows[rowBytes * y], nullptr);
        }
        read->shrinker = std::make_unique<Shrinker>(read->size, read->target);
        for (png_uint_32 y = 0; y < height; ++y)
            addRgbaRow(*read, &read->rows[rowBytes * y]);
    } else {
        read->rows.resize(rowBytes);
        read->shrinker = std::make_unique<Shrinker>(read->size, read->target);
        for (png_uint_32 y = 0; y < height; ++y) {
            png_read_row(png, read->rows.data(), nullptr);
            addRgbaRow(*read, read->rows.data());
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

std::optional<Picture> decodePng(std::string_view data, int maxSide) {
    auto read = std::make_unique<PngRead>();
    read->data = data;
    read->maxSide = maxSide;
    if (!decodePngRows(read.get()))
        return std::nullopt;
    return Picture{read->target, read->shrinker->finish()};
}

bool startsWith(std::string_view data, std::string_view signature) {
    return data.size() >= signature.size() && data.substr(0, signature.size()) == signature;
}

} // namespace

std::optional<std::string> coverJpeg(std::string_view picture, int maxSide) {
    if (maxSide < 1)
        return std::nullopt;
    std::optional<Picture> decoded;
    try {
        if (startsWith(picture, "\xFF\xD8\xFF"))
            decoded = decodeJpeg(picture, maxSide);
        else if (startsWith(picture, std::string_view("\x89PNG\r\n\x1A\n", 8)))
            decoded = decodePng(picture, maxSide);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    if (!decoded)
        return std::nullopt;
    return encodeJpeg(*decoded, coverQuality);
}

std::string contentHash(std::string_view bytes) {
    // A 128-bit hash of every byte, fast enough to run on each picture as it
    // is read (over ten times a cryptographic digest): the covers it names
    // are the user's own pictures, shown, never trusted for anything else.
    const XXH128_hash_t hash = XXH3_128bits(bytes.data(), bytes.size());
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, hash);
    static constexpr char hex[] = "0123456789abcdef";
    std::string text(2 * sizeof canonical.digest, '0');
    for (std::size_t i = 0; i < sizeof canonical.digest; ++i) {
        text[2 * i] = hex[canonical.digest[i] >> 4];
        text[2 * i + 1] = hex[canonical.digest[i] & 15];
    }
    return text;
}

} // namespace kova::image
