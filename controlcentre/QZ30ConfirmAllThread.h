#pragma once

namespace kavlo {

}  // namespace kavlo
