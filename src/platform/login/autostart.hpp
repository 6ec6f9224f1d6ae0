#pragma once
// The login item as the desktop keeps it: an XDG autostart entry named after the product,
// $XDG_CONFIG_HOME/autostart/QuorMirel.desktop.
#include <filesystem>
#include <optional>

#include "platform/login_items.hpp"
#include "util/result.hpp"

namespace platform::login {

class Autostart : public LoginItems {
  public:
    // The entry under the user's autostart directory, found afresh on every call.
    Autostart() = default;
    // The entry in `dir` instead.
    explicit Autostart(std::filesystem::path dir) : dir_(std::move(dir)) {}

    // The entry exists and is not marked Hidden=true (the desktop's way of switching it off).
    util::Result<bool> is_enabled() override;
    // Removes the entry; no entry is success.
    util::Result<> disable() override;

    util::Result<std::filesystem::path> entry_path() const;

  private:
    std::optional<std::filesystem::path> dir_;
};

}  // namespace platform::login
