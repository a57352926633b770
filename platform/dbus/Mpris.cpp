/*
 * Publishes the player on the session bus through the MPRIS interfaces and turns the calls of
 * peers into the engine's remote handlers. State flows out: what the engine tells is stored,
 * changes are emitted as signals, and property reads are answered from the stored copy. Commands
 * flow in: a call or property write is matched to a table row by interface and name, and the row's
 * function runs a handler without changing the stored state itself. Setup is asynchronous (bus,
 * then objects, then name), so early state is stored but not signalled. GDBus callbacks reach the
 * service through weak pointers.
 */
#include "platform/dbus/Mpris.h"

#include "base/Config.h"
#include "base/MediaTypes.h"
#include "platform/glib/GRef.h"

#include <gio/gio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kova::dbus {
namespace {

// MPRIS clients find players by listing the bus names that begin with org.mpris.MediaPlayer2, so
// this prefix is what makes the player visible to them.
constexpr const char* busName = "org.mpris.MediaPlayer2.kova";
constexpr const char* objectPath = "/org/mpris/MediaPlayer2";
constexpr const char* rootInterface = "org.mpris.MediaPlayer2";
constexpr const char* playerInterface = "org.mpris.MediaPlayer2.Player";
// Track ids are ours: MPRIS keeps everything below /org/mpris for itself.
constexpr std::string_view trackPathPrefix = "/org/kova/Player/Track/";

// GDBus checks every incoming call and property write against these
// signatures, so a handler only ever sees arguments of the declared types.
constexpr const char* introspectionXml = R"XML(
<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="Fullscreen" type="b" access="readwrite"/>
    <property name="CanSetFullscreen" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="DesktopEntry" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek">
      <arg name="Offset" type="x" direction="in"/>
    </method>
    <method name="SetPosition">
      <arg name="TrackId" type="o" direction="in"/>
      <arg name="Position" type="x" direction="in"/>
    </method>
    <method name="OpenUri">
      <arg name="Uri" type="s" direction="in"/>
    </method>
    <signal name="Seeked">
      <arg name="Position" type="x"/>
    </signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="LoopStatus" type="s" access="readwrite"/>
    <property name="Shuffle" type="b" access="readwrite"/>
    <property name="Rate" type="d" access="readwrite"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="readwrite"/>
    <property name="Position" type="x" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>
)XML";

// Microseconds of a time in seconds, truncated; out-of-range times saturate
// (converting them would be undefined) and unknown ones give 0.
std::int64_t toMicros(double seconds) {
    if (!std::isfinite(seconds))
        return 0;
    // Casting INT64_MAX to double would round up to 2^63, which no longer fits the integer, so the
    // limit is spelled out as a double that does.
    constexpr double limit = 9223372036854774784.0; // the largest double below 2^63
    // Truncation drops the part below a microsecond: 1.9999999 s gives 1999999, not 2000000.
    return static_cast<std::int64_t>(std::clamp(std::trunc(seconds * 1e6), -limit, limit));
}

// D-Bus text must be UTF-8 without NUL; titles come from outside.
std::string busText(const std::string& text) {
    // The size is passed so that a NUL inside the text counts as an invalid byte and becomes
    // U+FFFD; without it the text would end there.
    glib::GUnique<char> valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
    return valid.get();
}

// The inverse of repeatOfLoopStatus(). MPRIS names what repeats: One is "Track", All is
// "Playlist".
const char* loopStatusName(platform::Repeat repeat) {
    switch (repeat) {
    case platform::Repeat::One:
        return "Track";
    case platform::Repeat::All:
        return "Playlist";
    case platform::Repeat::Off:
        break;
    }
    // Outside the switch, so that a value that matches no case also gives a valid name.
    return "None";
}

// The match is exact and case-sensitive: "track" gives nothing, which the LoopStatus writer
// answers with an error.
std::optional<platform::Repeat> repeatOfLoopStatus(std::string_view name) {
    if (name == "None")
        return platform::Repeat::Off;
    if (name == "Track")
        return platform::Repeat::One;
    if (name == "Playlist")
        return platform::Repeat::All;
    return std::nullopt;
}

// A GObject callback's user data: the service, held weakly, freed with the callback.
template <typename T> gpointer weakData(const std::shared_ptr<T>& object) {
    // Each call allocates a pointer of its own, because each registration frees its own. Sharing
    // one between two registrations would free it twice.
    return new std::weak_ptr<T>(object);
}
// Has the shape of a GDestroyNotify, so it can be handed to GDBus. T must be the type given to
// weakData(), since a gpointer carries no type to check.
template <typename T> void freeWeakData(gpointer data) {
    delete static_cast<std::weak_ptr<T>*>(data);
}
// Null once the service is gone. The result must be held for the whole callback: it keeps the
// service alive even if a handler drops its owner meanwhile.
template <typename T> std::shared_ptr<T> lockWeakData(gpointer data) {
    return static_cast<std::weak_ptr<T>*>(data)->lock();
}

} // namespace

// Held by a shared_ptr from the start, as weakData() needs shared_from_this(). The fields have no
// lock: calls from GDBus arrive on the main context that was current at registration, and the
// engine must call from that same thread.
class Mpris::Service : public std::enable_shared_from_this<Service> {
  public:
    Service() {
        // The description is ours and fixed; it always parses.
        node_.reset(g_dbus_node_info_new_for_xml(introspectionXml, nullptr));
    }

    // Separate from the constructor because shared_from_this() throws before a shared_ptr owns the
    // object.
    void start();
    void stop();

    void setRaiseHandler(std::function<void()> raise);
    // Replaces the whole set. The method and property tables call these without testing for empty
    // functions, so fields left alone must keep their do-nothing defaults.
    void setHandlers(platform::RemoteHandlers handlers) { handlers_ = std::move(handlers); }
    void setNowPlaying(const platform::NowPlayingInfo& info);
    void setPlaybackState(const platform::PlaybackState& state);
    void seeked(double seconds);

  private:
    // The item in the form the bus needs: texts have been through busText() already, so metadata()
    // can put them into variants unchecked.
    struct Track {
        // A D-Bus object path such as /org/kova/Player/Track/1.
        std::string id;
        std::string title;
        std::string artist;
        std::string album;
        // When absent, mpris:length is left out and neither positionMicros() nor setPosition() has
        // an upper bound.
        std::optional<std::int64_t> length; // microseconds
        std::string albumArtist;
        std::optional<std::int64_t> trackNumber;
        std::string artUrl;
    };
    using Action = void (*)(Service&, GVariant* parameters);
    using Reader = GVariant* (*)(const Service&);
    // False, with `error` set, for a value the property cannot take.
    using Writer = bool (*)(Service&, GVariant* value, GError** error);
    // A row of the command table. The views point at string literals, which live as long as the
    // program.
    struct Method {
        std::string_view interface;
        std::string_view name;
        Action run;
    };
    struct Property {
        std::string_view interface;
        std::string_view name;
        Reader read;
        Writer write = nullptr; // none: writes are accepted and change nothing
    };
    static const Method methods[];
    static const Property properties[];
    static const GDBusInterfaceVTable vtable;

    // Static, since GDBus takes plain C functions; the service comes back out of the data pointer.
    static void busReady(GObject* source, GAsyncResult* result, gpointer data);
    static void nameLost(GDBusConnection* connection, const gchar* name, gpointer data);
    static void methodCall(GDBusConnection* connection, const gchar* sender, const gchar* path,
                           const gchar* interface, const gchar* method, GVariant* parameters,
                           GDBusMethodInvocation* invocation, gpointer data);
    static GVariant* getProperty(GDBusConnection* connection, const gchar* sender,
                                 const gchar* path, const gchar* interface, const gchar* name,
                                 GError** error, gpointer data);
    static gboolean setProperty(GDBusConnection* connection, const gchar* sender, const gchar* path,
                                const gchar* interface, const gchar* name, GVariant* value,
                                GError** error, gpointer data);

    void exportOn(glib::GRef<GDBusConnection> connection);
    void reportUnavailable(const std::string& reason);
    void announce(const char* interface, const char* name, GVariant* value);
    void emitSeeked(std::int64_t micros);

    std::string playbackStatus() const;
    std::int64_t positionMicros() const;
    GVariant* metadata() const;
    void playPause();
    void setPosition(GVariant* parameters);

    glib::GUnique<GDBusNodeInfo> node_;
    glib::GRef<GCancellable> cancellable_;
    glib::GRef<GDBusConnection> connection_;
    // One id per exported interface. Empty means nothing is exported yet, and announce() and
    // emitSeeked() then stay silent.
    std::vector<guint> registrations_;
    // Zero while no name has been asked for.
    guint ownerId_ = 0;
    bool reported_ = false;

    platform::RemoteHandlers handlers_;
    std::function<void()> raise_;
    // Empty until the first setNowPlaying(); peers then read an empty Metadata dictionary.
    std::optional<Track> track_;
    // Raised before use, so the first id ends in 1 and no id comes back for a later item.
    std::uint64_t trackCount_ = 0;
    // The itemStart of track_; without a track it means nothing, as its 0 could equal a real
    // start.
    std::uint64_t trackStart_ = 0;
    // Its position is the one at toldAt_, not the current one; positionMicros() works out the
    // latter.
    platform::PlaybackState state_;
    // When the engine last told the position (monotonic microseconds).
    gint64 toldAt_ = 0;
};

// Rows must agree with the introspection XML: a method declared there but missing here is answered
// with UnknownMethod.
const Mpris::Service::Method Mpris::Service::methods[] = {
    {rootInterface, "Raise",
     [](Service& s, GVariant*) {
         // Unlike the remote handlers this one may be empty; CanRaise is false then.
         if (s.raise_)
             s.raise_();
     }},
    // The program ends only with its window or its input (CanQuit is false).
    {rootInterface, "Quit", [](Service&, GVariant*) {}},
    {playerInterface, "Play", [](Service& s, GVariant*) { s.handlers_.play(); }},
    {playerInterface, "Pause", [](Service& s, GVariant*) { s.handlers_.pause(); }},
    {playerInterface, "PlayPause", [](Service& s, GVariant*) { s.playPause(); }},
    {playerInterface, "Next", [](Service& s, GVariant*) { s.handlers_.next(); }},
    {playerInterface, "Previous", [](Service& s, GVariant*) { s.handlers_.previous(); }},
    {playerInterface, "Stop", [](Service& s, GVariant*) { s.handlers_.stop(); }},
    {playerInterface, "Seek",
     [](Service& s, GVariant* p) {
         // Exactly 64 bits wide, because g_variant_get writes a full gint64 through the pointer.
         gint64 offset = 0;
         g_variant_get(p, "(x)", &offset);
         // Microseconds become seconds with the sign kept: -5000000 moves back by 5.0.
         s.handlers_.seekBy(static_cast<double>(offset) / 1e6);
     }},
    {playerInterface, "SetPosition", [](Service& s, GVariant* p) { s.setPosition(p); }},
    // Only files of the library play, and only from the page's queue.
    {playerInterface, "OpenUri", [](Service&, GVariant*) {}},
};

// Readers return floating variants, which GDBus takes over. A third entry makes a row writable;
// the writer passes the wish to the engine and leaves state_ alone, so peers see the new value
// when the engine tells it back.
const Mpris::Service::Property Mpris::Service::properties[] = {
    {rootInterface, "CanQuit", [](const Service&) { return g_variant_new_boolean(FALSE); }},
    {rootInterface, "Fullscreen", [](const Service&) { return g_variant_new_boolean(FALSE); }},
    {rootInterface, "CanSetFullscreen",
     [](const Service&) { return g_variant_new_boolean(FALSE); }},
    {rootInterface, "CanRaise",
     [](const Service& s) { return g_variant_new_boolean(s.raise_ != nullptr); }},
    {rootInterface, "HasTrackList", [](const Service&) { return g_variant_new_boolean(FALSE); }},
    {rootInterface, "Identity", [](const Service&) { return g_variant_new_string("Kova"); }},
    {rootInterface, "DesktopEntry",
     [](const Service&) { return g_variant_new_string(config::appId); }},
    {rootInterface, "SupportedUriSchemes",
     [](const Service&) {
         const char* const schemes[] = {"file"};
         // The count is given because the array has no null at its end.
         return g_variant_new_strv(schemes, 1);
     }},
    {rootInterface, "SupportedMimeTypes",
     [](const Service&) {
         GVariantBuilder builder;
         g_variant_builder_init(&builder, G_VARIANT_TYPE_STRING_ARRAY);
         // A string_view need not end in NUL, while "s" expects a C string, hence the temporary;
         // the builder copies it before it dies.
         for (std::string_view type : knownContentTypes())
             g_variant_builder_add(&builder, "s", std::string(type).c_str());
         return g_variant_builder_end(&builder);
     }},
    {playerInterface, "PlaybackStatus",
     [](const Service& s) { return g_variant_new_string(s.playbackStatus().c_str()); }},
    {playerInterface, "LoopStatus",
     [](const Service& s) { return g_variant_new_string(loopStatusName(s.state_.repeat)); },
     [](Service& s, GVariant* value, GError** error) {
         const auto repeat = repeatOfLoopStatus(g_variant_get_string(value, nullptr));
         // Returning false obliges the writer to set the error, which becomes the peer's reply.
         if (!repeat) {
             g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                         "LoopStatus is None, Track or Playlist");
             return false;
         }
         // No signal here: LoopStatus is announced by setPlaybackState() once the engine has
         // changed mode.
         s.handlers_.setRepeat(*repeat);
         return true;
     }},
    {playerInterface, "Shuffle",
     [](const Service& s) { return g_variant_new_boolean(s.state_.shuffle); },
     [](Service& s, GVariant* value, GError**) {
         s.handlers_.setShuffle(g_variant_get_boolean(value));
         return true;
     }},
    {playerInterface, "Rate", [](const Service& s) { return g_variant_new_double(s.state_.rate); }},
    {playerInterface, "Metadata", [](const Service& s) { return s.metadata(); }},
    {playerInterface, "Volume",
     [](const Service& s) { return g_variant_new_double(s.state_.volume); },
     [](Service& s, GVariant* value, GError**) {
         // Peers may send anything; below 0 is silence, above 1 is full.
         const double volume = g_variant_get_double(value);
         // NaN has to be caught first, since clamp would pass it through unchanged. Otherwise 1.5
         // becomes 1 and -0.2 becomes 0. A NaN is dropped without an error.
         if (!std::isnan(volume))
             s.handlers_.setVolume(std::clamp(volume, 0.0, 1.0));
         return true;
     }},
    {playerInterface, "Position",
     [](const Service& s) { return g_variant_new_int64(s.positionMicros()); }},
    {playerInterface, "MinimumRate", [](const Service&) { return g_variant_new_double(0.25); }},
    {playerInterface, "MaximumRate", [](const Service&) { return g_variant_new_double(4.0); }},
    {playerInterface, "CanGoNext",
     [](const Service& s) { return g_variant_new_boolean(s.state_.canGoNext); }},
    {playerInterface, "CanGoPrevious",
     [](const Service& s) { return g_variant_new_boolean(s.state_.canGoPrevious); }},
    {playerInterface, "CanPlay", [](const Service&) { return g_variant_new_boolean(TRUE); }},
    {playerInterface, "CanPause", [](const Service&) { return g_variant_new_boolean(TRUE); }},
    {playerInterface, "CanSeek", [](const Service&) { return g_variant_new_boolean(TRUE); }},
    {playerInterface, "CanControl", [](const Service&) { return g_variant_new_boolean(TRUE); }},
};

// The order is fixed by GDBus: call, get, set, then reserved padding.
const GDBusInterfaceVTable Mpris::Service::vtable = {
    &Service::methodCall, &Service::getProperty, &Service::setProperty, {}};

void Mpris::Service::start() {
    if (!node_) {
        reportUnavailable("the service description does not parse");
        return;
    }
    // g_cancellable_new returns a reference the caller owns, so it is adopted, not added to.
    cancellable_ = glib::adoptRef(g_cancellable_new());
    // Returns at once; busReady() runs later from the main loop. This call takes no free function
    // for its data, so busReady() has to free it.
    g_bus_get(G_BUS_TYPE_SESSION, cancellable_.get(), &Service::busReady,
              weakData(shared_from_this()));
}

void Mpris::Service::busReady(GObject*, GAsyncResult* result, gpointer data) {
    glib::GUniqueOut<GError> error;
    auto connection = glib::adoptRef(g_bus_get_finish(result, error.out()));
    // Locked before the weak pointer is freed, and freed before the first return, so that no path
    // leaks it.
    auto self = lockWeakData<Service>(data);
    freeWeakData<Service>(data);
    // A cancelled lookup means stop() has run, which is no failure to report. g_error_matches
    // accepts a null error, as on success.
    if (!self || g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
        return;
    if (!connection) {
        self->reportUnavailable(error ? error->message : "no session bus");
        return;
    }
    self->exportOn(std::move(connection));
}

// Objects are exported before the name is requested, so a peer that reacts to the name appearing
// finds them there already.
void Mpris::Service::exportOn(glib::GRef<GDBusConnection> connection) {
    // Losing the bus must not end the program, only its media controls.
    g_dbus_connection_set_exit_on_close(connection.get(), FALSE);
    connection_ = std::move(connection);
    // Both interfaces live at the same object path but need a registration each.
    for (const char* name : {rootInterface, playerInterface}) {
        glib::GUniqueOut<GError> error;
        const guint id = g_dbus_connection_register_object(
            connection_.get(), objectPath, g_dbus_node_info_lookup_interface(node_.get(), name),
            &vtable, weakData(shared_from_this()), &freeWeakData<Service>, error.out());
        // Zero means failure. The name is then not requested, and an interface registered before
        // it stays in registrations_ for stop() to remove.
        if (id == 0) {
            reportUnavailable(error ? error->message : "the object cannot be exported");
            return;
        }
        registrations_.push_back(id);
    }
    // Without flags an existing owner is not replaced: the request waits in the bus's queue and
    // nameLost() is told. The null is the handler for getting the name, which needs no action.
    ownerId_ = g_bus_own_name_on_connection(connection_.get(), busName, G_BUS_NAME_OWNER_FLAGS_NONE,
                                            nullptr, &Service::nameLost,
                                            weakData(shared_from_this()), &freeWeakData<Service>);
}

// An open connection means the name is held elsewhere; a null or closed one means the bus itself
// is gone. Registrations and ownerId_ are kept, so stop() still releases them.
void Mpris::Service::nameLost(GDBusConnection* connection, const gchar*, gpointer data) {
    if (auto self = lockWeakData<Service>(data)) {
        self->reportUnavailable(connection && !g_dbus_connection_is_closed(connection)
                                    ? std::string("another program owns ") + busName
                                    : "the session bus went away");
    }
}

void Mpris::Service::reportUnavailable(const std::string& reason) {
    // Only the first reason is printed: a taken name followed by a lost bus gives one line.
    if (std::exchange(reported_, true))
        return;
    std::fprintf(stderr, "kova: media controls are unavailable: %s\n", reason.c_str());
    std::fflush(stderr);
}

// Cancels a lookup still under way, gives up the name before the objects behind it vanish, and
// drops the connection last because unregistering needs it. Each step is skipped when setup never
// got that far.
void Mpris::Service::stop() {
    if (cancellable_)
        g_cancellable_cancel(cancellable_.get());
    // Zeroed in the same step, so a second stop() does not give the name up twice.
    if (ownerId_ != 0)
        g_bus_unown_name(std::exchange(ownerId_, 0));
    for (guint id : registrations_)
        g_dbus_connection_unregister_object(connection_.get(), id);
    registrations_.clear();
    connection_.reset();
}

void Mpris::Service::setRaiseHandler(std::function<void()> raise) {
    // Taken before the move. The comparison is of presence only: swapping one handler for another
    // leaves CanRaise as it was and announces nothing.
    const bool could = raise_ != nullptr;
    raise_ = std::move(raise);
    if (could != (raise_ != nullptr))
        announce(rootInterface, "CanRaise", g_variant_new_boolean(raise_ != nullptr));
}

// Starts numbered 7, 7, 8 get the ids Track/1, Track/1, Track/2. The test for track_ matters on
// the first call, when itemStart may equal the initial trackStart_ of 0 with no id to keep.
void Mpris::Service::setNowPlaying(const platform::NowPlayingInfo& info) {
    Track track;
    // News about the item playing keeps its id, so that a peer's SetPosition
    // for it still counts.
    if (track_ && info.itemStart == trackStart_)
        track.id = track_->id;
    else
        track.id = std::string(trackPathPrefix) + std::to_string(++trackCount_);
    trackStart_ = info.itemStart;
    track.title = busText(info.title);
    track.artist = busText(info.artist);
    track.album = busText(info.album);
    // A length of 0 is kept; a NaN, infinite or negative one counts as unknown.
    if (info.duration && std::isfinite(*info.duration) && *info.duration >= 0)
        track.length = toMicros(*info.duration);
    track.albumArtist = busText(info.albumArtist);
    track.trackNumber = info.trackNumber;
    track.artUrl = busText(info.artUrl);
    // Stored before the announcement, because metadata() reads track_.
    track_ = std::move(track);
    announce(playerInterface, "Metadata", metadata());
}

void Mpris::Service::setPlaybackState(const platform::PlaybackState& state) {
    // state_ is replaced before any signal, as playbackStatus() reads it, and the old copy decides
    // which properties are announced.
    const auto before = std::exchange(state_, state);
    // Must change together with state_.position, or positionMicros() would add the time since the
    // previous report to the new position. The position itself is not announced here; jumps go
    // through seeked().
    toldAt_ = g_get_monotonic_time();
    if (before.status != state.status)
        announce(playerInterface, "PlaybackStatus", g_variant_new_string(playbackStatus().c_str()));
    if (before.repeat != state.repeat)
        announce(playerInterface, "LoopStatus", g_variant_new_string(loopStatusName(state.repeat)));
    if (before.shuffle != state.shuffle)
        announce(playerInterface, "Shuffle", g_variant_new_boolean(state.shuffle));
    if (before.rate != state.rate)
        announce(playerInterface, "Rate", g_variant_new_double(state.rate));
    if (before.volume != state.volume)
        announce(playerInterface, "Volume", g_variant_new_double(state.volume));
    if (before.canGoNext != state.canGoNext)
        announce(playerInterface, "CanGoNext", g_variant_new_boolean(state.canGoNext));
    if (before.canGoPrevious != state.canGoPrevious)
        announce(playerInterface, "CanGoPrevious", g_variant_new_boolean(state.canGoPrevious));
}

void Mpris::Service::seeked(double seconds) {
    state_.position = seconds;
    toldAt_ = g_get_monotonic_time();
    // Goes through positionMicros() for its bounds: a jump to 500 s in a 300 s item is signalled
    // as 300000000.
    emitSeeked(positionMicros());
}

void Mpris::Service::emitSeeked(std::int64_t micros) {
    if (!connection_ || registrations_.empty())
        return;
    // The null destination makes it a broadcast. The cast matters because variadic arguments are
    // not converted to the width "x" expects.
    g_dbus_connection_emit_signal(connection_.get(), nullptr, objectPath, playerInterface, "Seeked",
                                  g_variant_new("(x)", static_cast<gint64>(micros)), nullptr);
}

std::string Mpris::Service::playbackStatus() const {
    switch (state_.status) {
    case platform::PlaybackStatus::Playing:
        return "Playing";
    case platform::PlaybackStatus::Paused:
        return "Paused";
    case platform::PlaybackStatus::Stopped:
        break;
    }
    return "Stopped";
}

// Where playback is now: what the engine told last, counted on at the rate
// while playing, and never beyond the item's length.
std::int64_t Mpris::Service::positionMicros() const {
    double seconds = state_.position;
    // Told 10 s at rate 1.5 and read 4 s later, this gives 16 s, or 15 s when the item is that
    // long. The monotonic clock keeps changes of the system time out of it.
    if (state_.status == platform::PlaybackStatus::Playing)
        seconds += static_cast<double>(g_get_monotonic_time() - toldAt_) / 1e6 * state_.rate;
    // A negative position reads as 0.
    std::int64_t micros = std::max<std::int64_t>(toMicros(seconds), 0);
    if (track_ && track_->length)
        micros = std::min(micros, *track_->length);
    return micros;
}

void Mpris::Service::announce(const char* interface, const char* name, GVariant* value) {
    // Takes over the floating value before the early return, so that it is freed also when nobody
    // is told.
    g_variant_ref_sink(value);
    glib::GUnique<GVariant> owned(value);
    if (!connection_ || registrations_.empty())
        return;
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&changed, "{sv}", name, value);
    // The builder passed for a{sv} is consumed by g_variant_new; the null after it stands for an
    // empty list of invalidated properties.
    g_dbus_connection_emit_signal(
        connection_.get(), nullptr, objectPath, "org.freedesktop.DBus.Properties",
        "PropertiesChanged", g_variant_new("(sa{sv}as)", interface, &changed, nullptr), nullptr);
}

// Returns a floating variant that the caller must sink or pass on, as announce() and GDBus do.
GVariant* Mpris::Service::metadata() const {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    if (track_) {
        // MPRIS wants a list of artists, so the one text becomes a list of one, even when it is
        // empty.
        const char* artists[] = {track_->artist.c_str()};
        g_variant_builder_add(&builder, "{sv}", "mpris:trackid",
                              g_variant_new_object_path(track_->id.c_str()));
        g_variant_builder_add(&builder, "{sv}", "xesam:title",
                              g_variant_new_string(track_->title.c_str()));
        g_variant_builder_add(&builder, "{sv}", "xesam:artist", g_variant_new_strv(artists, 1));
        g_variant_builder_add(&builder, "{sv}", "xesam:album",
                              g_variant_new_string(track_->album.c_str()));
        if (track_->length)
            g_variant_builder_add(&builder, "{sv}", "mpris:length",
                                  g_variant_new_int64(*track_->length));
        // Facts from the metadata index, only when it knows them.
        if (!track_->albumArtist.empty()) {
            const char* albumArtists[] = {track_->albumArtist.c_str()};
            g_variant_builder_add(&builder, "{sv}", "xesam:albumArtist",
                                  g_variant_new_strv(albumArtists, 1));
        }
        // The bus type is 32 bits wide. A larger number is left out, since the cast would wrap it:
        // 4294967297 would show as track 1.
        if (track_->trackNumber && *track_->trackNumber >= INT32_MIN &&
            *track_->trackNumber <= INT32_MAX)
            g_variant_builder_add(&builder, "{sv}", "xesam:trackNumber",
                                  g_variant_new_int32(static_cast<gint32>(*track_->trackNumber)));
        if (!track_->artUrl.empty())
            g_variant_builder_add(&builder, "{sv}", "mpris:artUrl",
                                  g_variant_new_string(track_->artUrl.c_str()));
    }
    return g_variant_builder_end(&builder);
}

// Media keys send PlayPause; it follows what the engine believes, not the
// sound server.
void Mpris::Service::playPause() {
    // Stopped counts like paused: the key starts playback.
    if (state_.status == platform::PlaybackStatus::Playing)
        handlers_.pause();
    else
        handlers_.play();
}

// Peers must ignore a position for another track, a negative one, and one
// beyond the end of the track when its length is known. The engine announces
// the jump (Seeked) when it has made it.
void Mpris::Service::setPosition(GVariant* parameters) {
    const gchar* trackId = nullptr;
    gint64 position = 0;
    // "&o" lends a pointer into the parameters instead of a copy, so trackId must not be freed or
    // kept after them.
    g_variant_get(parameters, "(&ox)", &trackId, &position);
    // The id check catches a peer that acts on the previous item after the queue has moved on.
    // Such calls still get a normal reply.
    if (!track_ || track_->id != trackId || position < 0)
        return;
    // The very end is allowed: with a length of 180000000, that position passes as 180.0 s and
    // 180000001 is ignored.
    if (track_->length && position > *track_->length)
        return;
    handlers_.changePosition(static_cast<double>(position) / 1e6);
}

void Mpris::Service::methodCall(GDBusConnection*, const gchar*, const gchar*,
                                const gchar* interface, const gchar* method, GVariant* parameters,
                                GDBusMethodInvocation* invocation, gpointer data) {
    auto self = lockWeakData<Service>(data);
    // The table holds string_views, so this compares the text of the C strings, not their
    // addresses.
    const auto row = std::find_if(std::begin(methods), std::end(methods), [&](const Method& m) {
        return m.interface == interface && m.name == method;
    });
    // Every path must answer the invocation exactly once: the return functions take it over, and a
    // peer left without an answer waits until its timeout.
    if (!self || row == std::end(methods)) {
        g_dbus_method_invocation_return_dbus_error(
            invocation, "org.freedesktop.DBus.Error.UnknownMethod", "No such method");
        return;
    }
    // Nothing may unwind into GDBus.
    try {
        // Runs to its end before the reply goes out, so a slow handler delays the peer and the
        // loop.
        row->run(*self, parameters);
    } catch (...) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                   "The command failed");
        return;
    }
    // Null means an empty result, which fits since no method declares an output argument.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* Mpris::Service::getProperty(GDBusConnection*, const gchar*, const gchar*,
                                      const gchar* interface, const gchar* name, GError** error,
                                      gpointer data) {
    auto self = lockWeakData<Service>(data);
    const auto row =
        std::find_if(std::begin(properties), std::end(properties),
                     [&](const Property& p) { return p.interface == interface && p.name == name; });
    if (self && row != std::end(properties)) {
        // An exception ends up at the error below: GDBus requires a null result to come with the
        // error set.
        try {
            return row->read(*self);
        } catch (...) {
        }
    }
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "No such property");
    return nullptr;
}

// LoopStatus, Shuffle and Volume reach the engine, which then tells the new
// state back. Rate and Fullscreen are writable for MPRIS clients, but the
// player offers no remote control of them: writes are accepted and change
// nothing.
gboolean Mpris::Service::setProperty(GDBusConnection*, const gchar*, const gchar*,
                                     const gchar* interface, const gchar* name, GVariant* value,
                                     GError** error, gpointer data) {
    auto self = lockWeakData<Service>(data);
    const auto row =
        std::find_if(std::begin(properties), std::end(properties),
                     [&](const Property& p) { return p.interface == interface && p.name == name; });
    // GDBus refuses writes to read-only properties before this point, so a row without a writer is
    // one declared writable, such as Rate. A write that arrives after the service is gone is also
    // accepted.
    if (!self || row == std::end(properties) || !row->write)
        return TRUE;
    try {
        return row->write(*self, value, error) ? TRUE : FALSE;
    } catch (...) {
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_FAILED, "The change failed");
        return FALSE;
    }
}

Mpris::Mpris() : service_(std::make_shared<Service>()) {
    // Runs once make_shared has finished, when shared_from_this() works.
    service_->start();
}

Mpris::~Mpris() {
    // Done while the service still exists; callbacks that arrive afterwards find their weak
    // pointer expired and do nothing to it.
    service_->stop();
}

void Mpris::setRaiseHandler(std::function<void()> raise) {
    service_->setRaiseHandler(std::move(raise));
}

void Mpris::setHandlers(platform::RemoteHandlers handlers) {
    service_->setHandlers(std::move(handlers));
}

// May be called before the bus has answered: the service keeps the item, and peers read it once
// the objects are exported.
void Mpris::setNowPlaying(const platform::NowPlayingInfo& info) {
    service_->setNowPlaying(info);
}

void Mpris::setPlaybackState(const platform::PlaybackState& state) {
    service_->setPlaybackState(state);
}

void Mpris::seeked(double seconds) {
    service_->seeked(seconds);
}

} // namespace kova::dbus
