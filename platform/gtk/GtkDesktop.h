#pragma once

#include "platform/api/Desktop.h"
#include "platform/glib/GRef.h"

#include <gtk/gtk.h>

#include <optional>
#include <string>

namespace kova::gtk {

// The desktop's native services: a full-screen video window, haptic feedback
// through feedbackd, GNOME Settings' page of the application and the file
// picker and the folder chooser. Windows are shown on top of the application's active window.
class GtkDesktop final : public platform::Desktop {
  public:
    GtkDesktop(GtkApplication* application, std::string applicationId);
    ~GtkDesktop() override;
    GtkDesktop(const GtkDesktop&) = delete;
    GtkDesktop& operator=(const GtkDesktop&) = delete;

    bool presentVideo(FileDescriptor video, const std::string& path,
                      std::function<void(bool shown)> shown) override;
    void haptic() override;
    void openSettings() override;
    bool pickFiles(std::function<void(std::vector<std::string>)> picked) override;
    bool canVibrate() const override;
    bool canOpenSettings() const override;
    void quit() override;
    bool chooseFolder(std::function<void(std::string)> chosen) override;

  private:
    glib::GRef<GtkApplication> application_;
    std::string applicationId_;
    bool feedbackTried_ = false;
    bool feedbackReady_ = false;
    mutable std::optional<bool> vibrates_;
};

// Whether an input device is a vibration motor that feedbackd drives (tagged
// FEEDBACKD_TYPE=vibra by its udev rules); the folders are parameters for tests.
bool hasVibrationMotor(const std::string& inputClass = "/sys/class/input",
                       const std::string& udevData = "/run/udev/data");

// The program that opens GNOME Settings on a page, and its arguments for the
// application's page; empty when GNOME Settings is not installed.
std::vector<std::string> settingsCommand(const std::string& applicationId);

} // namespace kova::gtk
