// Texts that tests in C++ and in scripts compare output with, each kept once
// as a file of tests/texts/ (the banner, byte for byte).
#pragma once

#include <fstream>
#include <iterator>
#include <string>

#ifndef TAMSEL_TEST_TEXTS
#error "TAMSEL_TEST_TEXTS names the folder tests/texts"
#endif

namespace tamsel::testing {

// The bytes of tests/texts/`name`; a text that cannot be read is a broken
// checkout, and ends the tests at once.
inline std::string TestText(const char* name) {
  std::ifstream in(std::string(TAMSEL_TEST_TEXTS) + "/" + name, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) throw std::runtime_error(std::string("cannot read ") + name);
  if (text.empty()) throw std::runtime_error(std::string("no text in ") + name);
  return text;
}

}  // namespace tamsel::testing
