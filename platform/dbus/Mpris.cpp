#include "platform/dbus/Mpris.h"

#include "base/Config.h"
#include "base/MediaTypes.h"
#include "platform/glib/GRef.h"
#include "player/PlayerEngine.h"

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
    constexpr double limit = 9223372036854774784.0; // the largest double below 2^63
    return static_cast<std::int64_t>(std::clamp(std::trunc(seconds * 1e6), -limit, limit));
}

// D-Bus text must be UTF-8 without NUL; titles come from outside.
std::string busText(const std::string& text) {
    glib::GUnique<char> valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
    return valid.get();
}

// A GObject callback's user data: the service, held weakly, freed with the callback.
template <typename T> gpointer weakData(const std::shared_ptr<T>& object) {
    return new std::weak_ptr<T>(object);
}
template <typename T> void freeWeakData(gpointer data) {
    delete static_cast<std::weak_ptr<T>*>(data);
}
template <typename T> std::shared_ptr<T> lockWeakData(gpointer data) {
    return static_cast<std::weak_ptr<T>*>(data)->lock();
}

} // namespace

class Mpris::Service : public std::enable_shared_from_this<Service> {
  public:
    Service() {
        // The description is ours and fixed; it always parses.
        node_.reset(g_dbus_node_info_new_for_xml(introspectionXml, nullptr));
    }

    void start();
    void stop();

    void attach(const std::shared_ptr<PlayerEngine>& engine);
    void setRaiseHandler(std::function<void()> raise);
    void setHandlers(platform::RemoteHandlers handlers) { handlers_ = std::move(handlers); }
    void setNowPlaying(const platform::NowPlayingInfo& info);

  private:
    struct Track {
        std::string id;
        std::string title;
        std::string artist;
        std::string album;
        std::optional<std::int64_t> length; // microseconds
    };
    using Action = void (*)(Service&, GVariant* parameters);
    using Reader = GVariant* (*)(const Service&);
    struct Method {
        std::string_view interface;
        std::string_view name;
        Action run;
    };
    struct Property {
        std::string_view interface;
        std::string_view name;
        Reader read;
    };
    static const Method methods[];
    static const Property properties[];
    static const GDBusInterfaceVTable vtable;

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
    void scheduleRefresh();
    void refresh();
    void announce(const char* interface, const char* name, GVariant* value);

    bool isPlaying() const;
    std::string playbackStatus() const;
    double rate() const;
    GVariant* metadata() const;
    void playPause();
    void setPosition(GVariant* parameters);

    glib::GUnique<GDBusNodeInfo> node_;
    glib::GRef<GCancellable> cancellable_;
    glib::GRef<GDBusConnection> connection_;
    std::vector<guint> registrations_;
    guint ownerId_ = 0;
    bool reported_ = false;
    glib::GUnique<GSource> pendingRefresh_;

    std::weak_ptr<PlayerEngine> engine_;
    platform::RemoteHandlers handlers_;
    std::function<void()> raise_;
    std::optional<Track> track_;
    std::uint64_t trackCount_ = 0;
    // What clients were last told, so that only changes are announced.
    std::string announcedStatus_;
    double announcedRate_ = 1.0;
};

const Mpris::Service::Method Mpris::Service::methods[] = {
    {rootInterface, "Raise",
     [](Service& s, GVariant*) {
         if (s.raise_)
             s.raise_();
     }},
    // The program ends only with its window or its input (CanQuit is false).
    {rootInterface, "Quit", [](Service&, GVariant*) {}},
    {playerInterface, "Play",
     [](Service& s, GVariant*) {
         if (s.handlers_.play)
             s.handlers_.play();
     }},
    {playerInterface, "Pause",
     [](Service& s, GVariant*) {
         if (s.handlers_.pause)
             s.handlers_.pause();
     }},
    {playerInterface, "PlayPause", [](Service& s, GVariant*) { s.playPause(); }},
    {playerInterface, "Next",
     [](Service& s, GVariant*) {
         if (s.handlers_.next)
             s.handlers_.next();
     }},
    {playerInterface, "Previous",
     [](Service& s, GVariant*) {
         if (s.handlers_.previous)
             s.handlers_.previous();
     }},
    {playerInterface, "SetPosition", [](Service& s, GVariant* p) { s.setPosition(p); }},
    // The player obeys only the commands above; these are accepted and do nothing.
    {playerInterface, "Stop", [](Service&, GVariant*) {}},
    {playerInterface, "Seek", [](Service&, GVariant*) {}},
    {playerInterface, "OpenUri", [](Service&, GVariant*) {}},
};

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
         return g_variant_new_strv(schemes, 1);
     }},
    {rootInterface, "SupportedMimeTypes",
     [](const Service&) {
         GVariantBuilder builder;
         g_variant_builder_init(&builder, G_VARIANT_TYPE_STRING_ARRAY);
         for (std::string_view type : knownContentTypes())
             g_variant_builder_add(&builder, "s", std::string(type).c_str());
         return g_variant_builder_end(&builder);
     }},
    {playerInterface, "PlaybackStatus",
     [](const Service& s) { return g_variant_new_string(s.playbackStatus().c_str()); }},
    {playerInterface, "Rate", [](const Service& s) { return g_variant_new_double(s.rate()); }},
    {playerInterface, "Metadata", [](const Service& s) { return s.metadata(); }},
    {playerInterface, "Volume", [](const Service&) { return g_variant_new_double(1.0); }},
    {playerInterface, "Position",
     [](const Service& s) {
         const auto engine = s.engine_.lock();
         return g_variant_new_int64(engine ? toMicros(engine->position()) : 0);
     }},
    {playerInterface, "MinimumRate", [](const Service&) { return g_variant_new_double(0.25); }},
    {playerInterface, "MaximumRate", [](const Service&) { return g_variant_new_double(4.0); }},
    {playerInterface, "CanGoNext", [](const Service&) { return g_variant_new_boolean(TRUE); }},
    {playerInterface, "CanGoPrevious", [](const Service&) { return g_variant_new_boolean(TRUE); }},
    {playerInterface, "CanPlay", [](const Service&) { return g_variant_new_boolean(TRUE); }},
    {playerInterface, "CanPause", [](const Service&) { return g_variant_new_boolean(TRUE); }},
    {playerInterface, "CanSeek", [](const Service&) { return g_variant_new_boolean(TRUE); }},
    {playerInterface, "CanControl", [](const Service&) { return g_variant_new_boolean(TRUE); }},
};

const GDBusInterfaceVTable Mpris::Service::vtable = {
    &Service::methodCall, &Service::getProperty, &Service::setProperty, {}};

void Mpris::Service::start() {
    if (!node_) {
        reportUnavailable("the service description does not parse");
        return;
    }
    cancellable_ = glib::adoptRef(g_cancellable_new());
    g_bus_get(G_BUS_TYPE_SESSION, cancellable_.get(), &Service::busReady,
              weakData(shared_from_this()));
}

void Mpris::Service::busReady(GObject*, GAsyncResult* result, gpointer data) {
    glib::GUniqueOut<GError> error;
    auto connection = glib::adoptRef(g_bus_get_finish(result, error.out()));
    auto self = lockWeakData<Service>(data);
    freeWeakData<Service>(data);
    if (!self || g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
        return;
    if (!connection) {
        self->reportUnavailable(error ? error->message : "no session bus");
        return;
    }
    self->exportOn(std::move(connection));
}

void Mpris::Service::exportOn(glib::GRef<GDBusConnection> connection) {
    // Losing the bus must not end the program, only its media controls.
    g_dbus_connection_set_exit_on_close(connection.get(), FALSE);
    connection_ = std::move(connection);
    for (const char* name : {rootInterface, playerInterface}) {
        glib::GUniqueOut<GError> error;
        const guint id = g_dbus_connection_register_object(
            connection_.get(), objectPath, g_dbus_node_info_lookup_interface(node_.get(), name),
            &vtable, weakData(shared_from_this()), &freeWeakData<Service>, error.out());
        if (id == 0) {
            reportUnavailable(error ? error->message : "the object cannot be exported");
            return;
        }
        registrations_.push_back(id);
    }
    announcedStatus_ = playbackStatus();
    announcedRate_ = rate();
    ownerId_ = g_bus_own_name_on_connection(connection_.get(), busName, G_BUS_NAME_OWNER_FLAGS_NONE,
                                            nullptr, &Service::nameLost,
                                            weakData(shared_from_this()), &freeWeakData<Service>);
}

void Mpris::Service::nameLost(GDBusConnection* connection, const gchar*, gpointer data) {
    if (auto self = lockWeakData<Service>(data)) {
        self->reportUnavailable(connection && !g_dbus_connection_is_closed(connection)
                                    ? std::string("another program owns ") + busName
                                    : "the session bus went away");
    }
}

void Mpris::Service::reportUnavailable(const std::string& reason) {
    if (std::exchange(reported_, true))
        return;
    std::fprintf(stderr, "kova: media controls are unavailable: %s\n", reason.c_str());
    std::fflush(stderr);
}

void Mpris::Service::stop() {
    pendingRefresh_.reset();
    if (cancellable_)
        g_cancellable_cancel(cancellable_.get());
    if (ownerId_ != 0)
        g_bus_unown_name(std::exchange(ownerId_, 0));
    for (guint id : registrations_)
        g_dbus_connection_unregister_object(connection_.get(), id);
    registrations_.clear();
    connection_.reset();
}

void Mpris::Service::attach(const std::shared_ptr<PlayerEngine>& engine) {
    engine_ = engine;
    if (!engine)
        return;
    // The engine tells observers before it stores the new value, so the
    // status is read on a later turn of the loop.
    std::weak_ptr<Service> weak = weak_from_this();
    engine->observePlaying([weak](bool) {
        if (auto self = weak.lock())
            self->scheduleRefresh();
    });
    scheduleRefresh();
}

void Mpris::Service::setRaiseHandler(std::function<void()> raise) {
    const bool could = raise_ != nullptr;
    raise_ = std::move(raise);
    if (could != (raise_ != nullptr))
        announce(rootInterface, "CanRaise", g_variant_new_boolean(raise_ != nullptr));
}

void Mpris::Service::setNowPlaying(const platform::NowPlayingInfo& info) {
    Track track;
    track.id = std::string(trackPathPrefix) + std::to_string(++trackCount_);
    track.title = busText(info.title);
    track.artist = busText(info.artist);
    track.album = busText(info.album);
    if (info.duration && std::isfinite(*info.duration) && *info.duration >= 0)
        track.length = toMicros(*info.duration);
    track_ = std::move(track);
    announce(playerInterface, "Metadata", metadata());
}

void Mpris::Service::scheduleRefresh() {
    if (pendingRefresh_)
        return;
    pendingRefresh_.reset(g_idle_source_new());
    g_source_set_callback(
        pendingRefresh_.get(),
        [](gpointer data) -> gboolean {
            if (auto self = lockWeakData<Service>(data)) {
                self->pendingRefresh_.reset();
                self->refresh();
            }
            return G_SOURCE_REMOVE;
        },
        weakData(shared_from_this()), &freeWeakData<Service>);
    g_source_attach(pendingRefresh_.get(), nullptr);
}

void Mpris::Service::refresh() {
    if (const auto status = playbackStatus(); status != announcedStatus_) {
        announcedStatus_ = status;
        announce(playerInterface, "PlaybackStatus", g_variant_new_string(status.c_str()));
    }
    // The speed has no signal of its own; a new one takes effect when playback
    // starts, which is when it is looked at here.
    if (const double r = rate(); r != announcedRate_) {
        announcedRate_ = r;
        announce(playerInterface, "Rate", g_variant_new_double(r));
    }
}

void Mpris::Service::announce(const char* interface, const char* name, GVariant* value) {
    g_variant_ref_sink(value);
    glib::GUnique<GVariant> owned(value);
    if (!connection_ || registrations_.empty())
        return;
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&changed, "{sv}", name, value);
    g_dbus_connection_emit_signal(
        connection_.get(), nullptr, objectPath, "org.freedesktop.DBus.Properties",
        "PropertiesChanged", g_variant_new("(sa{sv}as)", interface, &changed, nullptr), nullptr);
}

bool Mpris::Service::isPlaying() const {
    const auto engine = engine_.lock();
    return engine && engine->isPlaying();
}

std::string Mpris::Service::playbackStatus() const {
    const auto engine = engine_.lock();
    if (!engine || !engine->hasItem())
        return "Stopped";
    return engine->isPlaying() ? "Playing" : "Paused";
}

double Mpris::Service::rate() const {
    const auto engine = engine_.lock();
    return engine ? static_cast<double>(engine->speed()) : 1.0;
}

GVariant* Mpris::Service::metadata() const {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    if (track_) {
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
    }
    return g_variant_builder_end(&builder);
}

// Media keys send PlayPause; it follows what the engine believes, not the
// sound server.
void Mpris::Service::playPause() {
    const auto& handler = isPlaying() ? handlers_.pause : handlers_.play;
    if (handler)
        handler();
}

// Peers must ignore a position for another track, a negative one, and one
// beyond the end of the track when its length is known.
void Mpris::Service::setPosition(GVariant* parameters) {
    const gchar* trackId = nullptr;
    gint64 position = 0;
    g_variant_get(parameters, "(&ox)", &trackId, &position);
    if (!track_ || track_->id != trackId || position < 0)
        return;
    if (track_->length && position > *track_->length)
        return;
    if (handlers_.changePosition)
        handlers_.changePosition(static_cast<double>(position) / 1e6);
    if (connection_) {
        g_dbus_connection_emit_signal(connection_.get(), nullptr, objectPath, playerInterface,
                                      "Seeked", g_variant_new("(x)", position), nullptr);
    }
}

void Mpris::Service::methodCall(GDBusConnection*, const gchar*, const gchar*,
                                const gchar* interface, const gchar* method, GVariant* parameters,
                                GDBusMethodInvocation* invocation, gpointer data) {
    auto self = lockWeakData<Service>(data);
    const auto row = std::find_if(std::begin(methods), std::end(methods), [&](const Method& m) {
        return m.interface == interface && m.name == method;
    });
    if (!self || row == std::end(methods)) {
        g_dbus_method_invocation_return_dbus_error(
            invocation, "org.freedesktop.DBus.Error.UnknownMethod", "No such method");
        return;
    }
    // Nothing may unwind into GDBus.
    try {
        row->run(*self, parameters);
    } catch (...) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                   "The command failed");
        return;
    }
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
        try {
            return row->read(*self);
        } catch (...) {
        }
    }
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "No such property");
    return nullptr;
}

// Volume, Rate and Fullscreen are writable for MPRIS clients, but the player
// offers no remote control of them: writes are accepted and change nothing.
gboolean Mpris::Service::setProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                     const gchar*, GVariant*, GError**, gpointer) {
    return TRUE;
}

Mpris::Mpris() : service_(std::make_shared<Service>()) {
    service_->start();
}

Mpris::~Mpris() {
    service_->stop();
}

void Mpris::attach(const std::shared_ptr<PlayerEngine>& engine) {
    service_->attach(engine);
}

void Mpris::setRaiseHandler(std::function<void()> raise) {
    service_->setRaiseHandler(std::move(raise));
}

void Mpris::setHandlers(platform::RemoteHandlers handlers) {
    service_->setHandlers(std::move(handlers));
}

void Mpris::setNowPlaying(const platform::NowPlayingInfo& info) {
    service_->setNowPlaying(info);
}

} // namespace kova::dbus
