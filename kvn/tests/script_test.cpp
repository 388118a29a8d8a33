// The lines of kvn apply scripts, and the generator behind kvn workload.
#include "kvn/tool/script.h"

#include <gtest/gtest.h>

#include <string>

#include "kvn/tool/hex.h"
#include "kvn/tool/workload.h"

namespace kvn::tool {
namespace {

// Every row lists all fields of the parsed line, so a row also checks that the fields its form
// doesn't use stay at zero or empty. Surrounding blanks, tabs and a trailing carriage return must
// not change the result.
TEST(ScriptLine, ReadsEveryForm) {
  struct Case {
    const char* text;
    ScriptLine::Kind kind;
    uint32_t position;
    std::string data;
    int8_t mode;
  };
  // The zero byte row gives its length, 3, because a plain literal would end at the NUL.
  // 4294967295 is the largest 32-bit position. An owner line takes its last word as the mode and
  // the rest as the name, so "Big Boss" keeps its inner space.
  const Case cases[] = {
      {"", ScriptLine::kBlank, 0, "", 0},
      {" \t \r", ScriptLine::kBlank, 0, "", 0},
      {"insert 00fFa1", ScriptLine::kInsert, 0, std::string("\x00\xff\xa1", 3), 0},
      {"insert", ScriptLine::kInsert, 0, "", 0},
      {"  insert\t41 \r", ScriptLine::kInsert, 0, "A", 0},
      {"update 4294967295 42", ScriptLine::kUpdate, 4294967295u, "B", 0},
      {"update 7", ScriptLine::kUpdate, 7, "", 0},
      {"delete 12", ScriptLine::kDelete, 12, "", 0},
      {"begin", ScriptLine::kBegin, 0, "", 0},
      {"end\r", ScriptLine::kEnd, 0, "", 0},
      {"abort", ScriptLine::kAbort, 0, "", 0},
      {"owner alice 3", ScriptLine::kOwner, 0, "alice", 3},
      {"owner Big Boss -128", ScriptLine::kOwner, 0, "Big Boss", -128},
      {"owner  0", ScriptLine::kOwner, 0, "", 0},
  };
  for (const Case& c : cases) {
    ScriptLine line;
    std::string error;
    ASSERT_TRUE(ParseScriptLine(c.text, &line, &error)) << c.text << ": " << error;
    EXPECT_EQ(line.kind, c.kind) << c.text;
    EXPECT_EQ(line.position, c.position) << c.text;
    EXPECT_EQ(line.data, c.data) << c.text;
    EXPECT_EQ(line.mode, c.mode) << c.text;
  }
}

TEST(ScriptLine, RefusesMalformedLines) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Several rows sit one step past a limit: "abc" has an odd number of digits, 4294967296 is one
  // above the largest position, and 128 is one above the largest mode. "Insert" shows that
  // operation names are case-sensitive.
  const Case cases[] = {
      {"insert abc", "insert: bad hexadecimal data"},
      {"insert zz", "insert: bad hexadecimal data"},
      {"insert aa bb", "insert: expected \"insert HEX\""},
      {"update", "update: expected \"update POS HEX\""},
      {"update x 00", "update: bad position \"x\""},
      {"update 4294967296 00", "update: bad position"},
      {"delete -1", "delete: bad position"},
      {"delete 1 2", "delete: expected \"delete POS\""},
      {"begin now", "begin: expected \"begin\""},
      {"owner", "owner needs a name and a mode"},
      {"owner alice", "owner needs a name and a mode"},
      {"owner alice 128", "owner: the mode must be a number from -128 to 127"},
      {"owner alice x", "owner: the mode must be"},
      {"Insert 00", "unknown operation \"Insert\""},
      {"commit", "unknown operation \"commit\""},
  };
  for (const Case& c : cases) {
    ScriptLine line;
    std::string error;
    EXPECT_FALSE(ParseScriptLine(c.text, &line, &error)) << c.text;
    // A substring is enough, so a row may give just the stable start of a longer message.
    EXPECT_NE(error.find(c.message), std::string::npos) << c.text << ": " << error;
  }
}

TEST(Hex, RoundTripsEveryByte) {
  std::string all;
  // The counter is an int because a one-byte type could not reach 256 and the loop would not end.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  std::string text = ToHex(all);
  EXPECT_EQ(text.substr(0, 8), "00010203");
  EXPECT_EQ(text.substr(text.size() - 4), "feff");
  std::string back;
  ASSERT_TRUE(FromHex(text, &back));
  EXPECT_EQ(back, all);
}

// The workload's numbers must not depend on the library's random engines.
TEST(Rng, IsSplitmix64) {
  // Three draws from one seed check the way the state advances between calls as well as the mixing
  // of a single output.
  Rng rng(1234567);
  const uint64_t expected[] = {0x599ED017FB08FC85ULL, 0x2C73F08458540FA5ULL, 0x883EBCE5A3F27C77ULL};
  for (uint64_t e : expected) EXPECT_EQ(rng.Next(), e);
}

}  // namespace
}  // namespace kvn::tool
