/*
 * Turns the reads that web processes send as user messages into scheme tasks, and sends each
 * task's answer back as the reply to its message. messageReceived picks out the read messages,
 * relay unpacks URL and range into a RelayTask, and the start callback answers it through respond,
 * at once or later. A task dropped unanswered replies with status 500. The module folders and the
 * environment are settled separately, by static functions that need no relay.
 */
#include "platform/gtk/MediaRelay.h"

#include "webext/RelayProtocol.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace kova::gtk {
namespace {

constexpr std::string_view protocolVariable = "WEBKIT_GST_ALLOWED_URI_PROTOCOLS";

// ASCII case is ignored. Equal sizes are required first, so a name never matches a mere prefix of
// another, and the length bounds the read because a view need not end in a null.
bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// A media element's read, answered with a reply to its message.
class RelayTask final : public platform::SchemeTask {
  public:
    RelayTask(WebKitUserMessage* message, std::string url, std::string range,
              std::shared_ptr<MediaRelay::Observer> observer)
        : message_(glib::GRef<WebKitUserMessage>::share(message)), url_(std::move(url)),
          range_(std::move(range)), observer_(std::move(observer)) {}

    // The element waits for an answer until it gives up on its own; never
    // leave it waiting.
    ~RelayTask() override {
        if (!answered_)
            respond(500, url_, {{"Content-Type", "text/plain; charset=utf-8"}}, "no answer");
    }

    std::optional<std::string> url() const override {
        if (url_.empty())
            return std::nullopt;
        return url_;
    }

    std::optional<std::string> header(std::string_view name) const override {
        // The range is the one request header the message carries; any other name is reported as
        // absent.
        if (range_.empty() || !sameName(name, "Range"))
            return std::nullopt;
        return range_;
    }

    bool respond(int status, const std::string&, platform::HttpHeaders headers,
                 std::string body) override {
        // The first answer wins: a later one returns false and sends nothing.
        if (answered_)
            return false;
        answered_ = true;

        // The body's size is taken here because the body is moved away below.
        RelayedRead read{url_, range_, status, {}, body.size()};
        GVariantBuilder fields;
        g_variant_builder_init(&fields, G_VARIANT_TYPE("a(ss)"));
        for (const auto& [name, value] : headers) {
            // Message text must be UTF-8; no header the handler writes is not.
            if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr) ||
                !g_utf8_validate(value.data(), static_cast<gssize>(value.size()), nullptr))
                continue;
            g_variant_builder_add(&fields, "(ss)", name.c_str(), value.c_str());
            if (sameName(name, "Content-Range"))
                read.contentRange = value;
        }
        // The body moves into the message without a copy.
        auto* owned = new std::string(std::move(body));
        // The string lives on the heap so that its data stays put, even when short, until the last
        // reference to the bytes is dropped and deletes it. The variant below takes its own
        // reference.
        glib::GUnique<GBytes> bytes(g_bytes_new_with_free_func(
            owned->data(), owned->size(),
            [](gpointer data) { delete static_cast<std::string*>(data); }, owned));
        // The tuple holds the status, the header pairs and the body. Each "@" inserts a finished
        // variant and takes over its floating reference. TRUE declares the data to be in normal
        // form, which holds for every byte string.
        GVariant* parameters = g_variant_new(
            "(i@a(ss)@ay)", static_cast<gint32>(status), g_variant_builder_end(&fields),
            g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes.get(), TRUE));
        webkit_user_message_send_reply(message_.get(),
                                       webkit_user_message_new(relay::answerMessage, parameters));
        // The observer runs after the reply is sent. Until setObserver is called it is an empty
        // function, hence the second test.
        if (observer_ && *observer_)
            (*observer_)(read);
        return true;
    }

  private:
    // The reference keeps the message alive for an answer that comes after the signal handler has
    // returned.
    glib::GRef<WebKitUserMessage> message_;
    std::string url_;
    std::string range_;
    std::shared_ptr<MediaRelay::Observer> observer_;
    bool answered_ = false;
};

// Adds `item` to the list in the environment variable `name` (items joined by
// `separator`) unless it is there already; first or last.
void addToList(const char* name, const std::string& item, char separator, bool first) {
    const char* current = g_getenv(name);
    if (!current || !*current) {
        g_setenv(name, item.c_str(), TRUE);
        return;
    }
    std::string_view list(current);
    while (!list.empty()) {
        // With "http,kova" the first pass compares "http" and removes five characters, the second
        // compares "kova" and finds it. The last item has no separator, so both minimums stop at
        // the end of the list.
        const auto end = std::min(list.find(separator), list.size());
        if (list.substr(0, end) == item)
            return;
        list.remove_prefix(std::min(end + 1, list.size()));
    }
    // Joined before g_setenv runs, as `current` points into the environment which that call
    // changes.
    const std::string joined =
        first ? item + separator + current : std::string(current) + separator + item;
    g_setenv(name, joined.c_str(), TRUE);
}

} // namespace

void MediaRelay::prepareEnvironment(const std::string& pluginFolder) {
    addToList(std::string(protocolVariable).c_str(), "kova", ',', false);
    // An empty folder would add an empty item to the path, so it is left out.
    if (!pluginFolder.empty())
        addToList("GST_PLUGIN_PATH", pluginFolder, G_SEARCHPATH_SEPARATOR, true);
}

MediaRelay::Modules MediaRelay::findModules(const std::string& buildFolder,
                                            const Modules& installed) {
    namespace fs = std::filesystem;
    // With an error code these calls return an empty path or false instead of throwing, so a
    // failed lookup ends in `installed`.
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    const fs::path build = fs::weakly_canonical(buildFolder, error);
    if (!program.empty() && !build.empty()) {
        const auto relative = program.lexically_relative(build);
        // For the build folder /b, /b/app/kova becomes "app/kova" and is inside, while
        // /usr/bin/kova becomes "../usr/bin/kova" and is not.
        const bool insideBuild = !relative.empty() && *relative.begin() != "..";
        const fs::path extension = build / "webext";
        const fs::path plugin = extension / "gstreamer";
        if (insideBuild && fs::exists(extension / extensionFileName, error) &&
            fs::exists(plugin / pluginFileName, error))
            return {extension.string(), plugin.string()};
    }
    return installed;
}

MediaRelay::MediaRelay(WebKitWebContext* context, const Modules& modules, StartRequest start)
    : context_(glib::GRef<WebKitWebContext>::share(context)), start_(std::move(start)),
      observer_(std::make_shared<Observer>()) {
    // The sandbox refuses a folder that does not exist; without the modules
    // page media simply fail over to the native player.
    if (g_file_test(modules.extensionFolder.c_str(), G_FILE_TEST_IS_DIR) &&
        g_file_test(modules.pluginFolder.c_str(), G_FILE_TEST_IS_DIR)) {
        webkit_web_context_set_web_process_extensions_directory(context,
                                                                modules.extensionFolder.c_str());
        webkit_web_context_add_path_to_sandbox(context, modules.extensionFolder.c_str(), TRUE);
        webkit_web_context_add_path_to_sandbox(context, modules.pluginFolder.c_str(), TRUE);
    } else {
        g_printerr("kova: the media extension is missing from %s or %s; page media cannot play\n",
                   modules.extensionFolder.c_str(), modules.pluginFolder.c_str());
    }
    handlerId_ = g_signal_connect(context, "user-message-received",
                                  G_CALLBACK(&MediaRelay::messageReceived), this);
}

MediaRelay::~MediaRelay() {
    // The handler carries `this`, and the context may outlive the relay, so it must be
    // disconnected here.
    if (handlerId_)
        g_signal_handler_disconnect(context_.get(), handlerId_);
}

void MediaRelay::setObserver(Observer observer) {
    // Tasks in flight keep the observer they started with.
    observer_ = std::make_shared<Observer>(std::move(observer));
}

gboolean MediaRelay::messageReceived(WebKitWebContext*, WebKitUserMessage* message, gpointer self) {
    if (g_strcmp0(webkit_user_message_get_name(message), relay::readMessage) != 0)
        return FALSE;
    try {
        static_cast<MediaRelay*>(self)->relay(message);
    } catch (...) {
        // The task, if one was made, has answered on its way out.
    }
    return TRUE;
}

void MediaRelay::relay(WebKitUserMessage* message) {
    GVariant* parameters = webkit_user_message_get_parameters(message);
    // Parameters of another type leave both strings empty. "&s" only borrows from the message; the
    // task makes its own copies.
    const char* url = "";
    const char* range = "";
    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE(relay::readParameters)))
        g_variant_get(parameters, "(&s&s)", &url, &range);
    // Without a URL the handler answers "bad url" like any request without one.
    auto task = std::make_shared<RelayTask>(message, url, range, observer_);
    // Without a start callback the task ends here, and its destructor replies.
    if (start_)
        start_(std::move(task));
}

} // namespace kova::gtk
