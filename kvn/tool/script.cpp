/*
 * Reads a script line by line, turns each line into a ScriptLine and makes the matching Session
 * call. RunScript drives it: ParseScriptLine checks and decodes one line without touching the
 * session, so a malformed line stops the run before anything of that line is done, while the
 * session calls for the lines before it have been made. An owner line takes its own path, since
 * its name may hold blanks; the other verbs go through one table.
 */
#include "kvn/tool/script.h"

#include <vector>

#include "kvn/tool/hex.h"

namespace kvn::tool {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsBlank(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !IsBlank(text[i])) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

bool ParseOwner(std::string_view rest, ScriptLine* line, std::string* error) {
  // The last blank parts name from mode: for "Ann Lee 2" it is at 7, which gives the name "Ann
  // Lee" and the mode 2; for " 0" it is at 0 and the name is empty.
  size_t last = rest.find_last_of(" \t");
  if (last == std::string_view::npos) {
    *error = "owner needs a name and a mode";
    return false;
  }
  std::string_view mode = rest.substr(last + 1);
  if (!ParseNumber(mode, &line->mode)) {
    *error = "owner: the mode must be a number from -128 to 127";
    return false;
  }
  line->kind = ScriptLine::kOwner;
  line->data.assign(rest.substr(0, last));
  return true;
}

}  // namespace

bool ParseScriptLine(std::string_view text, ScriptLine* line, std::string* error) {
  *line = ScriptLine{};
  // The CR goes first: in a line that ends in a blank and a CR, it would hide the blank from the
  // loop below.
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  std::vector<std::string_view> words = Words(text);
  if (words.empty()) return true;
  std::string_view verb = words[0];

  if (verb == "owner") {
    // The name may hold blanks, so it is cut from the text, not from the words.
    size_t start = text.find("owner") + 5;
    if (start >= text.size() || !IsBlank(text[start])) {
      *error = "owner needs a name and a mode";
      return false;
    }
    return ParseOwner(text.substr(start + 1), line, error);
  }

  struct Form {
    const char* verb;
    ScriptLine::Kind kind;
    bool position;
    bool data;
  };
  static constexpr Form kForms[] = {
      {"insert", ScriptLine::kInsert, false, true}, {"update", ScriptLine::kUpdate, true, true},
      {"delete", ScriptLine::kDelete, true, false}, {"begin", ScriptLine::kBegin, false, false},
      {"end", ScriptLine::kEnd, false, false},      {"abort", ScriptLine::kAbort, false, false},
  };
  for (const Form& form : kForms) {
    if (verb != form.verb) continue;
    // The flags count as 0 or 1. update gets most 3 and least 2, so "update 5" passes and leaves
    // the data empty; delete gets 2 for both.
    size_t most = 1 + form.position + form.data;
    size_t least = 1 + form.position;
    if (words.size() < least || words.size() > most) {
      *error = std::string(form.verb) + ": expected \"" + form.verb +
               (form.position ? " POS" : "") + (form.data ? " HEX" : "") + "\"";
      return false;
    }
    if (form.position && !ParseNumber(words[1], &line->position)) {
      *error = std::string(form.verb) + ": bad position \"" + std::string(words[1]) + "\"";
      return false;
    }
    // Without the size test, words.back() of "update 12" would be the position, and it would be
    // taken as the data byte 0x12.
    if (form.data && words.size() == most && !FromHex(words.back(), &line->data)) {
      *error = std::string(form.verb) + ": bad hexadecimal data";
      return false;
    }
    line->kind = form.kind;
    return true;
  }
  *error = "unknown operation \"" + std::string(verb) + "\"";
  return false;
}

bool RunScript(Session* session, std::istream& in, std::string* error) {
  std::string text;
  ScriptLine line;
  for (long number = 1; std::getline(in, text); ++number) {
    std::string where = "line " + std::to_string(number) + ": ";
    if (!ParseScriptLine(text, &line, error)) {
      *error = where + *error;
      return false;
    }
    bool ok = true;
    switch (line.kind) {
      case ScriptLine::kBlank:
        break;
      case ScriptLine::kInsert:
        ok = session->Insert(line.data, nullptr);
        break;
      case ScriptLine::kUpdate:
        ok = session->Update(line.position, line.data);
        break;
      case ScriptLine::kDelete:
        ok = session->Delete(line.position);
        break;
      case ScriptLine::kBegin:
        ok = session->Begin();
        break;
      case ScriptLine::kEnd:
        ok = session->End();
        break;
      case ScriptLine::kAbort:
        ok = session->Abort();
        break;
      case ScriptLine::kOwner:
        ok = session->SetOwner(line.data, line.mode);
        break;
    }
    if (!ok) {
      *error = where + session->error();
      return false;
    }
  }
  if (in.bad()) {
    *error = "cannot read the script";
    return false;
  }
  // Nothing is undone here: the rollback and its log entry come when the caller's session closes.
  if (session->inTransaction()) {
    *error = "the script ended inside a transaction: it was rolled back";
    return false;
  }
  return true;
}

}  // namespace kvn::tool
