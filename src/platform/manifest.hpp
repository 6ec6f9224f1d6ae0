#pragma once
// The application's identity, built into the program.
#include <array>
#include <string_view>

namespace manifest {

inline constexpr std::string_view kProductName = "QuorMirel";
inline constexpr std::string_view kWindowTitle = "Quor Mirel";
inline constexpr std::string_view kVersion = "0.6.0";
inline constexpr std::string_view kDescription =
    "Quor Mirel desktop shell: launches and supervises quor-mirel, then opens its console";
// Reverse-domain identifier: names the per-user data directory, the single-instance bus name, the desktop
// entry and the windows' WM class.
inline constexpr std::string_view kIdentifier = "org.quormirel.QuorMirel";
inline constexpr std::array<std::string_view, 5> kIcons = {
    "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};
// The one embedded asset: the splash/status page.
inline constexpr std::string_view kStatusPage = "/index.html";
// Permissions of the page-callable command.
inline constexpr std::string_view kAllowDesktopAction = "allow-desktop-action";
inline constexpr std::string_view kDenyDesktopAction = "deny-desktop-action";

}  // namespace manifest
