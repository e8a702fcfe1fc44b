// What the readers of the input formats share (DumpReader.h names the
// formats): the section of one logical processor that a reader fills, the
// list it hands each one to, the filing of registers that a repeat must
// agree with, and the one interface every format's reader stands behind,
// one file each: CollectionDumpFormat.cpp, CpuidRawFormat.cpp,
// TarvikReportFormat.cpp (with the Raw answers section), JsonReportFormat.cpp.
#pragma once
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "CpuidSource.h"
#include "DumpReader.h"
#include "DumpText.h"
#include "FlatMap.h"
#include "LeafCatalogue.h"
#include "MachineState.h"
#include "MachineStateText.h"

using Entries = FlatMap<DumpCpu::Key, CpuidAnswer>;

// One logical processor's part of a file, as a reader finds it.
struct Section {
  Entries Found;
  // A tarvik report's machine state section, as MSRs that answer it again.
  bool HasMachine = false;
  FakeMsrs Machine;
  // A tarvik report's: only the registers its lines show are the
  // processor's; and the speculation section it saved, if any.
  bool FromReport = false;
  bool HasSpeculation = false;
  std::vector<std::string> Speculation;
  int SpeculationMsrRead = -1;
  // A boot stick's comparison with its earlier report, its lines as they
  // stand (without line ends); empty where the file has none.
  std::vector<std::string> Comparison;
  std::string Label;  // the line that heads it, if any
  size_t Line = 0;    // where it starts: its header line, or its first query
  // From a report's Raw answers section: the processor as the firmware
  // listed it, and on the first processor the listing's note.
  bool Listed = false;
  DumpListing Listing;
};

// A reader stops when it has this many processors (the rest of the file is
// not looked at).
inline constexpr size_t kEveryProcessor = ~size_t(0);

// Where a reader hands each processor's section as soon as it is read, so
// that a file of a hundred thousand processors is never held as that many
// tables. Full: the reader has handed over Limit sections, or the taker
// asked it to stop.
class SectionList {
 public:
  SectionList(size_t Limit, const std::function<bool(Section &)> &Take) : Limit_(Limit), Take_(Take) {}

  size_t Limit() const { return Limit_; }
  size_t size() const { return Count_; }
  bool empty() const { return Count_ == 0; }
  bool Full() const { return Stopped_ || Count_ >= Limit_; }
  void push_back(Section &&S) {
    ++Count_;
    Stopped_ = Stopped_ || !Take_(S);
  }
  // Where a reader that stopped for a full list left the text: the line
  // that would have begun the next section. Null: it read to the end.
  const char *StoppedAt = nullptr;

 private:
  size_t Limit_;
  const std::function<bool(Section &)> &Take_;
  size_t Count_ = 0;
  bool Stopped_ = false;
};

inline bool StartsWith(std::string_view Text, std::string_view Prefix) {
  return Text.substr(0, Prefix.size()) == Prefix;
}

inline bool IsDecimalDigit(char C) { return C >= '0' && C <= '9'; }

// A leaf walked sub-leaf by sub-leaf until the processor's end mark (the
// catalogue's rows with one): a dump lists its sub-leaves in that order.
bool IsWalkedInOrder(uint32_t Leaf);

// A leaf whose sub-leaf 0 names the last sub-leaf in EAX, which every
// sub-leaf's register line of a report shows.
bool HasLimitInEax(uint32_t Leaf);

// cpuid -r heads each processor with "CPU 0:" (or "CPU:" with one).
bool IsCpuidRawHeader(std::string_view Line);

// The lines that dump tools write at the head of each logical processor:
//   ------[ Logical CPU #0 ]------
//   ------[ CPUID Registers / Logical CPU #0 ]------
//   CPU#000 AffMask: 0x0000000000000001
//   CPUID Registers (CPU #1):
//   CPU 0:
bool IsProcessorHeader(std::string_view Line);

// A reader's record of the section it is in; Close hands it over.
class SectionBuilder {
 public:
  SectionBuilder(const std::string &Name, SectionList &Out) : Name_(Name), Out_(Out) {}

  Section &Current() { return Current_; }
  bool HasQuery() const { return HasQuery_; }

  // A header line: the next processor's section starts here, unless the
  // one it heads so far holds no query (two header lines in a row, a
  // header with nothing under it at the end of a file).
  void Header(const TextLine &L) {
    Current_.Label = std::string(Strip(L.Text));
    Current_.Line = L.Number;
  }
  void Query(const TextLine &L, uint32_t Leaf) {
    if (!HasQuery_ && Current_.Line == 0) {
      Current_.Line = L.Number;
    }
    HasQuery_ = true;
    HasLeaf0_ = HasLeaf0_ || Leaf == 0;
  }
  // Ends the section. A processor must answer leaf 0: every report starts
  // from it, and a file without it would be a report of nothing.
  bool Close(std::string &Error, const char *Leaf0Line) {
    if (!HasQuery_) {
      Current_ = Section();
      return true;
    }
    if (!HasLeaf0_) {
      Error = Name_ + ":" + std::to_string(Current_.Line) + ": no " + Leaf0Line +
              " line for the processor listed from here: leaf 0's answer is missing";
      return false;
    }
    // The processors of one file mostly answer as many queries: the next
    // one's array is made that size at once, not grown to it.
    const size_t Answers = Current_.Found.size();
    Out_.push_back(std::move(Current_));
    Current_ = Section();
    Current_.Found.reserve(Answers);
    HasQuery_ = HasLeaf0_ = false;
    return true;
  }

 private:
  const std::string &Name_;
  SectionList &Out_;
  Section Current_;
  bool HasQuery_ = false;
  bool HasLeaf0_ = false;
};

// Files each register of a (leaf, sub-leaf) once. The same value given
// twice is fine (tarvik --raw lists a query that two reports made once,
// but hand-joined files may repeat it); two different values for one
// register are a contradiction that the reader cannot settle, so it is an
// error rather than a guess.
class RegisterFiler {
 public:
  RegisterFiler(const std::string &Name, Entries &Out) : Name_(Name), Out_(Out) {}

  bool File(const TextLine &L, uint32_t Leaf, uint32_t SubLeaf, CpuidRegister Register, uint32_t Value,
            std::string &Error) {
    const auto R = static_cast<size_t>(Register);
    Source &S = Seen_[{Leaf, SubLeaf}];
    CpuidAnswer &A = Out_[{Leaf, SubLeaf}];
    uint32_t *Slots[] = {&A.Eax, &A.Ebx, &A.Ecx, &A.Edx};
    static constexpr const char *kNames[] = {"EAX", "EBX", "ECX", "EDX"};
    if (S.Line[R] != 0) {
      if (*Slots[R] == Value) {
        return true;
      }
      Error = Name_ + ":" + std::to_string(L.Number) + ": " + kNames[R] + " of leaf " + Hex8(Leaf) + " sub-leaf " +
              Hex8(SubLeaf) + " is " + Hex8(Value) + " here but " + Hex8(*Slots[R]) + " on line " +
              std::to_string(S.Line[R]);
      return false;
    }
    S.Line[R] = L.Number;
    *Slots[R] = Value;
    return true;
  }

  bool FileAll(const TextLine &L, uint32_t Leaf, uint32_t SubLeaf, const CpuidAnswer &A, std::string &Error) {
    return File(L, Leaf, SubLeaf, Eax, A.Eax, Error) && File(L, Leaf, SubLeaf, Ebx, A.Ebx, Error) &&
           File(L, Leaf, SubLeaf, Ecx, A.Ecx, Error) && File(L, Leaf, SubLeaf, Edx, A.Edx, Error);
  }

  // Forgets what was filed, for the next processor.
  void Clear() { Seen_.clear(); }

 private:
  struct Source {
    size_t Line[4] = {0, 0, 0, 0};
  };
  std::string Name_;
  Entries &Out_;
  FlatMap<DumpCpu::Key, Source> Seen_;
};

// The registers of one tarvik report, from its header and register lines
// however they were read (the text of a report, its JSON view). A register
// line belongs to the header right before it. Columns that a report does
// not fetch show 0 and are filed as 0: no report reads them. The one
// column that shows another query's register is leaf 7's EAX: every
// sub-leaf's line shows the highest sub-leaf, EAX of sub-leaf 0.
class ReportFiler {
 public:
  explicit ReportFiler(const std::string &Name) : Name_(Name), Filer_(Name, Report_.Found) {}

  bool SeenHeader() const { return Report_.Line != 0; }

  // A header. Ends is set, and nothing filed, when it starts another
  // report: a second report of leaf 0.
  bool Header(const TextLine &L, std::string_view Name, uint32_t Leaf, bool SubLeafForm, uint32_t SubLeaf, bool &Ends,
              std::string &Error) {
    Ends = false;
    if (const LeafReport *Row = FindLeafReportByName(Name.data(), Name.size())) {
      const bool RowSubLeafForm = Row->Form == HeaderForm::SubLeaf;
      if (Row->Leaf != Leaf) {
        return Fail(L, std::string(Row->Name) + " is leaf " + Hex8(Row->Leaf) + ", not " + Hex8(Leaf), Error);
      }
      if (RowSubLeafForm != SubLeafForm) {
        return Fail(L, std::string(Row->Name) + (RowSubLeafForm ? " needs a sub-leaf" : " has no sub-leaf"), Error);
      }
    }
    if (Leaf == 0) {
      if (SignatureLine_ != 0) {
        Ends = true;
        return true;
      }
      SignatureLine_ = L.Number;
    }
    if (Report_.Line == 0) {
      Report_.Line = L.Number;
    }
    // A name this version does not know (a newer tarvik's leaf) is read by
    // the numbers it shows.
    Open_ = {true, Leaf, SubLeafForm ? SubLeaf : 0};
    return true;
  }

  bool Registers(const TextLine &L, const CpuidAnswer &A, std::string &Error) {
    if (!Open_.Open) {
      return Fail(L, "a register line without a header line right before it", Error);
    }
    Open_.Open = false;
    SeenLeaf0Registers_ = SeenLeaf0Registers_ || Open_.Leaf == 0;
    if (HasLimitInEax(Open_.Leaf)) {
      return Filer_.File(L, Open_.Leaf, 0, Eax, A.Eax, Error) &&
             Filer_.File(L, Open_.Leaf, Open_.SubLeaf, Ebx, A.Ebx, Error) &&
             Filer_.File(L, Open_.Leaf, Open_.SubLeaf, Ecx, A.Ecx, Error) &&
             Filer_.File(L, Open_.Leaf, Open_.SubLeaf, Edx, A.Edx, Error);
    }
    return Filer_.FileAll(L, Open_.Leaf, Open_.SubLeaf, A, Error);
  }

  void OtherLine() { Open_.Open = false; }

  FakeMsrs &Machine() {
    Report_.HasMachine = true;
    return Report_.Machine;
  }
  std::vector<std::string> &Speculation() {
    Report_.HasSpeculation = true;
    return Report_.Speculation;
  }
  void SetSpeculationMsrRead(bool Read) { Report_.SpeculationMsrRead = Read ? 1 : 0; }
  std::vector<std::string> &Comparison() { return Report_.Comparison; }

  // The section shown must be what the reads print on the processor of
  // the report's own CPUID answers, or read back it would print otherwise.
  bool MachineFits(const MachineStateShown &Shown, std::string &Error) const {
    const auto Answer = [this](uint32_t Leaf) {
      const auto It = Report_.Found.find({Leaf, 0});
      const CpuidAnswer A = It == Report_.Found.end() ? CpuidAnswer{} : It->second;
      return CpuidRegisters{A.Eax, A.Ebx, A.Ecx, A.Edx};
    };
    const CpuidRegisters Leaf0 = Answer(0x00);
    ProcessorFacts Facts = FactsOf(Leaf0, Answer(0x01), Answer(0x07).Edx);
    // Leaf 0x07's report shows no EDX: the section's own line says that the
    // gate of IA32_ARCH_CAPABILITIES held (as Fill takes it).
    const MsrReport *Arch = MachineStateMsrOf(MSR_IA32_ARCH_CAPABILITIES);
    Facts.ArchCapabilities = Facts.ArchCapabilities ||
                             (Leaf0.Eax >= 0x07 && Arch != nullptr && Shown.MsrLines[Arch - kMachineStateMsrs] != 0);
    size_t Line = 0;
    std::string What;
    if (!MachineStateFitsFacts(Shown, Facts, Line, What)) {
      Error = Name_ + ":" + std::to_string(Line) + ": " + What;
      return false;
    }
    return true;
  }

  // Hands the report over as a section, headed by Label; it must hold
  // leaf 0's answer.
  bool Finish(SectionList &Out, std::string &Error, std::string Label = "") {
    if (SignatureLine_ == 0) {
      Error = Name_ + ": a tarvik report without the report of leaf 0 (" + FindLeafReport(0x00, 0)->Name + ")";
      return false;
    }
    if (!SeenLeaf0Registers_) {
      Error = Name_ + ":" + std::to_string(SignatureLine_) + ": " + FindLeafReport(0x00, 0)->Name +
              " without its register line: leaf 0's answer is missing";
      return false;
    }
    Report_.Label = std::move(Label);
    Report_.FromReport = true;
    Out.push_back(std::move(Report_));
    Report_ = Section();
    Filer_.Clear();
    SignatureLine_ = 0;
    SeenLeaf0Registers_ = false;
    Open_ = {};
    return true;
  }

 private:
  bool Fail(const TextLine &L, const std::string &What, std::string &Error) const {
    Error = Name_ + ":" + std::to_string(L.Number) + ": " + What;
    return false;
  }

  struct Pending {
    bool Open = false;
    uint32_t Leaf = 0;
    uint32_t SubLeaf = 0;
  };
  const std::string &Name_;
  Section Report_;
  RegisterFiler Filer_;
  size_t SignatureLine_ = 0;
  bool SeenLeaf0Registers_ = false;
  Pending Open_;
};

// A serial console capture may still hold terminal control sequences
// (colour, cursor moves) around the text: ESC [ ... final byte, or ESC
// and one character.
std::string_view WithoutEscapes(std::string_view Line, std::string &Buffer);

// A line of the machine state section, as the MSR reads that print it:
// the revision's, each MSR's value or refusal, MSRs that cannot be
// reached. Field lines follow from the values; a line of another form (a
// newer tarvik's) is passed over.
void MachineLineInto(const MachineStateLine &L, FakeMsrs &Msrs);

// One input format's reader. A format is known by its text as a whole
// (TextDecides, where the format has such a sign) or by its first line
// that no other format writes (LineDecides); Read reads the text into one
// section per logical processor until Out is full, false with Error
// ("NAME:LINE: what is wrong") on a fault.
struct DumpFormatReader {
  DumpFormat Format;
  bool (*TextDecides)(std::string_view Text);
  bool (*LineDecides)(std::string_view Line);
  bool (*Read)(const std::string &Name, std::string_view Text, SectionList &Out, std::string &Error);
};

// Read for a reader made from the file's name whose Read(Text, Out, Error)
// reads it.
template <typename Reader>
bool ReadWith(const std::string &Name, std::string_view Text, SectionList &Out, std::string &Error) {
  return Reader(Name).Read(Text, Out, Error);
}

extern const DumpFormatReader kCollectionDumpFormat;
extern const DumpFormatReader kCpuidRawFormat;
// TextDecides is HasBannerLine.
extern const DumpFormatReader kTarvikReportFormat;
extern const DumpFormatReader kJsonReportFormat;

// Whether a line of Text is tarvik's banner, once any terminal escapes are
// taken out of it.
bool HasBannerLine(std::string_view Text);
