// Record data as text: lowercase hexadecimal, two digits a byte.
#pragma once

#include <string>
#include <string_view>

namespace kvn::tool {

std::string ToHex(std::string_view bytes);

// False for an odd number of digits or a byte that is no hexadecimal digit
// (either case is accepted).
bool FromHex(std::string_view text, std::string* bytes);

}  // namespace kvn::tool
