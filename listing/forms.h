// The forms of listing/, each in its own file.
#pragma once

#include "listing/consumer.h"

namespace tamsel {

EntryForm& ListingForm();
EntryForm& JsonLinesForm();
EntryForm& StatsForm(bool json);

}  // namespace tamsel

#include "listing/json_writer.h"

namespace tamsel {

// `{` and, for a data file of a list, its name as the first field.
void OpenObject(JsonWriter& out);
void OpenObject(BoundedJsonLine& out);
// How many bytes OpenObject writes at most.
size_t OpenObjectBound();
// The fields of how the log ended, from "end" on, and the message printed
// for it (on standard error), if any.
void PutEndFields(JsonWriter& out, const LogEnd& end);
// The line of a listed data file that was not handled.
void PutNotHandledLine();

}  // namespace tamsel
