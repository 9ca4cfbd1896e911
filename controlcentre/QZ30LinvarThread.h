#pragma once
// The network engine: the only part of the system that talks to the controllers.

namespace kavlo {

class TQZ30LinvarThread {};

}  // namespace kavlo
