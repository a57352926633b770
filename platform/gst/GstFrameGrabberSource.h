#pragma once

#include <gst/gst.h>

namespace kova::gst {

// A source element that reads an open regular file by descriptor with pread,
// offering random access (pull mode) as GStreamer's file source does, so that
// demuxers read a video given as a descriptor as fast as one given by path.
// GStreamer's own fdsrc offers only a stream (push mode), which costs
// containers with their index at the end up to twice the time. The
// descriptor stays the caller's and must outlive the element.
GstElement* makeDescriptorSource(int fd);

} // namespace kova::gst
