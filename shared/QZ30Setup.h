#pragma once
// The users and devices table.

namespace kavlo {

}  // namespace kavlo
