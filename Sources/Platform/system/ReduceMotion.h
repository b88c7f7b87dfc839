#pragma once

namespace orvane::platform {

// Whether the desktop asks for less motion: GNOME's "enable-animations" switched off, or KDE's
// animation speed set to instant, as the desktop portal reports them. Read once in the
// background on first use and kept current from the portal's change signal; false until an
// answer arrives and on desktops without a portal. Main thread only.
bool systemReducesMotion();

}  // namespace orvane::platform
