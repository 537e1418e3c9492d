#pragma once

#include <span>

#include "config/assets/embedded_assets.hpp"

namespace zelvo::config::detail {

// Defined in the source generated from the front-end build.
std::span<const EmbeddedFile> built_in_files();

}  // namespace zelvo::config::detail
