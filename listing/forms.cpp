// The printed listing of /l as a form, the frame that every text form shares
// with a roll forward, and the choice of the form.
#include "listing/forms.h"

#include <cstdlib>

#include "listing/entry_stream.h"
#include "listing/listing.h"
#include "platform/console.h"
#include "replay/kvncall.h"
#include "run/messages.h"
#include "run/run_state.h"

namespace tamsel {

void EntryForm::Summarize(const LogEnd& end) {
  RunState& rs = runState;
  POpMsg(kMsgCount, rs.dataFileName, rs.logFileName.c_str(), end.entries);
  Print("\n");
}

int64_t EntryForm::TakeBuffered(EntryStream& stream, int64_t first, int64_t count) {
  return stream.TakeBuffered(
      first, count, [](const EntryPlace&, const logreader::BufferedEntry&) { return false; });
}

void EntryForm::Succeed() {
  RunState& rs = runState;
  POpMsg(kMsgSuccess, rs.dataFileName, rs.logFileName.c_str(), 0);
}

namespace {

// The table's names by code, for the codes from 0 to the highest named one.
struct NamesByCode {
  static constexpr int kCodes = 64;
  const char* names[kCodes] = {};
  constexpr NamesByCode() {
    for (const kvncall::NamedOperation& named : kvncall::kOperationNames) {
      names[named.code] = named.name;
    }
  }
};
constexpr NamesByCode kNamesByCode;
static_assert([] {
  for (const kvncall::NamedOperation& named : kvncall::kOperationNames) {
    if (named.code < 0 || named.code >= NamesByCode::kCodes) return false;
  }
  return true;
}());

}  // namespace

const char* OperationName(int16_t code) {
  return code >= 0 && code < NamesByCode::kCodes ? kNamesByCode.names[code] : nullptr;
}

namespace {

// A page header before the first block and after every 18th: after entry
// numbers that are multiples of 18, as the full listing has them, or, once a
// filter leaves entries out, after every 18th block printed.
class PrintedListing final : public EntryForm {
 public:
  void Start() override {
    printed_ = 0;
    PageHeader();
  }
  void Take(const EntryPlace& place) override {
    PrintListingLine(place.number);
    const int64_t count = runState.filter.any ? ++printed_ : place.number;
    if (count % kEntriesPerPage == 0) PageHeader();
  }

 private:
  static void PageHeader() {
    const RunState& rs = runState;
    POpMsg(kMsgPageHeader, rs.dataFileName, rs.logFileName.c_str(), 0);
  }
  int64_t printed_ = 0;
};

// A roll forward reads its entries through the replay: it only shares the
// count and success lines.
class RollForwardFrame final : public EntryForm {
 public:
  void Take(const EntryPlace&) override { StopProgram(kProgramError); }
};

}  // namespace

EntryForm& ListingForm() {
  static PrintedListing form;
  return form;
}

EntryForm& ChosenForm() {
  static RollForwardFrame rollForward;
  const RunState& rs = runState;
  if (rs.action != Listing) return rollForward;
  if (rs.statsForm) return StatsForm(rs.jsonForm);
  if (rs.jsonForm) return JsonLinesForm();
  return ListingForm();
}

}  // namespace tamsel
