#pragma once
// The transport flags as the panel's scan and rows name them.

#include <cstdint>

#include "package/QZ3xFahrt.h"

namespace kavlo::panel::flags {

constexpr std::uint16_t kClosed = fahrtflag::Closed;
constexpr std::uint16_t kClosedByZone = fahrtflag::ClosedByZone;
constexpr std::uint16_t kArrived = fahrtflag::Arrived;
constexpr std::uint16_t kCancelled = fahrtflag::ClosedByEnd;
constexpr std::uint16_t kManConfirm = fahrtflag::ManConfirm;
constexpr std::uint16_t kConfirmed = fahrtflag::ConfirmAsk;
constexpr std::uint16_t kEnded = kClosed | kClosedByZone | kArrived;

}  // namespace kavlo::panel::flags
