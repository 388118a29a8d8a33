// The coordinating process of a list run on workers, the workers' own loop and
// host, and what passes between them.
//
// The coordinator reads the list, hands each data file to a worker, and puts
// the report together: a worker's records (output, lines for standard error,
// the owner prompt's echo and read) belong to the data file it works on, and
// go out when every data file before it in the list has gone out. Until then
// they wait in the worker's spool: in memory up to kSpoolMemory, then in an
// unlinked temporary file. The list's own messages (a name that is not
// configured or is refused) are taken as records too, in their place.
#include "run/workers.h"

#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "names/config_lookup.h"
#include "names/file_list.h"
#include "names/normalise.h"
#include "platform/console.h"
#include "platform/host.h"
#include "platform/processes.h"
#include "platform/stop_signals.h"
#include "run/driver.h"
#include "run/messages.h"
#include "run/run_state.h"

namespace tamsel {
namespace {

// Records from a worker, and of the list's messages.
enum RecordType : uint8_t {
  kOutput = 1,      // bytes for standard output
  kDiagnostic = 2,  // a line for standard error
  kEcho = 3,        // the echo of standard input: one byte, 1 for on
  kReadLine = 4,    // the owner prompt waits for a line of standard input
  kEnd = 5,         // the data file is done: an EndReport
};

// Commands to a worker.
enum CommandType : uint8_t {
  kJob = 1,   // a data file: its names
  kLine = 2,  // the answer to kReadLine: a LineHead and the characters read
};

struct EndReport {
  int32_t outcome;  // a FileOutcome
  int32_t stage;    // a FileStage
  int32_t errorReported;
  int32_t signal;  // the stop that the worker saw, or 0
  int64_t lastApplied;
};

struct LineHead {
  int32_t ended;  // 1 when the read ended with `result` and `c` below
  int32_t result;
  int32_t c;
  int32_t signal;  // the stop that ended the read, or 0
};

constexpr size_t kHeadSize = 5;  // type, then length (4 bytes)
// What a worker's records may take before the coordinator reads them.
constexpr size_t kRecordPipeSize = 1 << 20;
// A worker's waiting output in memory; the rest waits in a temporary file.
constexpr size_t kSpoolMemory = 1 << 20;
constexpr size_t kReadChunk = 1 << 16;

void PutHead(std::string* out, uint8_t type, size_t size) {
  uint32_t length = static_cast<uint32_t>(size);
  out->push_back(static_cast<char>(type));
  out->append(reinterpret_cast<const char*>(&length), sizeof length);
}

void AppendRecord(std::string* out, uint8_t type, const void* bytes, size_t size) {
  PutHead(out, type, size);
  out->append(static_cast<const char*>(bytes), size);
}

// Parses the record at the start of `bytes`: false until it is whole.
bool ParseRecord(std::string_view bytes, uint8_t* type, std::string_view* payload, size_t* used) {
  if (bytes.size() < kHeadSize) return false;
  uint32_t length;
  memcpy(&length, bytes.data() + 1, sizeof length);
  if (bytes.size() - kHeadSize < length) return false;
  *type = static_cast<uint8_t>(bytes[0]);
  *payload = bytes.substr(kHeadSize, length);
  *used = kHeadSize + length;
  return true;
}

// Passes every call on to another host: every call of Host that has a
// default of its own must be passed on here too, or the workers would not
// see the files as the run in one process does.
class ForwardingHost : public Host {
 public:
  explicit ForwardingHost(Host& base) : base_(base) {}
  int Open(std::string_view name, bool exclusive, int* handle, uint64_t* size) override {
    return base_.Open(name, exclusive, handle, size);
  }
  int ReadAt(int handle, void* buffer, size_t size, uint64_t offset, size_t* count) override {
    return base_.ReadAt(handle, buffer, size, offset, count);
  }
  void Close(int handle) override { base_.Close(handle); }
  int Stamp(std::string_view name, FileStamp* stamp) override { return base_.Stamp(name, stamp); }
  int CurrentDirectory(std::string* directory) override {
    return base_.CurrentDirectory(directory);
  }
  int WriteOutput(const char* bytes, size_t size) override {
    return base_.WriteOutput(bytes, size);
  }
  int WriteDiagnostic(std::string_view line) override { return base_.WriteDiagnostic(line); }
  bool OutputIsTerminal() override { return base_.OutputIsTerminal(); }
  uint64_t MonotonicMillis() override { return base_.MonotonicMillis(); }
  int ReadInputChar(int* c) override { return base_.ReadInputChar(c); }
  int InputWaitDescriptor() override { return base_.InputWaitDescriptor(); }
  int SetInputEcho(bool on) override { return base_.SetInputEcho(on); }
  int UseRoot(std::string_view dir, std::string* why) override { return base_.UseRoot(dir, why); }
  int LinuxPath(std::string_view name, std::string* path) override {
    return base_.LinuxPath(name, path);
  }
  std::string LockHolder(std::string_view name) override { return base_.LockHolder(name); }
  int StopSignal() override { return base_.StopSignal(); }
  // Output handed ahead is not passed on: the hosts made of this one take
  // standard output whole, or pass it on as it is written.

 private:
  Host& base_;
};

// The coordinator while it reads the list: what the list's messages print is
// kept as records, to go out in its place.
class CaptureHost final : public ForwardingHost {
 public:
  using ForwardingHost::ForwardingHost;
  int WriteOutput(const char* bytes, size_t size) override {
    AppendRecord(&records, kOutput, bytes, size);
    return 0;
  }
  int WriteDiagnostic(std::string_view line) override {
    AppendRecord(&records, kDiagnostic, line.data(), line.size());
    return 0;
  }
  bool OutputIsTerminal() override { return false; }
  std::string records;
};

// A worker's host: standard output, standard error and the owner prompt go to
// the coordinator, everything else to the real host.
class WorkerHost final : public ForwardingHost {
 public:
  WorkerHost(Host& base, int commands, int records, bool terminal)
      : ForwardingHost(base), commands_(commands), records_(records), terminal_(terminal) {}

  int WriteOutput(const char* bytes, size_t size) override { return Send(kOutput, bytes, size); }
  int WriteDiagnostic(std::string_view line) override {
    return Send(kDiagnostic, line.data(), line.size());
  }
  // On a terminal the progress is handed on as it goes, to show while this
  // data file is the first unfinished one.
  bool OutputIsTerminal() override { return terminal_; }
  int SetInputEcho(bool on) override {
    char byte = on ? 1 : 0;
    return Send(kEcho, &byte, 1);
  }
  // The coordinator reads the line, when this data file's turn has come, and
  // answers with its characters and how the read ended.
  int ReadInputChar(int* c) override {
    if (!held_) {
      if (int error = Send(kReadLine, nullptr, 0); error != 0) return error;
      if (int error = ReadAnswer(); error != 0) return error;
      held_ = true;
      at_ = 0;
    }
    if (at_ < line_.size()) {
      *c = static_cast<unsigned char>(line_[at_++]);
      if (at_ == line_.size() && head_.ended == 0) held_ = false;
      return 0;
    }
    held_ = false;
    if (head_.signal != 0) TheStopSignals().Note(head_.signal);
    *c = head_.c;
    return head_.result;
  }

  int Send(uint8_t type, const void* bytes, size_t size) {
    out_.clear();
    AppendRecord(&out_, type, bytes, size);
    return WriteAllTo(records_, out_.data(), out_.size());
  }

 private:
  int ReadAnswer() {
    char head[kHeadSize];
    if (int error = ReadExactly(commands_, head, sizeof head); error != 0) return error;
    uint32_t length;
    memcpy(&length, head + 1, sizeof length);
    if (head[0] != kLine || length < sizeof head_) return EPROTO;
    if (int error = ReadExactly(commands_, &head_, sizeof head_); error != 0) return error;
    line_.resize(length - sizeof head_);
    return ReadExactly(commands_, line_.data(), line_.size());
  }

  int commands_;
  int records_;
  bool terminal_;
  std::string out_;
  bool held_ = false;
  LineHead head_{};
  std::string line_;
  size_t at_ = 0;
};

// A worker: takes data files until the coordinator closes its commands, and
// handles each as a run in one process does.
[[noreturn]] void WorkerMain(int commands, int records, bool terminal, volatile int64_t* watch) {
  RunState& rs = runState;
  // The banner waiting in the buffer is the coordinator's to print.
  DropBufferedOutput();
  WorkerHost host(TheHost(), commands, records, terminal);
  UseHost(&host);
  int64_t ownWatch = 0;
  rs.appliedWatch = watch != nullptr ? watch : &ownWatch;
  std::string command;
  for (;;) {
    char head[kHeadSize];
    if (ReadExactly(commands, head, sizeof head) != 0) break;
    uint32_t length;
    memcpy(&length, head + 1, sizeof length);
    command.resize(length);
    if (ReadExactly(commands, command.data(), length) != 0 || head[0] != kJob) break;
    // The names: mustDeriveLogName, the data file name's length, the data
    // file name, the log file name.
    uint16_t derive;
    uint16_t nameLength;
    memcpy(&derive, command.data(), 2);
    memcpy(&nameLength, command.data() + 2, 2);
    memcpy(rs.dataFileName, command.data() + 4, nameLength);
    rs.dataFileName[nameLength] = '\0';
    rs.dataFileNameLength = nameLength;
    rs.logFileName.assign(command, 4 + nameLength, std::string::npos);
    rs.mustDeriveLogName = static_cast<int16_t>(derive);
    rs.errorCode = 0;
    rs.moreEntries = 1;
    rs.errorReported = false;
    *rs.appliedWatch = 0;
    FileOutcome outcome = HandleDataFile();
    FlushOutput();
    EndReport end{static_cast<int32_t>(outcome), rs.fileStage, rs.errorReported ? 1 : 0,
                  rs.stopSignal != 0 ? rs.stopSignal : TheHost().StopSignal(), *rs.appliedWatch};
    if (host.Send(kEnd, &end, sizeof end) != 0) break;
  }
  EndChildProcess(0);
}

// A worker's records that wait for their turn: in memory while they fit, then
// in a temporary file, first in first out. Each record carries the index of
// its data file in the list.
class Spool {
 public:
  ~Spool() { CloseDescriptor(file_); }

  bool Empty() const { return !loaded_ && memoryAt_ == memory_.size() && fileRead_ == fileWrite_; }

  // 0, or the errno value of why the record cannot be kept.
  int Push(uint32_t item, uint8_t type, std::string_view payload) {
    scratch_.clear();
    scratch_.append(reinterpret_cast<const char*>(&item), sizeof item);
    AppendRecord(&scratch_, type, payload.data(), payload.size());
    const bool fileEmpty = fileRead_ == fileWrite_;
    if (fileEmpty && memory_.size() - memoryAt_ + scratch_.size() <= kSpoolMemory) {
      memory_.append(scratch_);
      return 0;
    }
    if (file_ < 0) {
      if (int error = OpenUnlinkedTemporary(&file_); error != 0) return error;
    }
    if (int error = WriteAllAt(file_, scratch_.data(), scratch_.size(), fileWrite_); error != 0) {
      return error;
    }
    fileWrite_ += scratch_.size();
    return 0;
  }

  // The index of the front record's data file; the spool must not be empty.
  uint32_t FrontItem() {
    Load();
    uint32_t item;
    memcpy(&item, front_.data(), sizeof item);
    return item;
  }

  // Takes the front record; false when it cannot be read back.
  bool Pop(uint8_t* type, std::string* payload) {
    Load();
    if (!loaded_) return false;
    std::string_view rest(front_);
    rest.remove_prefix(sizeof(uint32_t));
    *type = static_cast<uint8_t>(rest[0]);
    payload->assign(rest.substr(kHeadSize));
    loaded_ = false;
    return true;
  }

 private:
  // Puts the front record in front_, from memory or from the file.
  void Load() {
    if (loaded_) return;
    constexpr size_t kTagged = sizeof(uint32_t) + kHeadSize;
    if (memoryAt_ < memory_.size()) {
      uint32_t length;
      memcpy(&length, memory_.data() + memoryAt_ + sizeof(uint32_t) + 1, sizeof length);
      front_.assign(memory_, memoryAt_, kTagged + length);
      memoryAt_ += kTagged + length;
      if (memoryAt_ == memory_.size()) {
        memory_.clear();
        memoryAt_ = 0;
      }
      loaded_ = true;
      return;
    }
    front_.resize(kTagged);
    uint32_t length = 0;
    if (ReadAllAt(file_, front_.data(), kTagged, fileRead_) == 0) {
      memcpy(&length, front_.data() + sizeof(uint32_t) + 1, sizeof length);
      front_.resize(kTagged + length);
      if (ReadAllAt(file_, front_.data() + kTagged, length, fileRead_ + kTagged) != 0) {
        front_.assign(kTagged, '\0');
      }
    } else {
      front_.assign(kTagged, '\0');
    }
    fileRead_ += kTagged + length;
    if (fileRead_ >= fileWrite_) fileRead_ = fileWrite_ = 0;
    loaded_ = true;
  }

  std::string memory_;
  size_t memoryAt_ = 0;
  int file_ = -1;
  uint64_t fileRead_ = 0;
  uint64_t fileWrite_ = 0;
  std::string scratch_;
  std::string front_;
  bool loaded_ = false;
};

// One thing of the report, in list order: a data file, or the records of the
// list's messages before it.
struct Item {
  std::string early;  // records of the list's messages, for a message item
  bool isFile = false;
  std::string dataFileName;
  std::string logFileName;
  int16_t mustDeriveLogName = 0;
  int group = -1;
  enum State { kWaiting, kRunning, kEnded, kEndedBadly, kNotStarted } state = kWaiting;
  int worker = -1;
  EndReport end{};
  int endSignal = 0;   // what ended a worker that ended badly
  int lostError = 0;   // why its report could not be kept, or 0
  int linesAsked = 0;  // owner prompts that came once its report was lost
};

struct Worker {
  pid_t pid = -1;
  int commands = -1;  // the coordinator's end
  int records = -1;
  bool alive = false;
  int item = -1;  // the data file in hand, or -1
  std::string inbox;
  Spool spool;
};

class Coordinator {
 public:
  int Run();

 private:
  void StartWorkers();
  void ReadList();
  void GroupFiles();
  void Dispatch();
  void Advance();
  void Replay(Worker& w, Item& item, uint8_t type, std::string_view payload);
  // Why no further data file is handed out.
  enum class EndOfHandOut { kNone, kStop, kListingCut, kNoWorkers };
  void EndHandOut(EndOfHandOut why);
  // The owner name's line for the worker whose data file asks for it, read as
  // the prompt of a run in one process reads it, a character at a time as it
  // comes, while the other workers go on.
  void StartAsking(Worker& w);
  void ReadAskedChar();
  void Answer(const LineHead& head);
  void Receive(Worker& w);
  void TakeRecord(Worker& w, uint8_t type, std::string_view payload);
  void WorkerGone(Worker& w);
  void OnStop(int sig);
  bool Busy() const;
  int Finish();

  std::vector<Item> items_;
  std::vector<Worker> workers_;
  std::vector<int> groupWorker_;         // the worker a group of data files stays with
  std::vector<std::deque<int>> groups_;  // the group's data files not yet handed out
  std::vector<bool> groupBusy_;
  volatile int64_t* watches_ = nullptr;
  size_t head_ = 0;    // the first item not yet wholly printed
  size_t cursor_ = 0;  // no item before it waits for a worker
  EndOfHandOut handOutEnded_ = EndOfHandOut::kNone;
  int stopSignal_ = 0;  // the first stop, seen here or by a worker
  bool terminal_ = false;
  int asking_ = -1;  // the worker whose owner prompt waits for a line, or -1
  std::string askedLine_;
};

void Coordinator::EndHandOut(EndOfHandOut why) {
  if (handOutEnded_ != EndOfHandOut::kNone) return;
  handOutEnded_ = why;
  for (Item& item : items_) {
    if (item.isFile && item.state == Item::kWaiting) item.state = Item::kNotStarted;
  }
}

void Coordinator::StartWorkers() {
  const int count = runState.jobs;
  watches_ = static_cast<volatile int64_t*>(MakeSharedPage(sizeof(int64_t) * kMaxJobs));
  workers_.resize(static_cast<size_t>(count));
  int error = 0;
  for (int i = 0; i < count; ++i) {
    Worker& w = workers_[static_cast<size_t>(i)];
    int commandRead, commandWrite, recordRead, recordWrite;
    if ((error = MakePipe(&commandRead, &commandWrite, 0)) != 0) break;
    if ((error = MakePipe(&recordRead, &recordWrite, kRecordPipeSize)) != 0) {
      CloseDescriptor(commandRead);
      CloseDescriptor(commandWrite);
      break;
    }
    pid_t pid = 0;
    if ((error = StartChildProcess(&pid)) != 0) {
      for (int fd : {commandRead, commandWrite, recordRead, recordWrite}) CloseDescriptor(fd);
      break;
    }
    if (pid == 0) {
      // The ends of the workers before it are the coordinator's: a worker that
      // held one would keep another from seeing its commands end.
      for (int j = 0; j < i; ++j) {
        CloseDescriptor(workers_[static_cast<size_t>(j)].commands);
        CloseDescriptor(workers_[static_cast<size_t>(j)].records);
      }
      CloseDescriptor(commandWrite);
      CloseDescriptor(recordRead);
      WorkerMain(commandRead, recordWrite, terminal_, watches_ != nullptr ? watches_ + i : nullptr);
    }
    CloseDescriptor(commandRead);
    CloseDescriptor(recordWrite);
    w.pid = pid;
    w.commands = commandWrite;
    w.records = recordRead;
    w.alive = true;
  }
  size_t started = 0;
  while (started < workers_.size() && workers_[started].alive) ++started;
  workers_.resize(started);
  if (started == 0) PNoWorkersMsg(error);
}

void Coordinator::ReadList() {
  RunState& rs = runState;
  Host& real = TheHost();
  CaptureHost capture(real);
  UseHost(&capture);
  for (;;) {
    FetchListedFile();
    FlushOutput();
    if (!capture.records.empty()) {
      items_.emplace_back();
      items_.back().early.swap(capture.records);
    }
    if (rs.moreFiles == 0) break;
    Item file;
    file.isFile = true;
    file.dataFileName = rs.dataFileName;
    file.logFileName = rs.logFileName;
    file.mustDeriveLogName = rs.mustDeriveLogName;
    items_.push_back(std::move(file));
  }
  UseHost(&real);
  CloseTextFile(&rs.listFile);
}

// Data files that are one file, or whose logs are, are handled by one worker
// in list order: the same name, another spelling or path of it, the same file.
void Coordinator::GroupFiles() {
  std::vector<int> parent;
  auto find = [&](int x) {
    while (parent[static_cast<size_t>(x)] != x) {
      parent[static_cast<size_t>(x)] = parent[static_cast<size_t>(parent[static_cast<size_t>(x)])];
      x = parent[static_cast<size_t>(x)];
    }
    return x;
  };
  std::unordered_map<std::string, int> byKey;
  std::vector<int> fileOf;  // item index of each file
  Host& host = TheHost();
  for (size_t i = 0; i < items_.size(); ++i) {
    Item& item = items_[i];
    if (!item.isFile) continue;
    const int id = static_cast<int>(fileOf.size());
    fileOf.push_back(static_cast<int>(i));
    parent.push_back(id);
    std::string logName = item.mustDeriveLogName == 1 && runState.allFiles == 1
                              ? DerivedLogName(item.dataFileName)
                              : item.logFileName;
    for (const std::string* name : {&item.dataFileName, &logName}) {
      std::string keys[2];
      NormalisePath(*name, &keys[0]);
      keys[0].insert(0, "n:");
      FileStamp stamp;
      if (host.Stamp(*name, &stamp) == 0) {
        keys[1] = "i:" + std::to_string(stamp.device) + ":" + std::to_string(stamp.inode);
      }
      for (const std::string& key : keys) {
        if (key.empty()) continue;
        auto [at, added] = byKey.emplace(key, id);
        if (!added) parent[static_cast<size_t>(find(id))] = find(at->second);
      }
    }
  }
  std::unordered_map<int, int> groupOfRoot;
  for (size_t id = 0; id < fileOf.size(); ++id) {
    int root = find(static_cast<int>(id));
    auto [at, added] = groupOfRoot.emplace(root, static_cast<int>(groups_.size()));
    if (added) groups_.emplace_back();
    groups_[static_cast<size_t>(at->second)].push_back(fileOf[id]);
    items_[static_cast<size_t>(fileOf[id])].group = at->second;
  }
  groupWorker_.assign(groups_.size(), -1);
  groupBusy_.assign(groups_.size(), false);
}

bool Coordinator::Busy() const {
  for (const Worker& w : workers_) {
    if (w.item >= 0) return true;
  }
  return false;
}

void Coordinator::Dispatch() {
  if (handOutEnded_ != EndOfHandOut::kNone) return;
  bool anyAlive = false;
  for (size_t wi = 0; wi < workers_.size(); ++wi) {
    Worker& w = workers_[wi];
    if (!w.alive) continue;
    anyAlive = true;
    if (w.item >= 0) continue;
    while (cursor_ < items_.size() &&
           (!items_[cursor_].isFile || items_[cursor_].state != Item::kWaiting)) {
      ++cursor_;
    }
    for (size_t i = cursor_; i < items_.size(); ++i) {
      Item& item = items_[i];
      if (!item.isFile || item.state != Item::kWaiting) continue;
      const size_t g = static_cast<size_t>(item.group);
      if (groups_[g].front() != static_cast<int>(i) || groupBusy_[g]) continue;
      const int pinned = groupWorker_[g];
      if (pinned >= 0 && pinned != static_cast<int>(wi) &&
          workers_[static_cast<size_t>(pinned)].alive) {
        continue;
      }
      std::string command;
      std::string names;
      uint16_t derive = static_cast<uint16_t>(item.mustDeriveLogName);
      uint16_t nameLength = static_cast<uint16_t>(item.dataFileName.size());
      names.append(reinterpret_cast<const char*>(&derive), 2);
      names.append(reinterpret_cast<const char*>(&nameLength), 2);
      names += item.dataFileName;
      names += item.logFileName;
      AppendRecord(&command, kJob, names.data(), names.size());
      if (WriteAllTo(w.commands, command.data(), command.size()) != 0) break;
      groups_[g].pop_front();
      groupBusy_[g] = true;
      groupWorker_[g] = static_cast<int>(wi);
      item.state = Item::kRunning;
      item.worker = static_cast<int>(wi);
      w.item = static_cast<int>(i);
      break;
    }
  }
  // No worker is left to hand the rest to.
  if (!anyAlive) EndHandOut(EndOfHandOut::kNoWorkers);
}

// Prints what is due: the items from the head on, as far as their records have
// come, up to the first data file that is not done.
void Coordinator::Advance() {
  // Nothing after an owner prompt goes out before its line has been read.
  while (head_ < items_.size() && asking_ < 0) {
    Item& item = items_[head_];
    if (!item.isFile) {
      std::string_view rest(item.early);
      uint8_t type;
      std::string_view payload;
      size_t used;
      while (ParseRecord(rest, &type, &payload, &used)) {
        Replay(workers_.front(), item, type, payload);
        rest.remove_prefix(used);
      }
      ++head_;
      continue;
    }
    if (item.state == Item::kNotStarted) {
      ++head_;
      continue;
    }
    if (item.state == Item::kWaiting) return;
    Worker& w = workers_[static_cast<size_t>(item.worker)];
    std::string payload;
    while (asking_ < 0 && !w.spool.Empty() && w.spool.FrontItem() == head_) {
      uint8_t type = 0;
      if (!w.spool.Pop(&type, &payload)) break;
      Replay(w, item, type, payload);
    }
    // A report that is lost still has its owner prompts answered.
    while (asking_ < 0 && item.linesAsked > 0) {
      --item.linesAsked;
      StartAsking(w);
    }
    if (asking_ >= 0 || item.state == Item::kRunning) return;
    if (item.lostError != 0) PReportLostMsg(item.dataFileName, item.lostError);
    if (item.state == Item::kEndedBadly) {
      FlushOutput();
      PWorkerEndedMsg(item.dataFileName, item.endSignal, item.end.lastApplied);
    }
    FlushOnTerminal();
    ++head_;
  }
}

// Puts out one record of `item`, whose turn it is.
void Coordinator::Replay(Worker& w, Item& item, uint8_t type, std::string_view payload) {
  Host& host = TheHost();
  switch (type) {
    case kOutput:
      if (item.lostError != 0) break;
      // As the worker wrote it: what it diverted to standard error came as
      // lines of their own.
      while (!payload.empty()) {
        const size_t size = std::min(payload.size(), kPrintReserveLimit);
        char* at = ReservePrint(size);
        memcpy(at, payload.data(), size);
        CommitPrint(at + size);
        payload.remove_prefix(size);
      }
      if (terminal_) FlushOutput();
      break;
    case kDiagnostic:
      if (item.lostError != 0) break;
      FlushOutput();
      host.WriteDiagnostic(payload);
      break;
    case kEcho:
      (void)host.SetInputEcho(!payload.empty() && payload[0] == 1);
      break;
    case kReadLine:
      StartAsking(w);
      break;
    default:
      break;
  }
}

void Coordinator::StartAsking(Worker& w) {
  FlushOutput();
  asking_ = static_cast<int>(&w - workers_.data());
  askedLine_.clear();
  // As a read would end at once after a stop.
  const int sig = stopSignal_ != 0 ? stopSignal_ : TheStopSignals().Signal();
  if (sig != 0) Answer(LineHead{1, kStoppedWaiting, -1, sig});
}

void Coordinator::ReadAskedChar() {
  Host& host = TheHost();
  int c = -1;
  const int result = host.ReadInputChar(&c);
  if (result != 0 || c < 0) {
    Answer(LineHead{1, result, c, result == kStoppedWaiting ? host.StopSignal() : 0});
    return;
  }
  askedLine_.push_back(static_cast<char>(c));
  if (c == '\n' || askedLine_.size() == kDataBufferSize + 1) Answer(LineHead{});
}

// Hands the line read so far, and how its read ended, to the worker that asked.
void Coordinator::Answer(const LineHead& head) {
  Worker& w = workers_[static_cast<size_t>(asking_)];
  asking_ = -1;
  std::string answer;
  PutHead(&answer, kLine, sizeof head + askedLine_.size());
  answer.append(reinterpret_cast<const char*>(&head), sizeof head);
  answer += askedLine_;
  if (w.alive) (void)WriteAllTo(w.commands, answer.data(), answer.size());
}

void Coordinator::TakeRecord(Worker& w, uint8_t type, std::string_view payload) {
  if (w.item < 0) return;
  Item& item = items_[static_cast<size_t>(w.item)];
  if (type == kEnd) {
    if (payload.size() == sizeof item.end) memcpy(&item.end, payload.data(), sizeof item.end);
    item.state = Item::kEnded;
    const size_t g = static_cast<size_t>(item.group);
    groupBusy_[g] = false;
    w.item = -1;
    // A stop that reached a worker alone stops the whole run all the same.
    const auto outcome = static_cast<FileOutcome>(item.end.outcome);
    if (item.end.signal != 0 &&
        (outcome == FileOutcome::kStopped || outcome == FileOutcome::kListingCut)) {
      OnStop(item.end.signal);
    }
    return;
  }
  const bool live = static_cast<size_t>(w.item) == head_ && w.spool.Empty();
  if (live) {
    Replay(w, item, type, payload);
    return;
  }
  if (item.lostError == 0)
    item.lostError = w.spool.Push(static_cast<uint32_t>(w.item), type, payload);
  if (item.lostError != 0 && type == kReadLine) ++item.linesAsked;
}

void Coordinator::Receive(Worker& w) {
  char chunk[kReadChunk];
  size_t count = 0;
  if (ReadSomeFrom(w.records, chunk, sizeof chunk, &count) != 0 || count == 0) {
    WorkerGone(w);
    return;
  }
  w.inbox.append(chunk, count);
  std::string_view rest(w.inbox);
  uint8_t type;
  std::string_view payload;
  size_t used;
  size_t taken = 0;
  while (ParseRecord(rest, &type, &payload, &used)) {
    TakeRecord(w, type, payload);
    rest.remove_prefix(used);
    taken += used;
    // A data file that has become the head prints what it has so far.
    Advance();
  }
  w.inbox.erase(0, taken);
}

void Coordinator::WorkerGone(Worker& w) {
  w.alive = false;
  CloseDescriptor(w.records);
  CloseDescriptor(w.commands);
  w.records = w.commands = -1;
  int signal = 0;
  int status = 0;
  ReapChild(w.pid, &signal, &status);
  w.pid = -1;
  if (asking_ == static_cast<int>(&w - workers_.data())) {
    // No one waits for the line any more; what it asked is put back.
    asking_ = -1;
    (void)TheHost().SetInputEcho(true);
  }
  if (w.item < 0) return;
  const size_t index = static_cast<size_t>(w.item);
  Item& item = items_[index];
  item.state = Item::kEndedBadly;
  item.endSignal = signal;
  const size_t wi = static_cast<size_t>(&w - workers_.data());
  item.end.lastApplied = watches_ != nullptr ? watches_[wi] : 0;
  groupBusy_[static_cast<size_t>(item.group)] = false;
  w.item = -1;
}

void Coordinator::OnStop(int sig) {
  if (stopSignal_ != 0) return;
  stopSignal_ = sig;
  EndHandOut(EndOfHandOut::kStop);
  // The prompt's read ends as a read in one process ends at a stop.
  if (asking_ >= 0) Answer(LineHead{1, kStoppedWaiting, -1, sig});
  // A stop sent to this process alone reaches the workers too.
  for (Worker& w : workers_) {
    if (w.alive) SignalChild(w.pid, sig);
  }
}

// In the list of what a wait is for: standard input, not a worker.
constexpr size_t kStandardInput = SIZE_MAX;

int Coordinator::Run() {
  RunState& rs = runState;
  terminal_ = TheHost().OutputIsTerminal();
  StartWorkers();
  // After the forks: the banner is this process's alone.
  FlushOutput();
  if (workers_.empty()) return 1;
  if (OpenFileList() != 0) {
    PListNotOpenedMsg();
  } else {
    ReadList();
    GroupFiles();
  }
  std::vector<pollfd> fds;
  std::vector<size_t> owners;
  for (;;) {
    Dispatch();
    Advance();
    if (head_ >= items_.size() && !Busy()) break;
    if (stopSignal_ == 0 && TheStopSignals().Signal() != 0) {
      OnStop(TheStopSignals().Signal());
      continue;
    }
    const bool stopping = stopSignal_ != 0;
    // A listing is nothing but its output: none is started once that failed.
    if (rs.action == Listing && OutputFailed()) EndHandOut(EndOfHandOut::kListingCut);
    fds.clear();
    owners.clear();
    for (size_t i = 0; i < workers_.size(); ++i) {
      if (!workers_[i].alive) continue;
      fds.push_back({workers_[i].records, POLLIN, 0});
      owners.push_back(i);
    }
    if (asking_ >= 0) {
      const int input = TheHost().InputWaitDescriptor();
      if (input < 0) {
        ReadAskedChar();
        continue;
      }
      fds.push_back({input, POLLIN, 0});
      owners.push_back(kStandardInput);
    }
    if (fds.empty()) {
      // Nothing can come any more: what is left is done as far as it got.
      Dispatch();
      Advance();
      if (head_ < items_.size() && items_[head_].state == Item::kWaiting) {
        items_[head_].state = Item::kNotStarted;
      }
      continue;
    }
    if (TheStopSignals().AwaitAny(fds.data(), fds.size(), !stopping) == Waited::kStopped) {
      OnStop(TheStopSignals().Signal());
      continue;
    }
    for (size_t k = 0; k < fds.size(); ++k) {
      if (fds[k].revents == 0) continue;
      if (owners[k] == kStandardInput) {
        if (asking_ >= 0) ReadAskedChar();
      } else {
        Receive(workers_[owners[k]]);
      }
    }
  }
  return Finish();
}

int Coordinator::Finish() {
  RunState& rs = runState;
  for (Worker& w : workers_) {
    if (!w.alive) continue;
    CloseDescriptor(w.commands);
    w.commands = -1;
    // What it sends now belongs to no data file.
    std::string rest;
    char chunk[kReadChunk];
    size_t count = 0;
    while (ReadSomeFrom(w.records, chunk, sizeof chunk, &count) == 0 && count > 0) {
    }
    CloseDescriptor(w.records);
    int signal = 0;
    int status = 0;
    ReapChild(w.pid, &signal, &status);
  }
  FlushOutput();
  const int sig = stopSignal_ != 0 ? stopSignal_ : TheStopSignals().Signal();
  const bool stopping = stopSignal_ != 0 || OutputError() == kStoppedWaiting;
  bool errors = rs.errorReported || OutputFailed();
  bool cut = false;  // a stop left work undone
  std::string notStarted;
  for (const Item& item : items_) {
    if (!item.isFile) continue;
    if (item.state == Item::kNotStarted) {
      if (!notStarted.empty()) notStarted += ' ';
      notStarted += item.dataFileName;
    } else if (item.state == Item::kEnded) {
      errors = errors || item.end.errorReported != 0;
      cut = cut || static_cast<FileOutcome>(item.end.outcome) == FileOutcome::kStopped ||
            static_cast<FileOutcome>(item.end.outcome) == FileOutcome::kListingCut;
    } else if (item.state == Item::kEndedBadly) {
      errors = true;
    }
  }
  if (stopping && sig != 0 && (cut || !notStarted.empty() || OutputError() == kStoppedWaiting)) {
    if (rs.action == Listing) {
      PStopMsg();
    } else {
      for (const Item& item : items_) {
        if (item.isFile && item.state == Item::kEnded &&
            static_cast<FileOutcome>(item.end.outcome) == FileOutcome::kStopped) {
          PStoppedPartWayMsg(item.dataFileName, item.end.stage == PartlyRolledForward,
                             item.end.lastApplied);
        }
      }
      if (!notStarted.empty()) PNotStartedMsg(notStarted, true);
    }
    return 128 + sig;
  }
  // A listing whose reader went away ends as a program that SIGPIPE ended.
  if (rs.action == Listing && OutputError() == EPIPE) return 128 + SIGPIPE;
  if (handOutEnded_ == EndOfHandOut::kNoWorkers && !notStarted.empty()) {
    PNotStartedMsg(notStarted, false);
    errors = true;
  }
  return errors ? 1 : 0;
}

}  // namespace

int RunOnWorkers() {
  Coordinator coordinator;
  return coordinator.Run();
}

}  // namespace tamsel
