// The desktop-calendar module's entry point (see EdsStore.h).
#include "Platform/EdsStore.h"

#include <type_traits>

extern "C" __attribute__((visibility("default"))) orvane::platform::EdsStore* vantor_eds_create() {
  return new orvane::platform::EdsStore();
}

static_assert(std::is_same_v<decltype(&vantor_eds_create), orvane::platform::EdsModuleFactory>);
