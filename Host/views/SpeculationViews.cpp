/*
 * Turns a processor's speculation state into the section's lines and its JSON member. A state,
 * read through a CPUID source or rebuilt from a report, goes to Printed, which captures the text
 * the images' own printing code writes; a section saved in a report skips this and keeps its
 * lines. The JSON member is built by parsing those lines again, so saved and fresh sections take
 * one path. The CPUID and MSR sources are shared settings: they are set before a read and cleared
 * after it.
 */
#include "SpeculationViews.h"

#include "ConsoleFirmware.h"
#include "Json.h"
#include "LeafCatalogue.h"
#include "MachineState.h"
#include "Reports.h"
#include "Tarvik.h"

namespace {

// A line end closes a line and opens none: "a\n\nb\n" gives "a", "" and "b". Text without a final
// line end still gives its last line, and a CR stays on its line.
std::vector<std::string> SplitLines(const std::string &Text) {
  std::vector<std::string> Lines;
  size_t Start = 0;
  while (Start < Text.size()) {
    size_t End = Text.find('\n', Start);
    if (End == std::string::npos) {
      End = Text.size();
    }
    Lines.push_back(Text.substr(Start, End - Start));
    Start = End + 1;
  }
  return Lines;
}

std::vector<std::string> Words(LineText Text) {
  std::vector<std::string> Out;
  std::string Word;
  // Runs one step past the last character so that the last word is stored too; the length test
  // comes first, so nothing past the text is read. Runs of spaces give no empty words.
  for (UINTN I = 0; I <= Text.Length; ++I) {
    if (I == Text.Length || Text.Start[I] == ' ') {
      if (!Word.empty()) {
        Out.push_back(Word);
      }
      Word.clear();
    } else {
      Word += Text.Start[I];
    }
  }
  return Out;
}

// Points into S, which must outlive the result.
LineText AsText(const std::string &S) { return {S.data(), S.size()}; }

// The section of a state, as the images print it.
HostSpeculation Printed(const SpeculationState &State) {
  std::string Text;
  {
    ConsoleFirmware Firmware(Text, false);
    KeepFirmwareContext(Firmware.ImageHandle(), Firmware.SystemTable());
    PrintSpeculationSection(State);
  }
  return {SplitLines(Text), State.MsrRead != 0};
}

// Whether the catalogue's row for (Leaf, SubLeaf) decodes this bit.
bool Decoded(UINT32 Leaf, UINT32 SubLeaf, CpuidRegister Register, UINT8 Bit) {
  const LeafReport *Row = FindLeafReport(Leaf, SubLeaf);
  if (Row == nullptr || Row->Fields == nullptr) {
    return false;
  }
  for (UINTN I = 0; I < Row->FieldCount; ++I) {
    const Field &F = Row->Fields[I];
    // The range excludes its upper end: a field with LowBit 4 and Width 3 covers bits 4 to 6.
    if (F.Register == Register && Bit >= F.LowBit && Bit < F.LowBit + F.Width) {
      return true;
    }
  }
  return false;
}

}  // namespace

HostSpeculation SpeculationOf(CpuidSource &Cpu, MsrSource *Msrs) {
  SpeculationState State = {};
  {
    // Takes what is printed during the read, which is dropped; the section's text comes from
    // Printed afterwards.
    std::string Unused;
    ConsoleFirmware Firmware(Unused, false);
    FakeCpuArch Guard;
    Firmware.OfferCpuArch(Guard.Protocol());
    KeepFirmwareContext(Firmware.ImageHandle(), Firmware.SystemTable());
    FakeMsrs None;
    // With no source given, an empty FakeMsrs stands in, so the read has an MSR source either way.
    SetMsrSource(Msrs != nullptr ? Msrs : &None);
    SetCpuidSource(&Cpu);
    ReadSpeculationState(&State, nullptr);
    // Both sources are cleared inside the block, since None ends with it and a source left set
    // would dangle.
    SetCpuidSource(nullptr);
    SetMsrSource(nullptr);
    ClearCpuidLog();
  }
  return Printed(State);
}

// Touches CPUID bits alone; those from other sources are left to SetArchCapabilitiesBits.
void ForgetBitsNotInReport(const DumpCpu &Cpu, SpeculationState &State) {
  const auto Held = [&](UINT32 Leaf, UINT32 SubLeaf) { return Cpu.Entries().count({Leaf, SubLeaf}) != 0; };
  for (UINTN I = 0; I < kSpeculationBitCount; ++I) {
    const SpeculationBit &B = kSpeculationBits[I];
    if (B.Source != SpeculationSource::Cpuid) {
      continue;
    }
    const SpeculationQuery &Q = kSpeculationQueries[B.Query];
    bool Known = false;
    if (State.Asked[B.Query]) {
      Known = Held(Q.Leaf, Q.SubLeaf) && Decoded(Q.Leaf, Q.SubLeaf, B.Register, B.Bit);
    } else {
      // Past leaf 0's or 0x80000000's maximum a leaf reads zeros, and a
      // report holds both; leaf 7's last sub-leaf stands in the EAX of its
      // sub-leaf 0, which the report may not have printed.
      Known = Q.Leaf != CPUID_STRUCTURED_EXTENDED_FEATURE_FLAGS || Held(Q.Leaf, 0);
    }
    if (!Known) {
      SetSpeculationBit(State, I, false, false);
    }
  }
}

// Tries three origins in order: a saved section, then a full read for a file that is no report,
// then a state rebuilt from the report's answers and machine state.
HostSpeculation SpeculationOf(DumpCpu &Cpu) {
  if (const std::vector<std::string> *Saved = Cpu.SavedSpeculation(); Saved != nullptr) {
    HostSpeculation Out{*Saved, false};
    // A saved section shows the MSR was read where it names an MSR bit
    // (upper case) and has no "not read" line.
    bool NotRead = false;
    for (const std::string &Line : *Saved) {
      const SpeculationLine L = ParseSpeculationLine(AsText(Line));
      NotRead = NotRead || L.Kind == SpeculationLineKind::MsrNotRead;
      if (L.Kind == SpeculationLineKind::Class) {
        for (const std::string &W : Words(L.Names)) {
          Out.MsrRead = Out.MsrRead || (W.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string::npos);
        }
        for (const std::string &W : Words(L.Controls)) {
          Out.MsrRead = Out.MsrRead || (W.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string::npos);
        }
      }
    }
    // A saved MSR state of 0 or more decides alone; a negative one leaves it to the lines. With
    // -1, a class naming RDCL_NO and no "not read" line give true; with 0 the same lines give
    // false.
    Out.MsrRead = Cpu.SavedMsrRead() >= 0 ? Cpu.SavedMsrRead() != 0 : Out.MsrRead && !NotRead;
    return Out;
  }
  if (!Cpu.FromReport()) {
    return SpeculationOf(Cpu, Cpu.Machine());
  }
  SpeculationState State = {};
  SetCpuidSource(&Cpu);
  ReadSpeculationAnswers(&State);
  SetCpuidSource(nullptr);
  ClearCpuidLog();
  // Has to come before the machine state is applied: run later, it could undo the
  // arch_capabilities bit set below.
  ForgetBitsNotInReport(Cpu, State);
  // The report's machine state: an IA32_ARCH_CAPABILITIES line says that
  // arch_capabilities is set (its gate held) and gives the bits or says
  // they could not be read; a section whose MSRs could be reached without
  // that line says that the gate did not hold.
  MsrReading Reading = MsrReading::NotRead;
  UINT64 Value = 0;
  if (FakeMsrs *Saved = Cpu.Machine(); Saved != nullptr) {
    const auto Found = Saved->Values().find(MSR_IA32_ARCH_CAPABILITIES);
    const bool Refused = Saved->Refused().count(MSR_IA32_ARCH_CAPABILITIES) != 0;
    if (Found != Saved->Values().end() || Refused) {
      SetSpeculationBit(State, kSpeculationArchCapabilities, true, true);
      Reading = Refused ? MsrReading::Refused : MsrReading::Read;
      // A refusal wins over a stored value. Found is dereferenced only when not refused, where the
      // test above ensures that it points at an entry.
      Value = Refused ? 0 : Found->second;
    } else if (Saved->Unreachable() == nullptr) {
      SetSpeculationBit(State, kSpeculationArchCapabilities, true, false);
    }
  }
  SetArchCapabilitiesBits(State, Reading, Value);
  return Printed(State);
}

std::string RenderSpeculation(const HostSpeculation &Section, bool KeepCrLf) {
  std::string Out;
  for (const std::string &Line : Section.Lines) {
    Out += Line;
    Out += KeepCrLf ? "\r\n" : "\n";
  }
  return Out;
}

std::string SpeculationJsonMember(const HostSpeculation &Section) {
  // These flags stand before "classes" in the object, so the lines are walked once for them and
  // again for the classes.
  bool Hypervisor = false, NotRead = false;
  for (const std::string &Line : Section.Lines) {
    const SpeculationLineKind Kind = ParseSpeculationLine(AsText(Line)).Kind;
    Hypervisor = Hypervisor || Kind == SpeculationLineKind::Hypervisor;
    NotRead = NotRead || Kind == SpeculationLineKind::MsrNotRead;
  }
  std::string Out;
  // The key is written by hand ahead of the writer's object, which makes the result a bare member
  // to insert, not a document.
  AppendJsonString(Out, "speculation");
  Out += ':';
  JsonWriter W(Out);
  W.BeginObject();
  W.Key("hypervisor");
  W.Bool(Hypervisor);
  W.Key("msr_read");
  W.Bool(Section.MsrRead);
  W.Key("msr_bits_unknown");
  W.Bool(NotRead);
  W.Key("classes");
  W.BeginArray();
  for (const std::string &Line : Section.Lines) {
    const SpeculationLine L = ParseSpeculationLine(AsText(Line));
    if (L.Kind != SpeculationLineKind::Class) {
      continue;
    }
    W.BeginObject();
    W.Key("id");
    W.String(std::string(L.Id.Start, L.Id.Length));
    W.Key("verdict");
    W.String(kSpeculationJsonVerdicts[static_cast<int>(L.Verdict)]);
    W.Key("by");
    W.BeginArray();
    // Names become separate strings; a class without any gets an empty array.
    for (const std::string &Name : Words(L.Names)) {
      W.String(Name);
    }
    W.EndArray();
    W.Key("controls");
    W.BeginArray();
    for (const std::string &Name : Words(L.Controls)) {
      W.String(Name);
    }
    W.EndArray();
    W.EndObject();
  }
  W.EndArray();
  W.EndObject();
  return Out;
}

std::string WithSpeculationMember(const std::string &Document, const HostSpeculation &Section) {
  return WithJsonMember(Document, SpeculationJsonMember(Section));
}
