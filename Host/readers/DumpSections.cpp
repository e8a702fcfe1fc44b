// The pieces that several formats' readers share.
#include "DumpFormats.h"

// A leaf walked sub-leaf by sub-leaf until the processor's end mark (the
// catalogue's rows with one): a dump lists its sub-leaves in that order.
bool IsWalkedInOrder(uint32_t Leaf) {
  // Asked of nearly every untagged line: the catalogue is searched once.
  static const std::vector<uint32_t> kWalked = [] {
    std::vector<uint32_t> Leaves;
    for (const LeafReport &Row : LeafCatalogueRows()) {
      const LeafReport *First = FindLeafReport(Row.Leaf, 0);
      if (First != nullptr && First->EndMark != nullptr) {
        Leaves.push_back(Row.Leaf);
      }
    }
    std::sort(Leaves.begin(), Leaves.end());
    return Leaves;
  }();
  return std::binary_search(kWalked.begin(), kWalked.end(), Leaf);
}

// A leaf whose sub-leaf 0 names the last sub-leaf in EAX, which every
// sub-leaf's register line of a report shows.
bool HasLimitInEax(uint32_t Leaf) {
  const LeafReport *Row = FindLeafReport(Leaf, 0);
  return Row != nullptr && Row->LimitInEax != 0;
}

// cpuid -r heads each processor with "CPU 0:" (or "CPU:" with one).
bool IsCpuidRawHeader(std::string_view Line) {
  TextCursor C(Strip(Line));
  if (!C.Take("CPU")) {
    return false;
  }
  if (C.SkipSpace()) {
    if (!IsDecimalDigit(C.Peek())) {
      return false;
    }
    while (IsDecimalDigit(C.Peek())) {
      C.Skip(1);
    }
  }
  return C.Take(":") && C.AtEnd();
}

// The lines that dump tools write at the head of each logical processor:
//   ------[ Logical CPU #0 ]------
//   ------[ CPUID Registers / Logical CPU #0 ]------
//   CPU#000 AffMask: 0x0000000000000001
//   CPUID Registers (CPU #1):
//   CPU 0:
bool IsProcessorHeader(std::string_view Line) {
  const std::string_view S = Strip(Line);
  if (IsCpuidRawHeader(S)) {
    return true;
  }
  if (StartsWith(S, "CPU#") && S.size() > 4 && IsDecimalDigit(S[4])) {
    return true;
  }
  if (StartsWith(S, "CPUID Registers (CPU #")) {
    return true;
  }
  return StartsWith(S, "-") && S.find("Logical CPU #") != std::string_view::npos;
}

// A serial console capture may still hold terminal control sequences
// (colour, cursor moves) around the text: ESC [ ... final byte, or ESC
// and one character.
std::string_view WithoutEscapes(std::string_view Line, std::string &Buffer) {
  if (Line.find('\x1b') == std::string_view::npos) {
    return Line;
  }
  Buffer.clear();
  for (size_t I = 0; I < Line.size(); ++I) {
    if (Line[I] != '\x1b') {
      Buffer += Line[I];
      continue;
    }
    if (I + 1 < Line.size() && Line[I + 1] == '[') {
      I += 2;
      while (I < Line.size() && !(Line[I] >= 0x40 && Line[I] <= 0x7E)) {
        ++I;
      }
    } else {
      ++I;
    }
  }
  return Buffer;
}

// A line of the machine state section, as the MSR reads that print it:
// the revision's, each MSR's value or refusal, MSRs that cannot be
// reached. Field lines follow from the values; a line of another form (a
// newer tarvik's) is passed over.
void MachineLineInto(const MachineStateLine &L, FakeMsrs &Msrs) {
  switch (L.Type) {
    case MachineStateLine::Kind::Revision:
      if (L.Refused) {
        Msrs.Refuse(MSR_IA32_BIOS_SIGN_ID);
      } else if (L.HasValue) {
        Msrs.Set(MSR_IA32_BIOS_SIGN_ID, RevisionMsrValue(static_cast<uint32_t>(L.Value)));
      }
      break;
    case MachineStateLine::Kind::Msr:
      if (L.Refused) {
        Msrs.Refuse(L.Index);
      } else {
        Msrs.Set(L.Index, L.Value);
      }
      break;
    case MachineStateLine::Kind::Unreachable:
      Msrs.SetUnreachable(L.Name);
      break;
    default:
      break;
  }
}
