// Letters as the program compares names: only A-Z and a-z have a case; every
// other byte, 128-255 included, is its own.
#pragma once

#include <string_view>

namespace tamsel {

// `c` with a-z turned into A-Z; every other byte unchanged.
constexpr char UpperCaseLetter(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// `c` with A-Z turned into a-z; every other byte unchanged.
constexpr char LowerCaseLetter(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// True when `a` and `b` are equal with the letters folded.
constexpr bool EqualFoldingLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (UpperCaseLetter(a[i]) != UpperCaseLetter(b[i])) return false;
  }
  return true;
}

}  // namespace tamsel
