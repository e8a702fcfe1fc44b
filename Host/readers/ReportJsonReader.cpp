// Reading a report back from its JSON view: the header and registers of each
// block, as a report reader reads the header and register lines.
#include "DumpReader.h"
#include "DumpText.h"
#include "LineForms.h"
#include "LogicalProcessors.h"
#include "MachineStateText.h"
#include "ReportJson.h"
#include "SpeculationViews.h"

namespace {

// Hex digits (1 to MaxDigits of them) and nothing else.
bool HexNumber(std::string_view S, size_t MaxDigits, uint32_t &Value) {
  TextCursor C(S);
  return C.Hex32(Value, 1, MaxDigits) && C.AtEnd();
}

// Starts the message with the value's line, to which JsonReportReader::Read adds the file name, as
// in "NAME:12: ...". It returns false so that callers can fail in one statement.
bool BlockFail(const JsonValue &V, const std::string &What, std::string &Error) {
  Error = std::to_string(V.Line) + ": " + What;
  return false;
}

// What BlocksOfJson reads of a document: its file name and each block's
// header, numbers and registers. A report has no more blocks than the
// queries one processor's walk may record (and every walk's worst case is
// checked to fit them).
constexpr JsonShape kJsonRegisters[] = {{"eax"}, {"ebx"}, {"ecx"}, {"edx"}};
// The number after a member list is its count of entries, written by hand: 4 for the registers,
// and 5 in kJsonBlocks for this list. A member added here needs that count raised as well.
constexpr JsonShape kJsonBlock[] = {
    {"header"}, {"leaf"}, {"subleaf"}, {"registers", kJsonRegisters, 4}, {"hex", kJsonRegisters, 4}};
constexpr JsonShape kJsonBlocks[] = {{nullptr, kJsonBlock, 5, kMaxCpuidAnswers}};
// The file's name labels the processor and nothing more: a path is no
// longer than the system's PATH_MAX, so that much is kept of it.
constexpr size_t kMaxFileNameBytes = 4096;
// The machine state names a handful of MSRs; a list far longer is no
// report of tarvik's.
constexpr size_t kMaxJsonMsrs = 64;
constexpr JsonShape kJsonMsr[] = {{"msr"}, {"name"}, {"value"}};
// A shape without a name describes the elements of an array; its fourth value limits how many
// there may be.
constexpr JsonShape kJsonMsrs[] = {{nullptr, kJsonMsr, 3, kMaxJsonMsrs}};
constexpr JsonShape kJsonMachine[] = {
    {"microcode"}, {"msrs_readable"}, {"msrs_reason", nullptr, 0, 0, kMaxMsrsReasonLength}, {"msrs", kJsonMsrs, 1}};
// The speculation section's classes and the names each lists: no more
// than its tables hold.
constexpr size_t kMaxJsonSpeculationNames = 32;
// Serves both for a name in "by" or "controls" and for a class's "id".
constexpr size_t kMaxJsonSpeculationNameBytes = 64;
constexpr JsonShape kJsonSpeculationName[] = {
    {nullptr, nullptr, 0, kMaxJsonSpeculationNames, kMaxJsonSpeculationNameBytes}};
constexpr JsonShape kJsonSpeculationClass[] = {{"id", nullptr, 0, 0, kMaxJsonSpeculationNameBytes},
                                               {"verdict"},
                                               {"by", kJsonSpeculationName, 1},
                                               {"controls", kJsonSpeculationName, 1}};
constexpr JsonShape kJsonSpeculationClasses[] = {{nullptr, kJsonSpeculationClass, 4, kSpeculationClassCount}};
constexpr JsonShape kJsonSpeculation[] = {
    {"hypervisor"}, {"msr_read"}, {"msr_bits_unknown"}, {"classes", kJsonSpeculationClasses, 1}};
// A boot stick's comparison: its lines, as many as the stick saves.
constexpr size_t kMaxJsonComparisonLines = kMaxComparisonLines + 1;
// Limits both the number of lines and the length of each.
constexpr JsonShape kJsonComparisonLine[] = {{nullptr, nullptr, 0, kMaxJsonComparisonLines, kMaxDumpLineLength}};
constexpr JsonShape kJsonComparison[] = {{"outcome"},
                                         {"with", nullptr, 0, 0, kComparisonLineSize},
                                         {"reason", nullptr, 0, 0, kComparisonLineSize},
                                         {"lines", kJsonComparisonLine, 1}};
constexpr JsonShape kJsonDocumentMembers[] = {{"file", nullptr, 0, 0, kMaxFileNameBytes},
                                              {"blocks", kJsonBlocks, 1},
                                              {"machine", kJsonMachine, 4},
                                              {"speculation", kJsonSpeculation, 4},
                                              {"comparison", kJsonComparison, 4}};
constexpr JsonShape kJsonDocument = {nullptr, kJsonDocumentMembers, 5};

// A member that is absent or not a boolean counts as false and is no error, unlike
// "msrs_readable", whose type is checked.
bool IsTrue(const JsonValue *V) { return V != nullptr && V->Type == JsonValue::Kind::Bool && V->Bool; }

// The member's lines, written through the comparison's line forms.
bool ComparisonOfJson(const JsonValue &Member, std::vector<std::string> &Lines, std::string &Error) {
  const JsonValue *Outcome = Member.Find("outcome");
  const JsonValue *With = Member.Find("with");
  const std::string Folder = kComparisonFolder;
  // 3 stands for no known outcome; 0, 1 and 2 are the places in kOutcomes, and the code below
  // tells the cases apart by them. The order of kOutcomes must stay as it is.
  size_t Kind = 3;
  constexpr const char *kOutcomes[] = {"unchanged", "changed", "not compared"};
  for (size_t I = 0; Outcome != nullptr && Outcome->Type == JsonValue::Kind::String && I < 3; ++I) {
    Kind = Outcome->String == kOutcomes[I] ? I : Kind;
  }
  // The length must exceed the folder's, so "with" naming the folder alone is refused: no file
  // name would be left for the line.
  if (Member.Type != JsonValue::Kind::Object || Kind == 3 || With == nullptr || With->Type != JsonValue::Kind::String ||
      With->String.size() <= Folder.size() || With->String.compare(0, Folder.size(), Folder) != 0) {
    return BlockFail(Member,
                     "\"comparison\" is an object with an \"outcome\" of \"unchanged\", \"changed\" or \"not "
                     "compared\" and the file it compared \"with\" (\\tarvik\\NAME)",
                     Error);
  }
  const std::string Name = With->String.substr(Folder.size());
  CHAR8 Lead[kComparisonLineSize];
  // A comparison that did not take place is one line with its reason; "lines" is not looked at.
  if (Kind == 2) {
    const JsonValue *Reason = Member.Find("reason");
    if (Reason == nullptr || Reason->Type != JsonValue::Kind::String || Reason->String.empty()) {
      return BlockFail(Member, "a comparison \"not compared\" gives its \"reason\"", Error);
    }
    FormatNotComparedLine(Name.c_str(), 0, Reason->String.c_str(), Lead);
    Lines.assign(1, Lead);
    return true;
  }
  const JsonValue *List = Member.Find("lines");
  // Refuses both contradictions: "changed" with an empty list (true == true) and "unchanged" with
  // a list that has items (false == false).
  if (List == nullptr || List->Type != JsonValue::Kind::Array || (Kind == 1) == List->Items.empty()) {
    return BlockFail(Member, "a comparison's \"lines\" are the changes: none when unchanged", Error);
  }
  FormatComparisonLine(Kind == 0 ? ComparisonLead::Unchanged : ComparisonLead::Changed, Name.c_str(), Lead);
  Lines.assign(1, Lead);
  for (const JsonValue &Item : List->Items) {
    // rfind from position 0 can match only at the start, so this is a test for the prefix. The
    // line is stored with its indent, as the text report has it.
    if (Item.Type != JsonValue::Kind::String || Item.String.rfind(kComparisonIndent, 0) != 0) {
      return BlockFail(Item, "a comparison's line is a string that begins with two spaces", Error);
    }
    Lines.push_back(Item.String);
  }
  return true;
}

// The member's lines, written through the section's line forms.
bool SpeculationOfJson(const JsonValue &Member, JsonSpeculation &Out, std::string &Error) {
  const JsonValue *Classes = Member.Find("classes");
  if (Member.Type != JsonValue::Kind::Object || Classes == nullptr || Classes->Type != JsonValue::Kind::Array) {
    return BlockFail(Member, "\"speculation\" is an object with a \"classes\" array", Error);
  }
  // Set before the classes are read, so a failure further down leaves Out partly filled; the
  // caller must drop it when this returns false.
  Out.Present = true;
  Out.MsrRead = IsTrue(Member.Find("msr_read"));
  // The lines are built in a fixed order: title, hypervisor line, the line on the MSR bits, then
  // one line per class in the order of the document.
  Out.Lines.assign(1, kSpeculationTitle);
  if (IsTrue(Member.Find("hypervisor"))) {
    Out.Lines.emplace_back(kSpeculationHypervisorLine);
  }
  if (IsTrue(Member.Find("msr_bits_unknown"))) {
    Out.Lines.emplace_back(kSpeculationMsrNotReadLine);
  }
  for (const JsonValue &C : Classes->Items) {
    const JsonValue *Id = C.Find("id");
    const JsonValue *Verdict = C.Find("verdict");
    size_t V = kSpeculationVerdictCount;
    // V is both the result and the loop's bound, so a match ends the search: a match at 1 sets V
    // to 1, and the next I, 2, is no longer below it. Without a match V stays
    // kSpeculationVerdictCount, which is refused below.
    for (size_t I = 0; Verdict != nullptr && Verdict->Type == JsonValue::Kind::String && I < V; ++I) {
      V = Verdict->String == kSpeculationJsonVerdicts[I] ? I : V;
    }
    if (Id == nullptr || Id->Type != JsonValue::Kind::String || Id->String.empty() || V == kSpeculationVerdictCount) {
      return BlockFail(
          C,
          "a speculation class needs \"id\" and a \"verdict\" of \"not affected\", \"affected\" or \"unknown\"",
          Error);
    }
    // A fresh line for each class. Start comes first, then the names and controls, and Text is
    // taken only after Finish.
    SpeculationClassLine Line = {};
    Line.Start(Id->String.c_str(), static_cast<SpeculationVerdict>(V));
    // "by" goes before "controls" whatever their order in the document, since the names are
    // appended to one line. Either list may be left out.
    for (const char *List : {"by", "controls"}) {
      const JsonValue *Names = C.Find(List);
      if (Names == nullptr) {
        continue;
      }
      for (const JsonValue &N : Names->Items) {
        if (N.Type != JsonValue::Kind::String || N.String.empty()) {
          return BlockFail(N, std::string("a speculation class's \"") + List + "\" lists names", Error);
        }
        // The mark is part of the string in JSON. For "by" it is cut off and passed as a flag,
        // while a control is passed on whole, with its mark.
        const bool Clear = N.String[0] == kSpeculationClearMark;
        const std::string Name = Clear ? N.String.substr(1) : N.String;
        // The first letter is enough to tell "by" from "controls"; a third list would need a
        // better test.
        if (List[0] == 'b') {
          Line.Name(Name.c_str(), Clear);
        } else {
          Line.Control(N.String.c_str());
        }
      }
    }
    Line.Finish();
    Out.Lines.emplace_back(Line.Text);
  }
  return true;
}

bool MachineOfJson(const JsonValue &Member, JsonMachine &Machine, std::string &Error) {
  if (Member.Type != JsonValue::Kind::Object) {
    return BlockFail(Member, "\"machine\" is an object", Error);
  }
  Machine.Present = true;
  // Absent and null mean the same: HasMicrocode is not set. JsonReportReader::Read then refuses
  // the revision's MSR and marks the revision as not known, so that the gate check does not take
  // it for a contradiction.
  if (const JsonValue *Microcode = Member.Find("microcode");
      Microcode != nullptr && Microcode->Type != JsonValue::Kind::Null) {
    if (!Microcode->AsUint32(Machine.Microcode)) {
      return BlockFail(*Microcode, "\"microcode\" must be null or a number from 0 to 4294967295", Error);
    }
    Machine.HasMicrocode = true;
  }
  if (const JsonValue *Readable = Member.Find("msrs_readable")) {
    if (Readable->Type != JsonValue::Kind::Bool) {
      return BlockFail(*Readable, "\"msrs_readable\" must be true or false", Error);
    }
    Machine.MsrsReadable = Readable->Bool;
  }
  // A document written before the reasons were named gave only one.
  Machine.MsrsReason = kMsrsFormerReason;
  if (const JsonValue *Reason = Member.Find("msrs_reason")) {
    if (Reason->Type != JsonValue::Kind::String) {
      return BlockFail(*Reason, "\"msrs_reason\" is a string", Error);
    }
    // Kept even where the MSRs are readable; JsonReportReader::Read uses it only when they are
    // not.
    Machine.MsrsReason = Reason->String;
  }
  // The array is required even where "msrs_readable" is false; it must then be empty, as the check
  // in the loop refuses any entry.
  const JsonValue *Msrs = Member.Find("msrs");
  if (Msrs == nullptr || Msrs->Type != JsonValue::Kind::Array) {
    return BlockFail(Member, "\"machine\" has an \"msrs\" array", Error);
  }
  for (const JsonValue &M : Msrs->Items) {
    JsonMachine::Msr Out;
    const JsonValue *Index = M.Find("msr");
    const JsonValue *Value = M.Find("value");
    // Null stands for a refused read and is accepted; a fraction, a negative number or a string is
    // not. A missing "value" is an error and not taken for null.
    if (Index == nullptr || !Index->AsUint32(Out.Index) || Value == nullptr ||
        (Value->Type != JsonValue::Kind::Null && (!Value->IsInteger || Value->Negative))) {
      return BlockFail(M, "an MSR needs \"msr\" (a 32-bit number) and \"value\" (null or a 64-bit number)", Error);
    }
    Out.HasValue = Value->Type != JsonValue::Kind::Null;
    // Means something only with HasValue; for null the reader refuses the MSR without looking at
    // this number.
    Out.Value = Value->Integer;
    // As strict as the section's lines: an MSR of the section, under its
    // own name, once, and none where the MSRs could not be reached.
    const MsrReport *Row = MachineStateMsrOf(Out.Index);
    const JsonValue *Name = M.Find("name");
    if (Row == nullptr) {
      return BlockFail(M, "the machine state section has no MSR " + std::to_string(Out.Index), Error);
    }
    // The name may be left out, since the number alone finds the row, but a name that is given
    // must be the row's.
    if (Name != nullptr && (Name->Type != JsonValue::Kind::String || Name->String != Row->Name)) {
      return BlockFail(M, "MSR " + std::to_string(Out.Index) + " is \"" + Row->Name + "\"", Error);
    }
    // An index given twice is refused even with equal values. The search through the earlier
    // entries stays short, as each one kept is a different row of the section.
    for (const JsonMachine::Msr &Before : Machine.Msrs) {
      if (Before.Index == Out.Index) {
        return BlockFail(M, std::string(Row->Name) + " is given twice", Error);
      }
    }
    if (!Machine.MsrsReadable) {
      return BlockFail(M, "an MSR where \"msrs_readable\" is false", Error);
    }
    Machine.Msrs.push_back(Out);
  }
  return true;
}

}  // namespace

// Reads one document starting at Pos and leaves Pos and Line behind it, so that the caller can go
// on with the next. A null Machine, Speculation or Comparison leaves that member unchecked. Blocks
// is appended to and not cleared, and after a failure the outputs may be partly filled;
// JsonReportReader::Read therefore gives each document fresh ones.
bool BlocksOfJson(std::string_view Text, size_t &Pos, size_t &Line, std::vector<JsonBlock> &Blocks, std::string &Label,
                  std::string &Error, JsonMachine *Machine, JsonSpeculation *Speculation,
                  std::vector<std::string> *Comparison) {
  JsonValue Document;
  if (!ParseJson(Text, Pos, Line, Document, Error, &kJsonDocument)) {
    return false;
  }
  if (Document.Type != JsonValue::Kind::Object) {
    return BlockFail(Document, "a report in JSON is an object", Error);
  }
  const JsonValue *File = Document.Find("file");
  // The label is optional: a "file" that is absent or not a string gives an empty label and no
  // error.
  Label = File != nullptr && File->Type == JsonValue::Kind::String ? File->String : "";
  // These members are read before the blocks, so in a document with several faults one in
  // "machine" is reported ahead of one in a block.
  if (const JsonValue *Member = Document.Find("machine"); Member != nullptr && Machine != nullptr) {
    if (!MachineOfJson(*Member, *Machine, Error)) {
      return false;
    }
  }
  if (const JsonValue *Member = Document.Find("speculation"); Member != nullptr && Speculation != nullptr) {
    if (!SpeculationOfJson(*Member, *Speculation, Error)) {
      return false;
    }
  }
  if (const JsonValue *Member = Document.Find("comparison"); Member != nullptr && Comparison != nullptr) {
    if (!ComparisonOfJson(*Member, *Comparison, Error)) {
      return false;
    }
  }
  const JsonValue *List = Document.Find("blocks");
  // An empty array passes here and yields no blocks.
  if (List == nullptr || List->Type != JsonValue::Kind::Array) {
    return BlockFail(Document, "a report in JSON has a \"blocks\" array", Error);
  }
  for (size_t N = 0; N < List->Items.size(); ++N) {
    const JsonValue &B = List->Items[N];
    // Counted from 1 for people: the first block is "block 1".
    const std::string Which = "block " + std::to_string(N + 1);
    if (B.Type != JsonValue::Kind::Object) {
      return BlockFail(B, Which + " is not an object", Error);
    }
    JsonBlock Out;
    // Kept so that later errors about this block, found when its header and registers are filed,
    // can still name its line.
    Out.Line = B.Line;
    const JsonValue *Name = B.Find("header");
    if (Name == nullptr || Name->Type != JsonValue::Kind::String || Name->String.empty()) {
      return BlockFail(B, Which + " has no \"header\" name", Error);
    }
    Out.Name = Name->String;
    // The name comes from the document, so it goes through QuoteForMessage before it enters a
    // message.
    const std::string What = Which + " (" + QuoteForMessage(Out.Name) + ")";
    const JsonValue *Leaf = B.Find("leaf");
    if (Leaf == nullptr || !Leaf->AsUint32(Out.Leaf)) {
      return BlockFail(B, What + ": \"leaf\" must be a number from 0 to 4294967295", Error);
    }
    if (const JsonValue *Sub = B.Find("subleaf")) {
      if (!Sub->AsUint32(Out.SubLeaf)) {
        return BlockFail(B, What + ": \"subleaf\" must be a number from 0 to 4294967295", Error);
      }
      // Tells a "subleaf" of 0 from none at all; SubLeaf alone could not.
      Out.HasSubLeaf = true;
    }
    // A block without registers is accepted here. Whether its header may stand alone is decided by
    // JsonReportReader::Read, from the leaf's row.
    if (const JsonValue *Registers = B.Find("registers")) {
      // The order must match kJsonRegisterNames, and RegisterOf as used for "hex" below; otherwise
      // values would land in the wrong registers.
      uint32_t *Targets[] = {&Out.Registers.Eax, &Out.Registers.Ebx, &Out.Registers.Ecx, &Out.Registers.Edx};
      for (int R = 0; R < 4; ++R) {
        const JsonValue *V = Registers->Find(kJsonRegisterNames[R]);
        if (V == nullptr || !V->AsUint32(*Targets[R])) {
          return BlockFail(
              B,
              What + ": \"registers\" needs \"" + kJsonRegisterNames[R] + "\", a number from 0 to 4294967295",
              Error);
        }
      }
      // Reached only when all four were read, so a block has either every register or none.
      Out.HasRegisters = true;
    }
    // "hex" writes the registers again for people: where it is given it
    // must say what "registers" says, or the document says two things.
    if (const JsonValue *Hex = B.Find("hex")) {
      if (!Out.HasRegisters) {
        return BlockFail(B, What + ": \"hex\" without \"registers\"", Error);
      }
      for (int R = 0; R < 4; ++R) {
        const JsonValue *V = Hex->Find(kJsonRegisterNames[R]);
        uint32_t Value = 0;
        // The length is checked apart from the digits, because HexNumber also takes fewer than 8:
        // for a register of 31 "1F" is refused and "0000001F" fits. Value is compared last, once
        // it has been parsed.
        if (V == nullptr || V->Type != JsonValue::Kind::String || V->String.size() != 8 ||
            !HexNumber(V->String, 8, Value) || Value != RegisterOf(Out.Registers, R)) {
          return BlockFail(B,
                           What + ": \"hex\" needs \"" + kJsonRegisterNames[R] + "\" as 8 hex digits, \"" +
                               Hex8(RegisterOf(Out.Registers, R)) + "\" as \"registers\" gives it",
                           Error);
        }
      }
    }
    // Only a block that passed every check is added; Out is moved from and must not be used after
    // this.
    Blocks.push_back(std::move(Out));
  }
  return true;
}
