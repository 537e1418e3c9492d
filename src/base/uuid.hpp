#pragma once

#include <string>

namespace zelvo {

// A fresh lowercase UUID version 4 text (36 characters) from the operating system's random source.
std::string random_uuid_like();

}  // namespace zelvo
