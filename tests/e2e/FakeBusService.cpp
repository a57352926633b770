/*
 * Answers D-Bus calls from a thread with its own main context, connection and loop, so a test
 * blocked in a synchronous call can still get its reply. The constructor starts serve() and waits
 * until that has published a loop or given up. GDBus then runs the two static callbacks on the
 * service's thread, one recording calls and making replies, the other reading properties. The loop
 * pointer and the recorded calls cross threads under mutex_.
 */
#include "tests/e2e/FakeBusService.h"

#include "platform/glib/GRef.h"

namespace kova::test {

FakeBusService::FakeBusService(std::string name, std::string objectPath, std::string introspection,
                               Reply reply, std::string propertyValue)
    : name_(std::move(name)), objectPath_(std::move(objectPath)),
      introspection_(std::move(introspection)), reply_(std::move(reply)),
      propertyValue_(std::move(propertyValue)) {
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mutex_);
    // Either outcome ends the wait, so a failed setup does not leave the test waiting here, and
    // ready_ is settled by then.
    started_.wait(lock, [this] { return done_ || loop_ != nullptr; });
}

FakeBusService::~FakeBusService() {
    {
        std::lock_guard lock(mutex_);
        if (loop_)
            g_main_loop_quit(loop_);
    }
    // Joined without the lock, because serve() takes mutex_ again on its way out.
    thread_.join();
}

std::vector<std::string> FakeBusService::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void FakeBusService::serve() {
    glib::GUnique<GMainContext> context(g_main_context_new());
    // GDBus runs an object's callbacks in the context that is thread-default when it is
    // registered, so the push has to come before the registration.
    g_main_context_push_thread_default(context.get());
    auto finish = [&] {
        std::lock_guard lock(mutex_);
        done_ = true;
        started_.notify_all();
    };

    glib::GUnique<char> address(
        g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    glib::GRef<GDBusConnection> connection;
    if (address)
        connection = glib::adoptRef(g_dbus_connection_new_for_address_sync(
            address.get(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr));
    glib::GUnique<GDBusNodeInfo> node(
        g_dbus_node_info_new_for_xml(introspection_.c_str(), nullptr));
    if (!connection || !node || !node->interfaces || !node->interfaces[0]) {
        g_main_context_pop_thread_default(context.get());
        return finish();
    }

    static const GDBusInterfaceVTable vtable{
        &FakeBusService::methodCalled, &FakeBusService::propertyRead, nullptr, {}};
    // Exported before the name is requested, so whoever sees the name finds the object there.
    guint registration =
        g_dbus_connection_register_object(connection.get(), objectPath_.c_str(),
                                          node->interfaces[0], &vtable, this, nullptr, nullptr);
    glib::GUnique<GVariant> owned(g_dbus_connection_call_sync(
        connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", name_.c_str(), 4u /* do not queue */),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
    // Stays 0 when the call fails; a name already owned elsewhere gives a value other than 1. Both
    // leave ready_ false.
    guint result = 0;
    if (owned)
        g_variant_get(owned.get(), "(u)", &result);

    glib::GUnique<GMainLoop> loop(g_main_loop_new(context.get(), FALSE));
    {
        std::lock_guard lock(mutex_);
        ready_ = result == 1;
        loop_ = loop.get();
        started_.notify_all();
    }
    g_main_loop_run(loop.get());
    {
        // Cleared under the lock before `loop` is freed, so the destructor cannot quit a loop that
        // is gone.
        std::lock_guard lock(mutex_);
        loop_ = nullptr;
    }
    g_dbus_connection_unregister_object(connection.get(), registration);
    g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
    g_main_context_pop_thread_default(context.get());
    finish();
}

void FakeBusService::methodCalled(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                  const gchar* method, GVariant* parameters,
                                  GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeBusService*>(data);
    glib::GUnique<char> text(g_variant_print(parameters, FALSE));
    {
        std::lock_guard lock(self->mutex_);
        self->calls_.push_back(std::string(method) + " " + text.get());
    }
    // Called without the lock, so a Reply may use calls(), which already holds this call.
    g_dbus_method_invocation_return_value(invocation, self->reply_(method, parameters));
}

GVariant* FakeBusService::propertyRead(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                       const gchar*, GError**, gpointer data) {
    return g_variant_new_string(static_cast<FakeBusService*>(data)->propertyValue_.c_str());
}

} // namespace kova::test
