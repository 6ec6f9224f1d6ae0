#pragma once
// A Settings portal of the test's own on a private session bus: it owns org.freedesktop.portal.Desktop,
// answers Read (and ReadOne, unless told it is too old for it) for org.freedesktop.appearance color-scheme,
// and emits SettingChanged when the test changes the scheme.
#include <gio/gio.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace testing_support {

class SettingsPortal {
  public:
    // The portal's values: 0 no preference, 1 dark, 2 light.
    static constexpr std::uint32_t kNoPreference = 0;
    static constexpr std::uint32_t kDark = 1;
    static constexpr std::uint32_t kLight = 2;

    // Serves on the bus at `bus_address` once the constructor returns (the name is owned by then).
    SettingsPortal(const std::string& bus_address, std::uint32_t scheme, bool with_read_one = true);
    ~SettingsPortal();
    SettingsPortal(const SettingsPortal&) = delete;
    SettingsPortal& operator=(const SettingsPortal&) = delete;

    bool serving() const { return serving_; }
    // Changes the scheme and tells the bus.
    void set_scheme(std::uint32_t scheme);
    // How many Read and ReadOne calls were answered.
    int reads() const { return reads_; }
    int read_ones() const { return read_ones_; }

  private:
    void serve(const std::string& bus_address);
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);

    const bool with_read_one_;
    std::atomic<std::uint32_t> scheme_;
    std::atomic<int> reads_{0};
    std::atomic<int> read_ones_{0};
    std::atomic<bool> serving_{false};
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* bus_ = nullptr;
    std::thread thread_;
};

}  // namespace testing_support
