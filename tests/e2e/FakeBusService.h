#pragma once

#include <gio/gio.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kova::test {

// A stand-in for a desktop service on the session bus (a session manager,
// feedbackd), on a thread and a connection of its own, so the application can
// call it synchronously from the main loop of the same test process.
class FakeBusService {
  public:
    // Makes the reply of a method call (a tuple; nullptr for none) from its
    // name and parameters. Runs on the service's thread.
    using Reply = std::function<GVariant*(const std::string& method, GVariant* parameters)>;

    // Owns `name` and exports the first interface of `introspection` at
    // `objectPath`; its properties read as `propertyValue`.
    FakeBusService(std::string name, std::string objectPath, std::string introspection, Reply reply,
                   std::string propertyValue = "");
    ~FakeBusService();
    FakeBusService(const FakeBusService&) = delete;
    FakeBusService& operator=(const FakeBusService&) = delete;

    // True once the name is owned.
    bool ready() const { return ready_; }
    // Every call so far: the method name, a space and its parameters as text.
    std::vector<std::string> calls() const;

  private:
    void serve();
    static void methodCalled(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar* method, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* propertyRead(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                  const gchar*, GError**, gpointer self);

    std::string name_;
    std::string objectPath_;
    std::string introspection_;
    Reply reply_;
    std::string propertyValue_;
    mutable std::mutex mutex_;
    std::condition_variable started_;
    bool done_ = false;
    bool ready_ = false;
    std::vector<std::string> calls_;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
};

} // namespace kova::test
