/*
 * Gathers the answers of many processors to one CPUID walk and prints the section that compares
 * them. Live processors are pinned and asked in turn, and their answers are kept whole; a dump's
 * processors are handed over one at a time, and equal answer sets are packed once and shared by
 * number. Both ways go through the same muted walk, which reads the APIC ID before it masks the
 * identity fields. The CPUID and MSR sources are process-wide settings, put in place just for the
 * call that needs them, so these functions must not run concurrently.
 */
#include "AllProcessors.h"

#include <sched.h>

#include <cstring>
#include <string_view>

#include "CheckViews.h"
#include "ConsoleFirmware.h"
#include "CpuPinning.h"
#include "DumpText.h"
#include "Tarvik.h"

namespace {

// The application's view of the host's processors: pointers into their
// answers, which outlive it.
std::vector<LogicalProcessor> ApplicationView(std::vector<ProcessorAnswers> &Processors) {
  std::vector<LogicalProcessor> View;
  View.reserve(Processors.size());
  for (ProcessorAnswers &P : Processors) {
    LogicalProcessor L = {};
    L.Number = P.Number;
    L.ApicId = P.ApicId;
    L.ApicIdKnown = P.ApicIdKnown;
    L.State = P.State;
    // Count and capacity are both the vector's size, so a processor without answers gives an empty
    // set. The records are not copied: resizing an Answers vector while the view is in use would
    // leave this pointer dangling.
    L.Answers = {P.Answers.data(), P.Answers.size(), P.Answers.size(), false};
    L.RevisionState = P.RevisionState;
    L.Revision = P.Revision;
    View.push_back(L);
  }
  return View;
}

// An image entry point has a fixed signature with no room for a result, so the state it reads is
// passed back through this global. Each run overwrites it, which is why ReadHostMachineState
// returns a copy.
MachineState gHostMachineState = {};

EFI_STATUS EFIAPI ReadMachineStateEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  KeepFirmwareContext(ImageHandle, SystemTable);
  ReadMachineStateGuarded(&gHostMachineState);
  return EFI_SUCCESS;
}

}  // namespace

// The guard protocol and the MSR source must both be in place before the entry point runs, since
// the read happens inside it. Afterwards the source is set back to null, because Msrs belongs to
// the caller and may be gone by the next read.
MachineState ReadHostMachineState(CpuidSource &Cpu, MsrSource &Msrs) {
  std::string Unused;
  ConsoleFirmware Firmware(Unused, false);
  FakeCpuArch Guard;
  Firmware.OfferCpuArch(Guard.Protocol());
  SetMsrSource(&Msrs);
  RunImageEntry(ReadMachineStateEntry, Firmware.ImageHandle(), Firmware.SystemTable(), Cpu);
  SetMsrSource(nullptr);
  ClearCpuidLog();
  return gHostMachineState;
}

namespace {

// Runs the walk muted on Cpu into Set (room for kMaxCpuidAnswers) and, when
// it answered whole, reads its APIC ID and masks its identity fields.
// False when it did not answer or overflowed the room.
bool CollectMasked(UINT32 Options, CpuidSource &Cpu, CpuidAnswerSet &Set, uint32_t &ApicId, bool &ApicIdKnown) {
  // The source is set for the length of the walk and cleared again before any return, so that no
  // pointer to Cpu is left behind. A set that overflowed is rejected whole, not used as a shorter
  // one.
  SetCpuidSource(&Cpu);
  CollectCpuidAnswers(Options, &Set);
  SetCpuidSource(nullptr);
  ClearCpuidLog();
  if (Set.Overflowed || Set.Count == 0) {
    return false;
  }
  UINT32 Id = 0;
  // This has to come before MaskIdentityFields: the APIC ID is one of the fields that differ
  // between otherwise equal processors, and it can't be read back from masked records.
  ApicIdKnown = ApicIdFromAnswers(Set, &Id);
  ApicId = Id;
  MaskIdentityFields(&Set);
  return true;
}

}  // namespace

// The walk writes into a vector sized for the largest set, which is then cut to what was used. On
// failure the answers are emptied and the state stays NoAnswer, its default, while Number is still
// set so that the processor can be listed.
ProcessorAnswers CollectAnswers(UINT32 Options, CpuidSource &Cpu, uint32_t Number) {
  ProcessorAnswers P;
  P.Number = Number;
  P.Answers.resize(kMaxCpuidAnswers);
  CpuidAnswerSet Set = {P.Answers.data(), P.Answers.size(), 0, false};
  if (!CollectMasked(Options, Cpu, Set, P.ApicId, P.ApicIdKnown)) {
    P.Answers.clear();
    return P;
  }
  P.State = ProcessorState::Answered;
  // Only what the walk asked is kept: a dump of hundreds of processors
  // holds a few KB of answers for each.
  P.Answers.resize(Set.Count);
  // resize alone keeps the full capacity; this asks for the unused room to be given back.
  P.Answers.shrink_to_fit();
  return P;
}

std::vector<uint32_t> OnlineCpus() {
  std::vector<uint32_t> Cpus;
  std::string Text, Error;
  // A list of every CPU of the largest machine, one by one, is far smaller.
  constexpr size_t kMaxListBytes = 1024 * 1024;
  // Just the first line of the file is parsed. An unreadable file, a malformed list and an empty
  // one all lead to the affinity mask below.
  if (ReadWholeFile("/sys/devices/system/cpu/online", Text, Error, kMaxListBytes) &&
      ParseCpuList(Text.substr(0, Text.find('\n')), Cpus) && !Cpus.empty()) {
    return Cpus;
  }
  // ParseCpuList appends as it goes, so a list that turns out malformed halfway has already left
  // numbers here.
  Cpus.clear();
  cpu_set_t Allowed;
  CPU_ZERO(&Allowed);
  if (sched_getaffinity(0, sizeof Allowed, &Allowed) == 0) {
    for (int N = 0; N < CPU_SETSIZE; ++N) {
      if (CPU_ISSET(N, &Allowed)) {
        Cpus.push_back(static_cast<uint32_t>(N));
      }
    }
  }
  return Cpus;
}

std::vector<ProcessorAnswers> CollectLiveProcessors(UINT32 Options, const std::vector<uint32_t> &Cpus,
                                                    std::vector<CheckVerdict> *Verdicts, bool Machine) {
  std::vector<ProcessorAnswers> Processors;
  RealCpu Real;
  for (uint32_t Cpu : Cpus) {
    if (Verdicts != nullptr) {
      // Added before pinning is tried, so that a processor skipped below still has its place and
      // Verdicts stays in step with Processors.
      Verdicts->push_back({});
    }
    std::string Unpinned;
    if (PinToCpu(Cpu, Unpinned) < 0) {
      ProcessorAnswers Missing;
      Missing.Number = Cpu;
      Processors.push_back(Missing);
      continue;
    }
    // CPUID answers for the processor the thread is running on, so this and the reads below depend
    // on the pin just made.
    Processors.push_back(CollectAnswers(Options, Real, Cpu));
    if (Machine) {
      LiveMsrs Msrs(Cpu);
      const MachineState State = ReadHostMachineState(Real, Msrs);
      Processors.back().RevisionState = State.RevisionState;
      Processors.back().Revision = State.Revision;
    }
    if (Verdicts != nullptr) {
      Verdicts->back() = CheckOf(Real, Cpu);
    }
  }
  // Shared IDs show only when all the processors are compared, so this waits until the last one
  // has been collected.
  ForgetSharedApicIds(Processors);
  return Processors;
}

std::string RenderSection(UINT32 Options, std::vector<ProcessorAnswers> &Processors, size_t Running, bool KeepCrLf) {
  std::string Text;
  ConsoleFirmware Firmware(Text, KeepCrLf);
  KeepFirmwareContext(Firmware.ImageHandle(), Firmware.SystemTable());
  std::vector<LogicalProcessor> View = ApplicationView(Processors);
  PrintLogicalProcessors(Options, View.data(), View.size(), Running, nullptr);
  // The kinds are set in View, whose entries are copies, and have to be carried back by index for
  // the other views to read.
  for (size_t I = 0; I < View.size(); ++I) {
    Processors[I].Kind = View[I].Kind;
  }
  return Text;
}

namespace {

// The packed form: a byte that says what follows. Runs of up to 64
// records; a literal's low four bits say which registers follow it.
constexpr uint8_t kZeroRun = 0x00;
// Bit 7 marks a literal; without it, bit 6 tells a repeat from zeros, and the low six bits hold
// the run's length less one. So 0x04 is five records of zeros, 0x42 repeats the previous record
// three times, and 0x85 is a literal followed by EAX and ECX.
constexpr uint8_t kRepeatRun = 0x40;
constexpr uint8_t kLiteral = 0x80;
constexpr uint8_t kRunMask = 0x3F;
constexpr size_t kMaxRun = 64;

void Registers(const CpuidAnswerRecord &R, uint32_t (&Out)[4]) {
  Out[0] = R.Eax;
  Out[1] = R.Ebx;
  Out[2] = R.Ecx;
  Out[3] = R.Edx;
}

}  // namespace

// Packs Set at the end of Bytes_ first, then looks for an equal earlier copy and cuts the new
// bytes off again if there is one. Packing is deterministic, so equal register values give equal
// bytes and comparing the packed forms is enough. Leaves and sub-leaves play no part in the
// comparison.
uint32_t PackedAnswerSets::Add(const CpuidAnswerSet &Set) {
  const size_t Start = Bytes_.size();
  uint32_t Before[4] = {0, 0, 0, 0};
  for (size_t I = 0; I < Set.Count;) {
    uint32_t Now[4];
    Registers(Set.Records[I], Now);
    const bool Zero = (Now[0] | Now[1] | Now[2] | Now[3]) == 0;
    const bool Repeat = I > 0 && std::memcmp(Now, Before, sizeof Now) == 0;
    if (Zero || Repeat) {
      size_t Run = 1;
      // A run stops at 64 records, and the next turn of the outer loop starts another tag for the
      // rest: 100 records of zeros become 0x3F (64) and 0x23 (36).
      while (I + Run < Set.Count && Run < kMaxRun) {
        uint32_t Next[4];
        Registers(Set.Records[I + Run], Next);
        if (std::memcmp(Next, Now, sizeof Now) != 0) {
          break;
        }
        ++Run;
      }
      Bytes_ += static_cast<char>((Zero ? kZeroRun : kRepeatRun) | (Run - 1));
      I += Run;
    } else {
      // A record with EAX 0x10, EDX 1 and the others 0 gives Which 1 | 8 = 9, so the tag 0x89 and
      // eight bytes of registers. Which can't be 0 here, as a record of zeros has taken the branch
      // above.
      uint8_t Which = 0;
      for (int R = 0; R < 4; ++R) {
        Which |= Now[R] != 0 ? uint8_t(1u << R) : uint8_t(0);
      }
      Bytes_ += static_cast<char>(kLiteral | Which);
      for (int R = 0; R < 4; ++R) {
        if (Now[R] != 0) {
          // Written in the host's byte order and read back by memcpy in Unpack, so the packed form
          // is meant for this process's memory alone.
          Bytes_.append(reinterpret_cast<const char *>(&Now[R]), sizeof Now[R]);
        }
      }
      ++I;
    }
    std::memcpy(Before, Now, sizeof Now);
  }
  const std::string_view Mine(Bytes_.data() + Start, Bytes_.size() - Start);
  const size_t Hash = std::hash<std::string_view>()(Mine);
  for (auto [It, End] = ByHash_.equal_range(Hash); It != End; ++It) {
    const size_t Begin = Starts_[It->second];
    // A copy ends where the next one starts. The new copy is not in Starts_ yet, so the last one
    // kept ends at Start, not at the end of Bytes_.
    const size_t Length = (It->second + 1 < Starts_.size() ? Starts_[It->second + 1] : Start) - Begin;
    if (std::string_view(Bytes_.data() + Begin, Length) == Mine) {
      Bytes_.resize(Start);
      return It->second;
    }
  }
  const uint32_t Number = static_cast<uint32_t>(Starts_.size());
  Starts_.push_back(Start);
  ByHash_.emplace(Hash, Number);
  return Number;
}

// Number must be one that Add returned, and Set must have room for the whole copy; neither is
// checked here. Now carries the last record from tag to tag, as Before does in Add, which is what
// a repeat run writes out again.
void PackedAnswerSets::Unpack(uint32_t Number, CpuidAnswerSet &Set) const {
  const size_t End = Number + 1 < Starts_.size() ? Starts_[Number + 1] : Bytes_.size();
  Set.Count = 0;
  Set.Overflowed = false;
  uint32_t Now[4] = {0, 0, 0, 0};
  auto Put = [&]() { Set.Records[Set.Count++] = {0, 0, Now[0], Now[1], Now[2], Now[3]}; };
  for (size_t At = Starts_[Number]; At < End;) {
    const uint8_t Tag = static_cast<uint8_t>(Bytes_[At++]);
    if ((Tag & kLiteral) != 0) {
      for (int R = 0; R < 4; ++R) {
        // A register that the tag does not name was 0, so the value left from the record before
        // has to be cleared.
        Now[R] = 0;
        if ((Tag & (1u << R)) != 0) {
          std::memcpy(&Now[R], Bytes_.data() + At, sizeof Now[R]);
          At += sizeof Now[R];
        }
      }
      Put();
      continue;
    }
    if ((Tag & kRepeatRun) == 0) {
      Now[0] = Now[1] = Now[2] = Now[3] = 0;
    }
    for (size_t Run = (Tag & kRunMask) + 1u; Run > 0; --Run) {
      Put();
    }
  }
}

// Finds a walk already made on an equal masked table and reuses its packed number, or else runs
// the walk and remembers it.
DumpProcessorsSection::Walk DumpProcessorsSection::WalkOf(DumpCpu &Cpu) {
  // The walk's queries follow from the answers, and never from an identity
  // field's bits: two processors whose tables are equal but for those
  // fields ask the same queries and keep the same masked answers.
  Table_.clear();
  for (const auto &[Key, A] : Cpu.Entries()) {
    Table_.push_back({Key.first, Key.second, A.Eax, A.Ebx, A.Ecx, A.Edx});
  }
  // The answers that hold for any sub-leaf are appended with sub-leaf 0, and would look just like
  // answers listed for sub-leaf 0. Listed marks the boundary, and two tables match only when it is
  // equal too.
  const size_t Listed = Table_.size();
  for (const auto &[Leaf, A] : Cpu.AnyLeaves()) {
    Table_.push_back({Leaf, 0, A.Eax, A.Ebx, A.Ecx, A.Edx});
  }
  CpuidAnswerSet Masked = {Table_.data(), Table_.size(), Table_.size(), false};
  MaskIdentityFields(&Masked);
  const std::string_view Bytes(reinterpret_cast<const char *>(Table_.data()), Table_.size() * sizeof Table_[0]);
  const size_t Hash = std::hash<std::string_view>()(Bytes);
  Room_.resize(kMaxCpuidAnswers);
  CpuidAnswerSet Set = {Room_.data(), Room_.size(), 0, false};
  for (auto [It, End] = WalkedByTable_.equal_range(Hash); It != End; ++It) {
    const KeptWalk &Kept = Walked_[It->second];
    // The hash merely picks candidates; the contents decide. The sizes are compared first so that
    // memcmp stays within both tables.
    if (Kept.Listed != Listed || Kept.Table.size() != Table_.size() ||
        std::memcmp(Kept.Table.data(), Table_.data(), Bytes.size()) != 0) {
      continue;
    }
    // The same walk: only its APIC ID is this processor's own.
    Walk W = Kept.Outcome;
    // The kept queries are asked of Cpu itself, not of the masked table, because the APIC ID has
    // to come from unmasked answers. There are at most kMaxCpuidAnswers of them, since they came
    // from a set of that room.
    for (const auto &[Leaf, SubLeaf] : Kept.Queries) {
      const CpuidAnswer A = Cpu.Answer(Leaf, SubLeaf, true);
      Set.Records[Set.Count++] = {Leaf, SubLeaf, A.Eax, A.Ebx, A.Ecx, A.Edx};
    }
    UINT32 Id = 0;
    W.ApicIdKnown = ApicIdFromAnswers(Set, &Id);
    W.ApicId = Id;
    return W;
  }
  KeptWalk Kept;
  Kept.Outcome.Answered = CollectMasked(Options_, Cpu, Set, Kept.Outcome.ApicId, Kept.Outcome.ApicIdKnown);
  // A failed walk is not remembered, so an equal table that comes later is walked again.
  if (!Kept.Outcome.Answered) {
    return Kept.Outcome;
  }
  Kept.Outcome.Packed = Packed_.Add(Set);
  const size_t Cost = Table_.size() * sizeof Table_[0] + Set.Count * sizeof Kept.Queries[0];
  // Past either limit the answers are still packed and the outcome is still right; an equal
  // processor later on just costs another walk.
  if (Walked_.size() < kMaxWalksKept && WalkBytesKept_ + Cost <= kMaxWalkBytesKept) {
    WalkBytesKept_ += Cost;
    Kept.Table = Table_;
    Kept.Listed = Listed;
    Kept.Queries.reserve(Set.Count);
    for (size_t I = 0; I < Set.Count; ++I) {
      Kept.Queries.emplace_back(Set.Records[I].Leaf, Set.Records[I].SubLeaf);
    }
    Walked_.push_back(std::move(Kept));
    // An index and not a pointer, since Walked_ moves its elements when it grows. Kept has been
    // moved from by now, so the outcome is returned from the stored copy.
    WalkedByTable_.emplace(Hash, Walked_.size() - 1);
    return Walked_.back().Outcome;
  }
  return Kept.Outcome;
}

void DumpProcessorsSection::Add(DumpCpu &Cpu, MsrSource *Machine, const DumpListing *Listing) {
  LogicalProcessor P = {};
  P.Number = Listing != nullptr ? Listing->Number : static_cast<uint32_t>(Processors_.size());
  P.State = ProcessorState::NoAnswer;
  // Stays 0 for a processor without answers, which is also the number of the first packed set:
  // P.State tells whether it means anything. Every path pushes to both Processors_ and PackedOf_,
  // which share their indexes.
  uint32_t Packed = 0;
  if (Listing != nullptr) {
    if (Processors_.empty()) {
      Listed_ = true;
      Note_ = Listing->Note;
    }
    P.ApicIdKnown = Listing->ApicIdGiven;
    P.ApicId = Listing->ApicId;
    if (Listing->State != ProcessorState::Answered) {
      P.State = Listing->State;
      Processors_.push_back(P);
      PackedOf_.push_back(Packed);
      return;
    }
  }
  const Walk W = WalkOf(Cpu);
  if (W.Answered) {
    P.State = ProcessorState::Answered;
    // The firmware's APIC ID, where it is not what the answers give.
    if (!P.ApicIdKnown) {
      // A listing's APIC ID takes precedence; the walk's fills in where the listing gave none or
      // there is no listing.
      P.ApicId = W.ApicId;
      P.ApicIdKnown = W.ApicIdKnown;
    }
    Packed = W.Packed;
    if (Machine != nullptr) {
      const MachineState State = ReadHostMachineState(Cpu, *Machine);
      P.RevisionState = State.RevisionState;
      P.Revision = State.Revision;
    }
  }
  Processors_.push_back(P);
  PackedOf_.push_back(Packed);
}

// Sorts indexes and then applies the one order to both vectors, so that each processor keeps its
// packed number. Numbers 2, 0, 1 with the first one running give the order 1, 2, 0, and Running_
// becomes 2. Equal numbers keep the order they were added in.
size_t DumpProcessorsSection::OrderByNumber() {
  std::vector<size_t> Order(Processors_.size());
  for (size_t I = 0; I < Order.size(); ++I) {
    Order[I] = I;
  }
  std::stable_sort(
      Order.begin(), Order.end(), [&](size_t A, size_t B) { return Processors_[A].Number < Processors_[B].Number; });
  std::vector<LogicalProcessor> Processors;
  std::vector<uint32_t> PackedOf;
  size_t Running = 0;
  for (size_t I = 0; I < Order.size(); ++I) {
    Processors.push_back(Processors_[Order[I]]);
    PackedOf.push_back(PackedOf_[Order[I]]);
    Running = Order[I] == Running_ ? I : Running;
  }
  Running_ = Running;
  Processors_ = std::move(Processors);
  PackedOf_ = std::move(PackedOf);
  return Running_;
}

void DumpProcessorsSection::Print(bool KeepCrLf, std::string &Text, const std::function<void(std::string &)> &Flush) {
  // A firmware's listing gives its processors' APIC IDs as the images
  // showed them.
  if (!Listed_) {
    ForgetSharedApicIds(Processors_);
  }
  ConsoleFirmware Firmware(Text, KeepCrLf, Flush);
  KeepFirmwareContext(Firmware.ImageHandle(), Firmware.SystemTable());
  // The callbacks capture nothing, so the section itself travels as their Context. Answers are
  // unpacked when asked for, one processor at a time. The last callback gives the packed number:
  // as Add keeps equal sets once, equal numbers mean equal answers.
  const ProcessorAnswerSource Source = {[](VOID *Context, UINTN Index, CpuidAnswerSet *Set) -> BOOLEAN {
                                          const auto *Self = static_cast<DumpProcessorsSection *>(Context);
                                          Self->Packed_.Unpack(Self->PackedOf_[Index], *Set);
                                          return true;
                                        },
                                        this,
                                        [](VOID *Context, UINTN Index) -> UINT32 {
                                          return static_cast<DumpProcessorsSection *>(Context)->PackedOf_[Index];
                                        }};
  PrintLogicalProcessors(
      Options_, Processors_.data(), Processors_.size(), Running_, Note_.empty() ? nullptr : Note_.c_str(), &Source);
}

bool ParseCpuNumber(const std::string &Text, long &Cpu) {
  // Nine digits reach 999999999 at most, which fits even a 32-bit long, so the sum below can't
  // overflow. Cpu is left as it was on failure.
  if (Text.empty() || Text.size() > 9) {
    return false;
  }
  long V = 0;
  for (char C : Text) {
    if (C < '0' || C > '9') {
      return false;
    }
    V = V * 10 + (C - '0');
  }
  Cpu = V;
  return true;
}

// Appends to Cpus without clearing it, and on false leaves what was read before the bad item.
// "0-3,8,10-11" gives 0, 1, 2, 3, 8, 10 and 11. An empty item such as the one in "0,,1" is
// refused, but an empty text or a comma at the very end is accepted.
bool ParseCpuList(const std::string &Text, std::vector<uint32_t> &Cpus) {
  for (size_t Start = 0; Start < Text.size();) {
    size_t End = Text.find(',', Start);
    if (End == std::string::npos) {
      End = Text.size();
    }
    std::string Item = Text.substr(Start, End - Start);
    while (!Item.empty() && (Item.back() == '\n' || Item.back() == ' ')) {
      Item.pop_back();
    }
    const size_t Dash = Item.find('-');
    long First = 0;
    // Without a dash, Dash is npos and substr takes the whole item, so a single number becomes a
    // range of one. "3-" fails below, since nothing follows its dash.
    if (!ParseCpuNumber(Item.substr(0, Dash), First)) {
      return false;
    }
    long Last = First;
    if (Dash != std::string::npos && !ParseCpuNumber(Item.substr(Dash + 1), Last)) {
      return false;
    }
    // Refuses a reversed range, and bounds how many numbers a short text can expand to: 65537 for
    // each range.
    if (Last < First || Last - First > 65536) {
      return false;
    }
    for (long C = First; C <= Last; ++C) {
      Cpus.push_back(static_cast<uint32_t>(C));
    }
    Start = End + 1;
  }
  return true;
}
