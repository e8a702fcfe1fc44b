// tarvik's own report read back: its header and register lines, its machine
// state section, and the Raw answers section of a boot stick's saved file.
#include "DumpFormats.h"

#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "LogicalProcessors.h"

namespace {

// ---------------------------------------------------------------- tarvik's own report
//
// CPUID_CACHE_PARAMS (Leaf 00000004, Sub-Leaf 00000001)
//   EAX:1C004122  EBX:01C0003F  ECX:0000003F  EDX:00000000
//
// Only the header and register lines are read (by a ReportFiler); the
// field and text lines follow from them.
class TarvikReportReader {
 public:
  explicit TarvikReportReader(const std::string &Name) : Name_(Name) {}

  static bool IsBanner(std::string_view Line) { return IsBannerLine(AsLineText(Strip(Line))); }
  static bool LooksLikeHeader(std::string_view Line) {
    const std::string_view S = Strip(Line);
    return StartsWith(S, kHeaderNamePrefix) &&
           S.find(std::string_view(kHeaderLeafOpen, kHeaderLeafWordsLength)) != std::string_view::npos;
  }
  static bool LooksLikeRegisterLine(std::string_view Line) {
    return StartsWith(Strip(Line), std::string(kRegisterLineLabels[0]) + ":");
  }

  // A header or register line but for the bytes before it that no line of
  // a report starts with: a NUL or another control byte, a byte of a
  // character past ASCII such as a no-break space (white space may stand
  // among them). Stray gets those bytes, Header whether a header follows.
  static bool StrayBytesBefore(std::string_view Line, std::string_view &Stray, bool &Header) {
    const std::string_view S = Strip(Line);
    size_t At = 0;
    bool Found = false;
    while (At < S.size()) {
      const unsigned char C = static_cast<unsigned char>(S[At]);
      if (C >= 0x20 && C < 0x7F && !IsSpace(S[At])) {
        break;
      }
      Found = Found || !IsSpace(S[At]);
      ++At;
    }
    const std::string_view Rest = S.substr(At);
    Stray = Strip(S.substr(0, At));
    Header = LooksLikeHeader(Rest);
    return Found && (Header || LooksLikeRegisterLine(Rest));
  }

  // A report is of one processor; it goes to Out as one section, with
  // Comparison.
  bool Read(std::string_view Text, std::vector<std::string> Comparison, SectionList &Out, std::string &Error) {
    ReportFiler Report(Name_);
    Report.Comparison() = std::move(Comparison);
    bool SeenBanner = false;
    // The header whose register line comes next, and the machine state
    // section being read.
    PendingHeader Header;
    std::unique_ptr<MachineStateSection> Machine;
    size_t MachineTitle = 0;
    MachineStateShown Shown;  // of the section read
    bool InSpeculation = false;
    bool InComparison = false;
    LineCursor Lines(Text, kMaxDumpLineLength);
    TextLine Raw;
    while (Lines.Next(Raw)) {
      std::string Clean;
      const TextLine L{Raw.Number, WithoutEscapes(Raw.Text, Clean)};
      if (Header.Line != 0) {
        const PendingHeader Before = Header;
        Header = {};
        if (LooksLikeRegisterLine(L.Text)) {
          CpuidAnswer A;
          if (!ParseRegisterLine(L, A, Error) || !Report.Registers(L, A, Error)) {
            return false;
          }
          continue;
        }
        if (!Before.Alone || !(IsNotSupportedLine(L.Text) || LooksLikeHeader(L.Text))) {
          return NoRegisterLine(L, Before, Error);
        }
      }
      if (Machine != nullptr) {
        if (StartsWith(L.Text, kMachineLineIndent)) {
          std::string What;
          if (!Machine->Line(L.Text, L.Number, What)) {
            return Fail(L, What, Error);
          }
          continue;
        }
        if (HoldsMachineLineAfterStrayBytes(L.Text)) {
          return Fail(
              L, "stray bytes before a line of the machine state section: \"" + QuoteForMessage(L.Text) + "\"", Error);
        }
        std::string What;
        if (!Machine->End(What)) {
          return Fail(L, What, Error);
        }
        Shown = Machine->Shown();
        Machine.reset();
      }
      // The comparison's lines (ComparisonLines) quote other reports' lines:
      // none of them is this report's.
      if (InComparison && StartsWith(L.Text, kComparisonIndent)) {
        continue;
      }
      InComparison = ParseComparisonLine(AsLineText(L.Text)).Kind != ComparisonLineKind::Other;
      if (InComparison) {
        Report.OtherLine();
        continue;
      }
      // The speculation section is kept as it stands: its lines say what
      // the bits gave when it was printed, which the report's own lines
      // (without leaf 7's EDX, say) could not give again.
      if (InSpeculation && StartsWith(L.Text, kSpeculationLineIndent)) {
        std::string_view Line = L.Text;
        while (!Line.empty() && (Line.back() == ' ' || Line.back() == '\r')) {
          Line.remove_suffix(1);
        }
        Report.Speculation().emplace_back(Line);
        continue;
      }
      InSpeculation = false;
      if (L.Text == kSpeculationTitle) {
        InSpeculation = true;
        Report.Speculation().assign(1, std::string(L.Text));
        Report.OtherLine();
        continue;
      }
      if (IsBanner(L.Text)) {
        // A second run of the program (a log of two boots) ends the first.
        if (SeenBanner || Report.SeenHeader()) {
          break;
        }
        SeenBanner = true;
        continue;
      }
      if (Strip(L.Text) == kMachineStateTitle) {
        if (L.Text != kMachineStateTitle) {
          return Fail(L, std::string("white space around the title \"") + kMachineStateTitle + "\"", Error);
        }
        if (MachineTitle != 0) {
          return Fail(
              L, "a second machine state section (the first is on line " + std::to_string(MachineTitle) + ")", Error);
        }
        MachineTitle = L.Number;
        Machine = std::make_unique<MachineStateSection>(Report.Machine(), L.Number);
        Report.OtherLine();
        continue;
      }
      std::string_view Stray;
      bool StrayHeader = false;
      if (StrayBytesBefore(L.Text, Stray, StrayHeader)) {
        return Fail(
            L,
            "stray \"" + QuoteForMessage(Stray) + "\" before a " + (StrayHeader ? "header" : "register") + " line",
            Error);
      }
      if (LooksLikeHeader(L.Text)) {
        uint32_t Leaf = 0, SubLeaf = 0;
        bool SubLeafForm = false;
        std::string_view Name;
        if (!ParseHeader(L, Name, Leaf, SubLeafForm, SubLeaf, Error)) {
          return false;
        }
        bool Ends = false;
        if (!Report.Header(L, Name, Leaf, SubLeafForm, SubLeaf, Ends, Error)) {
          return false;
        }
        if (Ends) {
          break;
        }
        const LeafReport *Row = FindLeafReport(Leaf, SubLeafForm ? SubLeaf : 0);
        Header = {L.Number, std::string(Name), Row != nullptr && Row->HeaderAlone != 0};
        continue;
      }
      if (LooksLikeRegisterLine(L.Text)) {
        CpuidAnswer A;
        if (!ParseRegisterLine(L, A, Error)) {
          return false;
        }
        if (!Report.Registers(L, A, Error)) {
          return false;
        }
        continue;
      }
      // Field lines, the text lines of some leaves (signature, family,
      // descriptors, serial number, brand strings), the not-supported
      // line, and whatever the firmware printed around the report.
      Report.OtherLine();
    }
    if (Lines.TooLongLine() != 0) {
      Error = Lines.TooLongError(Name_);
      return false;
    }
    if (Header.Line != 0 && !Header.Alone) {
      Error = Name_ + ":" + std::to_string(Header.Line) + ": " + Header.Name +
              " without its register line: the report ends after its header";
      return false;
    }
    if (Machine != nullptr) {
      std::string What;
      if (!Machine->End(What)) {
        Error = Name_ + ":" + std::to_string(MachineTitle) + ": " + What;
        return false;
      }
      Shown = Machine->Shown();
    }
    if (MachineTitle != 0 && !Report.MachineFits(Shown, Error)) {
      return false;
    }
    return Report.Finish(Out, Error);
  }

 private:
  // A header read, until the line after it.
  struct PendingHeader {
    size_t Line = 0;
    std::string Name;
    // Its row may stand without its register line (the serial number's on
    // a processor without one: the not-supported line, or the next header
    // where the leaf is past the basic leaves).
    bool Alone = false;
  };

  static bool IsNotSupportedLine(std::string_view Line) { return Strip(Line) == Strip(kNotSupportedLine); }

  bool Fail(const TextLine &L, const std::string &What, std::string &Error) const {
    Error = Name_ + ":" + std::to_string(L.Number) + ": " + What;
    return false;
  }

  // The line after a header is not its register line: a register line
  // with stray bytes before it (a NUL, a no-break space), or another line.
  bool NoRegisterLine(const TextLine &L, const PendingHeader &Header, std::string &Error) const {
    const std::string Of = " of " + Header.Name + " (line " + std::to_string(Header.Line) + ")";
    const std::string Label = std::string(kRegisterLineLabels[0]) + ":";
    const size_t At = L.Text.find(Label);
    if (At != std::string_view::npos) {
      const std::string_view Before = Strip(L.Text.substr(0, At));
      return Fail(L, "stray \"" + QuoteForMessage(Before) + "\" before " + Label + " of the register line" + Of, Error);
    }
    return Fail(L, "\"" + QuoteForMessage(Strip(L.Text)) + "\" where the register line" + Of + " belongs", Error);
  }

  bool ParseHeader(const TextLine &L, std::string_view &Name, uint32_t &Leaf, bool &SubLeafForm, uint32_t &SubLeaf,
                   std::string &Error) const {
    HeaderLine H{};
    switch (ParseHeaderLine(AsLineText(Strip(L.Text)), H)) {
      case HeaderFault::None:
        break;
      case HeaderFault::NotAHeader:
      case HeaderFault::Leaf:
        return Fail(L, "malformed header line: the leaf must be 8 hex digits after \"(Leaf \"", Error);
      case HeaderFault::SubLeaf:
        return Fail(L, "malformed header line: the sub-leaf must be 8 hex digits", Error);
      case HeaderFault::End:
        return Fail(L, "malformed header line: expected ')' at its end", Error);
      case HeaderFault::Name:
        return Fail(L, "malformed header line: the leaf name may hold only A-Z, 0-9 and _", Error);
    }
    Name = AsView(H.Name);
    Leaf = H.Leaf;
    SubLeafForm = H.Form == HeaderForm::SubLeaf;
    SubLeaf = H.SubLeaf;
    return true;
  }

  bool ParseRegisterLine(const TextLine &L, CpuidAnswer &A, std::string &Error) const {
    const std::string_view S = Strip(L.Text);
    const RegisterLine R = ::ParseRegisterLine(AsLineText(S));
    const std::string Label = std::string(kRegisterLineLabels[R.Register]) + ":";
    TextCursor At(S);
    At.Skip(R.FaultAt);
    switch (R.Fault) {
      case RegisterLineFault::None:
        break;
      case RegisterLineFault::EndsBefore:
        return Fail(L, "the register line ends before " + Label, Error);
      case RegisterLineFault::NoSpaceBefore:
        return Fail(L, "malformed register line: expected white space before " + Label, Error);
      case RegisterLineFault::Label:
        return Fail(L, "malformed register line: expected " + Label + ", found \"" + At.Word() + "\"", Error);
      case RegisterLineFault::Digits:
        return Fail(
            L, std::string(kRegisterLineLabels[R.Register]) + " must be 8 hex digits: \"" + At.Word() + "\"", Error);
      case RegisterLineFault::TextAfter:
        return Fail(L, "unexpected text after " + Label + " \"" + At.Word() + "\"", Error);
    }
    A.Eax = R.Registers.Eax;
    A.Ebx = R.Registers.Ebx;
    A.Ecx = R.Registers.Ecx;
    A.Edx = R.Registers.Edx;
    return true;
  }

  std::string Name_;
};

// ------------------------------------------------------------ comparison
//
// A boot stick's comparison with its earlier report, after the check: its
// lead line ("Changed since \tarvik\NAME:") and the indented lines under
// it, kept as they stand, as the speculation section is: they say what the
// earlier file held, which this file cannot give again.
std::vector<std::string> ComparisonLines(std::string_view Text) {
  std::vector<std::string> Lines;
  LineCursor Cursor(Text, kMaxDumpLineLength);
  TextLine L;
  while (Cursor.Next(L)) {
    // A value the diff quotes may end in a space: only a CR is taken off.
    std::string_view Line = L.Text;
    while (!Line.empty() && Line.back() == '\r') {
      Line.remove_suffix(1);
    }
    const bool Belongs = Lines.empty() ? ParseComparisonLine(AsLineText(Line)).Kind != ComparisonLineKind::Other
                                       : StartsWith(Line, kComparisonIndent);
    if (Belongs) {
      Lines.emplace_back(Line);
    } else if (!Lines.empty()) {
      break;
    }
  }
  return Lines;
}

// ---------------------------------------------------------- Raw answers
//
// The section that ends a boot stick's saved file (LineForms.h): one
// processor per "CPU n:" line, each with its answers in the line form of
// cpuid -r, the running processor first. A processor that names another
// ("Other answers as CPU n") answers what it does not list as that one,
// which the section lists in full above it.
class RawAnswersReader {
 public:
  explicit RawAnswersReader(const std::string &Name) : Name_(Name) {}

  // The line after the section's title, where a report holds one, or npos.
  static size_t Find(std::string_view Text) {
    LineCursor Lines(Text, kMaxDumpLineLength);
    TextLine L;
    while (Lines.Next(L)) {
      if (Strip(L.Text) == kRawAnswersTitle && (L.Text.empty() || L.Text[0] != ' ')) {
        const size_t End = static_cast<size_t>(L.Text.data() + L.Text.size() - Text.data());
        size_t After = End;
        if (After < Text.size() && Text[After] == '\r') {
          ++After;
        }
        if (After < Text.size() && Text[After] == '\n') {
          ++After;
        }
        return After;
      }
    }
    return std::string_view::npos;
  }

  // Text is the section after its title; FirstLine the number of its first
  // line in the file. Comparison goes with the first processor.
  bool Read(std::string_view Text, size_t FirstLine, std::vector<std::string> Comparison, SectionList &Out,
            std::string &Error) {
    Comparison_ = std::move(Comparison);
    LineCursor Lines(Text, kMaxDumpLineLength);
    TextLine L;
    std::string Note;
    while (Lines.Next(L)) {
      L.Number += FirstLine - 1;
      if (Strip(L.Text).empty()) {
        continue;
      }
      const RawLine Raw = ParseRawLine(AsLineText(L.Text));
      if (Raw.Kind == RawLineKind::Processor) {
        if (Open_ && !Close(Out, Error)) {
          return false;
        }
        if (Out.Full()) {
          return true;
        }
        Open_ = true;
        Current_ = Section();
        Current_.Label = std::string(Strip(L.Text));
        Current_.Line = L.Number;
        Current_.Listed = true;
        Current_.Listing.Number = Raw.Number;
        if (!NoteGiven_) {
          Current_.Listing.Note = Note;
          Current_.Comparison = std::move(Comparison_);
          NoteGiven_ = true;
        }
        Based_ = false;
        continue;
      }
      if (!Open_) {
        if (Raw.Kind != RawLineKind::Note) {
          return Fail(L, "expected \"CPU n:\" or a note after \"" + std::string(kRawAnswersTitle) + "\"", Error);
        }
        Note = std::string(AsView(Raw.Text));
        continue;
      }
      if (!Line(L, Raw, Error)) {
        return false;
      }
    }
    if (Lines.TooLongLine() != 0) {
      Error = Lines.TooLongError(Name_);
      return false;
    }
    if (!Open_) {
      Error = Name_ + ": a Raw answers section without a processor";
      return false;
    }
    return Close(Out, Error);
  }

 private:
  bool Fail(const TextLine &L, const std::string &What, std::string &Error) const {
    Error = Name_ + ":" + std::to_string(L.Number) + ": " + What;
    return false;
  }

  bool Line(const TextLine &L, const RawLine &Raw, std::string &Error) {
    DumpListing &Listing = Current_.Listing;
    switch (Raw.Kind) {
      case RawLineKind::Answer: {
        const CpuidRegisters &R = Raw.Registers;
        const CpuidAnswer A{R.Eax, R.Ebx, R.Ecx, R.Edx};
        const DumpCpu::Key Key{Raw.Leaf, Raw.SubLeaf};
        if (Listed_.count(Key) != 0) {
          return Fail(L, "a second line for this leaf and sub-leaf of the processor", Error);
        }
        Listed_.insert(Key);
        Current_.Found[Key] = A;
        return true;
      }
      case RawLineKind::OtherAnswersAs: {
        const auto Base = Full_.find(Raw.Number);
        if (Based_ || !Listed_.empty()) {
          return Fail(L, "\"Other answers as CPU n\" must come before the processor's answers", Error);
        }
        if (Base == Full_.end()) {
          return Fail(L, "CPU " + std::to_string(Raw.Number) + " is not listed in full above", Error);
        }
        Current_.Found = Base->second.Found;
        Current_.HasMachine = Base->second.HasMachine;
        Current_.Machine = Base->second.Machine;
        Based_ = true;
        return true;
      }
      case RawLineKind::ApicId:
        Listing.ApicIdGiven = true;
        Listing.ApicId = Raw.Number;
        return true;
      case RawLineKind::NoAnswer:
        Listing.State = ProcessorState::NoAnswer;
        return true;
      case RawLineKind::Disabled:
        Listing.State = ProcessorState::Disabled;
        return true;
      default:
        break;
    }
    const MachineStateLine M = ParseMachineStateLine(L.Text);
    if (M.Type == MachineStateLine::Kind::Revision || M.Type == MachineStateLine::Kind::Msr ||
        M.Type == MachineStateLine::Kind::Unreachable) {
      // Read back, the values are printed again in the report's own
      // section, whose reader takes only sound lines.
      if (M.Fault != MachineLineFault::None) {
        return Fail(L, MachineLineFaultText(M, L.Text), Error);
      }
      Current_.HasMachine = true;
      MachineLineInto(M, Current_.Machine);
      return true;
    }
    return Fail(L, "not a line of the Raw answers section: \"" + std::string(Strip(L.Text)) + "\"", Error);
  }

  bool Close(SectionList &Out, std::string &Error) {
    Open_ = false;
    Listed_.clear();
    if (Current_.Listing.State == ProcessorState::Answered) {
      if (Current_.Found.count({0, 0}) == 0) {
        Error = Name_ + ":" + std::to_string(Current_.Line) + ": " + Current_.Label +
                " without leaf 0's answer (\"0x00000000 0x00: eax=...\")";
        return false;
      }
      if (!Based_) {
        Full_[Current_.Listing.Number] = Current_;
      }
    }
    Out.push_back(std::move(Current_));
    return true;
  }

  const std::string &Name_;
  bool Open_ = false;
  bool Based_ = false;
  bool NoteGiven_ = false;
  Section Current_;
  std::set<DumpCpu::Key> Listed_;
  std::map<uint32_t, Section> Full_;
  std::vector<std::string> Comparison_;
};

}  // namespace

bool HasBannerLine(std::string_view Text) {
  if (Text.find('\x1b') != std::string_view::npos) {
    LineCursor Lines(Text);
    TextLine L;
    while (Lines.Next(L)) {
      std::string Clean;
      if (TarvikReportReader::IsBanner(WithoutEscapes(L.Text, Clean))) {
        return true;
      }
    }
    return false;
  }
  // Without escapes the banner is found where its words stand, with only
  // white space before them on their line: no walk over every line.
  constexpr std::string_view kStem(kBanner, kBannerStemLength);
  // A dump of many processors is searched whole: by the banner's "K",
  // which a dump's hex digits and "CPUID" words never hold, with memchr.
  constexpr size_t kRare = kStem.find('K');
  const auto Find = [Text, kStem](size_t From) {
    for (size_t At = From + kRare; At < Text.size();) {
      const void *Hit = memchr(Text.data() + At, 'K', Text.size() - At);
      if (Hit == nullptr) {
        break;
      }
      At = static_cast<size_t>(static_cast<const char *>(Hit) - Text.data());
      if (Text.substr(At - kRare, kStem.size()) == kStem) {
        return At - kRare;
      }
      ++At;
    }
    return std::string_view::npos;
  };
  for (size_t At = Find(0); At != std::string_view::npos; At = Find(At + 1)) {
    size_t Begin = At;
    while (Begin > 0 && IsSpace(Text[Begin - 1])) {
      --Begin;
    }
    if (Begin == 0 || Text[Begin - 1] == '\n' || Text[Begin - 1] == '\r') {
      return true;
    }
  }
  return false;
}

const DumpFormatReader kTarvikReportFormat = {
    DumpFormat::TarvikReport,
    HasBannerLine,
    [](std::string_view Line) {
      return TarvikReportReader::LooksLikeHeader(Line) || TarvikReportReader::LooksLikeRegisterLine(Line);
    },
    [](const std::string &Name, std::string_view Text, SectionList &Out, std::string &Error) {
      // A report that holds its processors' answers is read from them.
      const size_t Answers = RawAnswersReader::Find(Text);
      if (Answers != std::string_view::npos) {
        const auto Before = static_cast<std::string_view::difference_type>(Answers);
        const size_t Line = static_cast<size_t>(std::count(Text.begin(), Text.begin() + Before, '\n')) + 1;
        return RawAnswersReader(Name).Read(
            Text.substr(Answers), Line, ComparisonLines(Text.substr(0, Answers)), Out, Error);
      }
      return TarvikReportReader(Name).Read(Text, ComparisonLines(Text), Out, Error);
    }};
