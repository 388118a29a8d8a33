// The replay engine against a recording record manager: what every call passes.
#include "replay/replay.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "run/messages.h"
#include "run/run_state.h"
#include "tests/unit/fake_host.h"
#include "tests/unit/recording_record_manager.h"

namespace tamsel::testing {
namespace {

// The engine works on the global runState, so these tests fill its fields directly, run one step
// of a replay, and then compare the recorded calls with the state left behind.
class ReplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    recordManager.Reset();
    strcpy(runState.dataFileName, "cust.dat");
  }
  void TearDown() override { recordManager.Reset(); }

  // Stores the name without a NUL and counts only its characters: "abc" is kept as 3 bytes, and
  // the 4 bytes seen at the open come from OpenDataFile.
  void SetOwner(const std::string& name) {
    runState.ownerName.reset(new char[name.size()]);
    memcpy(runState.ownerName.get(), name.data(), name.size());
    runState.ownerNameLength = static_cast<uint16_t>(name.size());
  }

  // Puts an entry in place as the log reader leaves it.
  void SetEntry(int16_t op, int8_t keyNumber, std::string data, std::string key = "",
                const uint8_t* position = nullptr) {
    // Data and key are each followed by a NUL that their lengths leave out. Operation 29 depends
    // on it, as it passes one byte more than dataLength.
    LogEntry& e = runState.entry;
    e.operation = op;
    e.keyNumber = keyNumber;
    uint8_t none[4] = {0, 0, 0, 0};
    memcpy(e.position, position ? position : none, 4);
    e.dataLength = static_cast<uint16_t>(data.size());
    memcpy(runState.data, data.data(), data.size());
    runState.data[data.size()] = 0;
    memcpy(runState.key, key.data(), key.size());
    runState.key[key.size()] = 0;
    e.keyLength = static_cast<int16_t>(key.size());
  }

  // As a member, the scope exists before SetUp writes to runState and lasts until after TearDown.
  HostScope scope;
};

TEST_F(ReplayTest, OpenPassesOwnerNameWithItsNulOrAnEmptyText) {
  struct Case {
    const char* owner;  // nullptr: no /o:
    std::string data;
    uint16_t length;
  } cases[] = {
      {nullptr, "", 0},
      {"abc", std::string("abc\0", 4), 4},
  };
  for (const Case& c : cases) {
    recordManager.Reset();
    runState.ownerName.reset();
    runState.ownerNameLength = 0;
    if (c.owner) SetOwner(c.owner);
    // Cleared for each case, so that the 1 expected below can only come from this open.
    runState.dataFileOpen = 0;
    OpenDataFile();
    ASSERT_EQ(recordManager.calls.size(), 1u);
    const RecordedCall& call = recordManager.calls[0];
    EXPECT_EQ(call.operation, 0);
    EXPECT_EQ(call.data, c.data);
    EXPECT_EQ(call.dataLength, c.length);
    EXPECT_EQ(call.key, "cust.dat");
    EXPECT_EQ(call.keyLength, 255);
    EXPECT_EQ(call.keyNumberBits, 0xFFFC);  // -4, sign-extended
    EXPECT_EQ(call.positionBlock, runState.positionBlock);
    EXPECT_EQ(runState.dataFileOpen, 1);
    EXPECT_EQ(runState.errorCode, 0);
  }
}

TEST_F(ReplayTest, OpenClearsWhatThePreviousDataFileLeftInTheDataBuffer) {
  // Nine bytes take in the NUL of "leftover". With no owner name set, the open must offer an empty
  // text and not this remainder.
  memcpy(runState.data, "leftover", 9);
  OpenDataFile();
  EXPECT_EQ(runState.data[0], 0);
  EXPECT_EQ(recordManager.calls[0].dataLength, 0);
}

// Status 51 is the owner refusal that leads to the prompt. A second 51 ends in an error after
// exactly two calls, so the user is asked once per open.
TEST_F(ReplayTest, OwnerPromptRetriesOnceWithTheTypedLine) {
  struct Case {
    std::string typed;
    int16_t secondStatus;
    std::string passed;  // the data offered to the second open
    int16_t errorCode;
  } cases[] = {
      {"abc\nrest", 0, "abc", 0},
      {"\n", 0, "", 0},
      {"xyz", 0, "xyz", 0},  // end of input ends the line
      {"", 0, "", 0},
      {"bad\n", 51, "bad", kErrRecordManager},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    recordManager.Reset();
    scope.host().input = c.typed;
    // The host is shared by all cases, so reading has to start again at the first character of the
    // new input.
    scope.host().inputNext = 0;
    scope.host().echoChanges.clear();
    runState.errorCode = 0;
    runState.dataFileOpen = 0;
    recordManager.statuses = {51, c.secondStatus};
    OpenDataFile();
    ASSERT_EQ(recordManager.calls.size(), 2u);
    const RecordedCall& again = recordManager.calls[1];
    EXPECT_EQ(again.operation, 0);
    EXPECT_EQ(again.data, c.passed);
    // A typed name goes out without its NUL: "abc" passes 3 bytes here, while the same name held
    // in runState.ownerName passes 4.
    EXPECT_EQ(again.dataLength, c.passed.size());
    EXPECT_EQ(again.key, "cust.dat");
    EXPECT_EQ(again.keyNumberBits, 0xFFFC);
    EXPECT_EQ(runState.errorCode, c.errorCode);
    EXPECT_EQ(runState.dataFileOpen, c.errorCode == 0 ? 1 : 0);
    EXPECT_EQ(runState.lastStatus, c.secondStatus);
    EXPECT_EQ(runState.entry.operation, 0);
    // The typed name is not echoed, and echo is back on afterwards.
    EXPECT_EQ(scope.host().echoChanges, (std::vector<bool>{false, true}));
  }
  EXPECT_NE(scope.Output().find("*** Invalid owner, enter correct owner: "), std::string::npos);
}

// The limit of 32768 fits the unsigned data length but would be negative as an int16_t. The NUL
// goes to index 32768, so the data buffer needs at least 32769 bytes.
TEST_F(ReplayTest, OwnerLineIsCutAfter32768CharactersAndTheRestIsLeft) {
  scope.host().input = std::string(32768, 'a') + "bc\n";
  recordManager.statuses = {51, 0};
  OpenDataFile();
  ASSERT_EQ(recordManager.calls.size(), 2u);
  EXPECT_EQ(recordManager.calls[1].dataLength, 32768);
  EXPECT_EQ(recordManager.calls[1].data, std::string(32768, 'a'));
  EXPECT_EQ(runState.data[32768], 0);
  // One character past the limit is consumed: 32768 of 'a' plus the 'b' make 32769.
  EXPECT_EQ(scope.host().inputNext, 32769u);  // "c\n" stays for the next prompt
}

TEST_F(ReplayTest, OpenFailuresOtherThanAnOwnerRefusalDoNotPrompt) {
  recordManager.statuses = {12};
  OpenDataFile();
  EXPECT_EQ(recordManager.calls.size(), 1u);
  EXPECT_EQ(runState.errorCode, kErrRecordManager);
  EXPECT_EQ(runState.lastStatus, 12);
  // The flag stays 0 after a refused open, which keeps FinishDataFile from closing a file that was
  // not opened.
  EXPECT_EQ(runState.dataFileOpen, 0);
  EXPECT_EQ(scope.Output(), "");
}

// Only 29 and 32 pass on the logged key number, sign-extended from 8 to 16 bits: -7 becomes 65536
// - 7 = 0xFFF9. The other operations here pass 0, and even codes such as 99 and -3 are sent on
// unchanged.
TEST_F(ReplayTest, EachEntryIsReissuedAsLoggedWithTheRightKeyNumber) {
  struct Case {
    int16_t op;
    int8_t keyNumber;
    uint16_t expectedKeyNumber;
    uint16_t expectedLength;  // the data is "hello"
  } cases[] = {
      {2, 5, 0, 5},        {19, 3, 0, 5},       {29, 2, 2, 6},  // 29: data and its NUL
      {29, -1, 0xFFFF, 6}, {32, -7, 0xFFF9, 5}, {0, 1, 0, 5},  {1, 1, 0, 5},
      {23, 1, 0, 5},       {99, 9, 0, 5},       {-3, 9, 0, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    recordManager.Reset();
    SetEntry(c.op, c.keyNumber, "hello", "k1");
    ApplyEntry();
    ASSERT_EQ(recordManager.calls.size(), 1u);
    const RecordedCall& call = recordManager.calls[0];
    EXPECT_EQ(call.operation, c.op);
    EXPECT_EQ(call.keyNumberBits, c.expectedKeyNumber);
    EXPECT_EQ(call.dataLength, c.expectedLength);
    // The literal holds an explicit NUL after "hello", so a length of 6 compares that byte too.
    EXPECT_EQ(call.data, std::string("hello\0", c.expectedLength));
    EXPECT_EQ(call.key, "k1");
    EXPECT_EQ(call.keyLength, 255);
    EXPECT_EQ(call.dataBuffer, runState.data);
    EXPECT_EQ(runState.errorCode, 0);
  }
}

// Operations 3 and 4 act on the current record, so a call of operation 23 with the logged 4-byte
// position comes first. Status 22 from that call is accepted and the logged operation still
// follows.
TEST_F(ReplayTest, UpdatesAndDeletesAreRepositionedFirst) {
  const uint8_t position[4] = {0x34, 0x12, 0x00, 0x80};
  for (int16_t op : {3, 4}) {
    for (int16_t repositionStatus : {0, 22}) {
      recordManager.Reset();
      SetEntry(op, 4, "new data", "key", position);
      recordManager.statuses = {repositionStatus, 0};
      ApplyEntry();
      ASSERT_EQ(recordManager.Operations(), (std::vector<int16_t>{23, op}));
      const RecordedCall& reposition = recordManager.calls[0];
      EXPECT_EQ(reposition.dataLength, 4);
      EXPECT_EQ(reposition.data, std::string("\x34\x12\x00\x80", 4));
      // The position travels in a buffer of its own; put into runState.data it would overwrite the
      // start of "new data" before the second call sends it.
      EXPECT_NE(reposition.dataBuffer, runState.data);
      EXPECT_EQ(reposition.key, "key");
      EXPECT_EQ(reposition.keyNumberBits, 0);
      const RecordedCall& logged = recordManager.calls[1];
      EXPECT_EQ(logged.data, "new data");
      EXPECT_EQ(logged.dataLength, 8);
      // The entry was logged with key number 4, yet both calls pass 0.
      EXPECT_EQ(logged.keyNumberBits, 0);
      EXPECT_EQ(runState.errorCode, 0);
    }
  }
}

TEST_F(ReplayTest, RefusedRepositioningStopsTheEntryAndNamesOperation23) {
  const uint8_t position[4] = {1, 0, 0, 0};
  SetEntry(3, 0, "x", "", position);
  recordManager.statuses = {9};
  ApplyEntry();
  EXPECT_EQ(recordManager.Operations(), (std::vector<int16_t>{23}));
  EXPECT_EQ(runState.errorCode, kErrRecordManager);
  // The entry's operation is replaced by 23, so an error message built from it names the call that
  // was refused and not the update, which was not sent.
  EXPECT_EQ(runState.entry.operation, 23);
  EXPECT_EQ(runState.lastStatus, 9);
}

// Status 22 is tolerated only while repositioning, and 51 leads to a prompt only at the open. On a
// reissued entry both are plain failures, and the operation stays the logged one.
TEST_F(ReplayTest, StatusesOtherThanZeroFailAReissuedEntry) {
  for (int16_t status : {22, 51, 1, -1}) {
    recordManager.Reset();
    runState.errorCode = 0;
    SetEntry(2, 0, "x");
    recordManager.statuses = {status};
    ApplyEntry();
    EXPECT_EQ(runState.errorCode, kErrRecordManager) << status;
    EXPECT_EQ(runState.lastStatus, status);
    EXPECT_EQ(runState.entry.operation, 2);
  }
}

// The steps build on each other, as inTransaction carries over from one to the next. A refused 19
// leaves it 0 and a refused 20 leaves it 1; only a status of 0 lets 19 set it and 20 or 21 clear
// it.
TEST_F(ReplayTest, TransactionStateFollowsSuccessfulCallsOnly) {
  struct Step {
    int16_t op;
    int16_t status;
    int16_t inTransactionAfter;
  } steps[] = {{19, 1, 0}, {19, 0, 1}, {2, 0, 1},  {20, 1, 1},
               {20, 0, 0}, {19, 0, 1}, {21, 0, 0}, {19, 0, 1}};
  for (const Step& s : steps) {
    runState.errorCode = 0;
    SetEntry(s.op, 0, "");
    recordManager.statuses = {s.status};
    ApplyEntry();
    EXPECT_EQ(runState.inTransaction, s.inTransactionAfter) << s.op;
  }
}

// A refused abort does not hold back the close: with statuses 5 and 0 both 21 and 1 are sent, the
// file ends up closed, and the error code remains 7. A refused close leaves dataFileOpen at 1, and
// each refusal prints its own message.
TEST_F(ReplayTest, FinishAbortsAnOpenTransactionThenCloses) {
  struct Case {
    int16_t inTransaction, dataFileOpen;
    std::deque<int16_t> statuses;
    std::vector<int16_t> ops;
    int16_t errorCode, dataFileOpenAfter;
    std::string output;
  } cases[] = {
      {0, 1, {}, {1}, 0, 0, ""},
      {1, 1, {}, {21, 1}, 0, 0, ""},
      {0, 0, {}, {}, 0, 0, ""},
      {1, 1, {5, 0}, {21, 1}, 7, 0, "Korvane error: Operation code:  21 bStatus code:   5\n\n"},
      {1, 1, {0, 8}, {21, 1}, 7, 1, "Korvane error: Operation code:   1 bStatus code:   8\n\n"},
      {1,
       1,
       {5, 8},
       {21, 1},
       7,
       1,
       "Korvane error: Operation code:  21 bStatus code:   5\n\n"
       "Korvane error: Operation code:   1 bStatus code:   8\n\n"},
  };
  for (const Case& c : cases) {
    // A scope for each case gives it an output of its own, so messages from earlier rows do not
    // add up.
    HostScope inner;
    recordManager.Reset();
    runState.inTransaction = c.inTransaction;
    runState.dataFileOpen = c.dataFileOpen;
    runState.entry.dataLength = 3;
    memcpy(runState.data, "abc", 4);
    recordManager.statuses = c.statuses;
    FinishDataFile();
    EXPECT_EQ(recordManager.Operations(), c.ops);
    for (const RecordedCall& call : recordManager.calls) {
      EXPECT_EQ(call.data, "abc");  // as the last call left them
      EXPECT_EQ(call.keyNumberBits, 0);
      EXPECT_EQ(call.keyLength, 255);
    }
    EXPECT_EQ(runState.errorCode, c.errorCode);
    EXPECT_EQ(runState.dataFileOpen, c.dataFileOpenAfter);
    EXPECT_EQ(inner.Output(), c.output);
  }
}

// The record manager writes 2 over the entry's length of 6, and the close must pass that 2 and not
// a length worked out again from the data.
TEST_F(ReplayTest, DataLengthChangedByTheRecordManagerIsWhatTheNextCallPasses) {
  SetEntry(2, 0, "abcdef");
  recordManager.setDataLength = 2;
  ApplyEntry();
  recordManager.setDataLength = -1;
  // Set by hand because no open was issued here; with 0, FinishDataFile would make no call to
  // check.
  runState.dataFileOpen = 1;
  FinishDataFile();
  ASSERT_EQ(recordManager.calls.size(), 2u);
  EXPECT_EQ(recordManager.calls[1].operation, 1);
  EXPECT_EQ(recordManager.calls[1].dataLength, 2);
}

}  // namespace
}  // namespace tamsel::testing
