#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace kova::gst {

// What GStreamer finds in the container of a media file.
struct ProbedMedia {
    std::int64_t durationMs = 0; // 0 when unknown
    std::string title;           // the container's title tag, as given
};

// Looks into the open file `fd` with GStreamer's discoverer: it reads the
// container and parses the streams without playing them. Nothing when the
// file is no media GStreamer knows, when `timeoutSeconds` pass, or once
// `cancelled` is set (noticed within a twentieth of a second). Blocks; call
// it off the main loop.
std::optional<ProbedMedia> probeMedia(int fd, double timeoutSeconds,
                                      const std::atomic<bool>* cancelled = nullptr);

} // namespace kova::gst
