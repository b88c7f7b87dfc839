#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "Platform/system/Expected.h"

namespace orvane::platform {

// Starting the program when the user logs in: an XDG autostart entry that runs the program's
// own executable.
class LoginItem {
 public:
  enum class Status { notRegistered, enabled };
  // The program's icon in the icon theme, as its application entry names it.
  static constexpr std::string_view iconName = "vantor";

  // `entry` is the .desktop file to write, `executable` the program it starts.
  LoginItem(std::filesystem::path entry, std::filesystem::path executable);
  // $XDG_CONFIG_HOME/autostart/vantor.desktop, starting the running executable.
  static LoginItem mainApp();

  const std::filesystem::path& entry() const { return entry_; }

  // Enabled while the entry exists and the desktop has not hidden it.
  Status status() const;
  // Write the entry (replacing one the desktop hid) or remove it; a failure leaves things as
  // they were.
  Expected<void> registerItem() const;
  Expected<void> unregisterItem() const;

  // The Exec value that runs `path` alone, quoted and escaped by the Desktop Entry rules.
  static std::string execValue(std::string_view path);

 private:
  std::filesystem::path entry_;
  std::filesystem::path executable_;
};

}  // namespace orvane::platform
