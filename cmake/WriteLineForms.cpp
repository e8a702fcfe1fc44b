// Writes line-forms.json: the line forms of the report as regular
// expressions (Python's syntax, which the harness uses), built from the
// application's LineForms module, so that the Python harness reads the
// forms the images print instead of a copy of its own.
//
//   write_line_forms OUTPUT
#include <cstdio>
#include <string>

#include "CacheDescriptors.h"
#include "Json.h"
#include "LineForms.h"

namespace {

// Text that stands for itself in a regular expression.
std::string Literal(const std::string &Text) {
  std::string Out;
  for (const char C : Text) {
    if (std::string("\\^$.|?*+()[]{}").find(C) != std::string::npos) {
      Out += '\\';
    }
    Out += C;
  }
  return Out;
}

std::string Repeat(char C, size_t Count) { return std::string(Count, C); }

// Eight digits, as printed for registers, leaves and sub-leaves.
const std::string kHex8 = "[0-9A-F]{8}";
// As few digits as the value needs, as printed for field values.
const std::string kHexValue = "(?:0|[1-9A-F][0-9A-F]*)";

std::string HeaderPattern() {
  CHAR8 Leaf[kHeaderNumbersSize];
  CHAR8 SubLeaf[kHeaderNumbersSize];
  FormatHeaderNumbers(0, HeaderForm::Leaf, 0, Leaf);
  FormatHeaderNumbers(0, HeaderForm::SubLeaf, 0, SubLeaf);
  // " (Leaf 00000000)" and " (Leaf 00000000, Sub-Leaf 00000000)": the
  // literal text around the zeros.
  const std::string Short(Leaf);
  const std::string Long(SubLeaf);
  const std::string Zeros = Repeat('0', 8);
  const size_t LeafAt = Short.find(Zeros);
  const std::string Open = Short.substr(0, LeafAt);
  const std::string Close = Short.substr(LeafAt + 8);
  const std::string Separator = Long.substr(LeafAt + 8, Long.size() - LeafAt - 16 - Close.size());
  return "^(" + Literal(kHeaderNamePrefix) + "[A-Z0-9_]+)" + Literal(Open) + "(" + kHex8 + ")(?:" + Literal(Separator) +
         "(" + kHex8 + "))?" + Literal(Close) + "$";
}

std::string RegisterPattern() {
  std::string Out = "^";
  for (const CHAR8 *Label : kRegisterLineLabels) {
    Out += Literal(std::string(kRegisterLineSeparator) + Label + ":") + kHex8;
  }
  return Out + "$";
}

std::string ZeroRegisterLine() {
  CHAR8 Line[kRegisterLineSize];
  FormatRegisterLine({0, 0, 0, 0}, Line);
  return Line;
}

// The register's name right-aligned in its column, the label right-aligned
// in its own (printable characters without a space), the separator at the
// column after it, the value.
std::string FieldPattern() {
  std::string Names;
  for (const CHAR8 *Name : kFieldRegisterNames) {
    Names += (Names.empty() ? "" : "|") + Literal(Name);
  }
  const size_t NameLength = std::string(kFieldRegisterNames[0]).size();
  return "^(?=.{" + std::to_string(kFieldRegisterColumns + kFieldLabelColumns) + "}" + Literal(kFieldSeparator) + ")" +
         Repeat(' ', kFieldRegisterColumns - NameLength) + "(?P<register>" + Names + ") *(?P<label>[!-~]{1," +
         std::to_string(kMaxFieldLabelLength) + "})" + Literal(kFieldSeparator) + "(?P<value>" + kHexValue + ")$";
}

// The revision's value, or why there is none.
std::string RevisionPattern() {
  return "^" + Literal(kMicrocodeRevisionLead) + "(?:" + kHex8 + "|" + Literal(kMachineValueRefused) + "|" +
         Literal(kMicrocodeRevisionNotRead) + ")$";
}

// An MSR's name (of a header name's characters), its index and its value
// in 16 digits, two registers wide (group "value"), or that it raised #GP.
std::string MsrPattern() {
  return "^" + Literal(kMachineLineIndent) + "[A-Z0-9_]+" + Literal(kMsrOpen) + kHex8 + Literal(kMsrClose) +
         "(?:(?P<value>" + kHex8 + kHex8 + ")|" + Literal(kMachineValueRefused) + ")$";
}

// The field line of an MSR: the register column blank, the label
// right-aligned in its own, the value in as few digits as it needs.
std::string MsrFieldPattern() {
  return "^" + Repeat(' ', kFieldRegisterColumns) + "[ A-Za-z0-9_]{" + std::to_string(kFieldLabelColumns - 1) +
         "}[A-Za-z0-9_]" + Literal(kFieldSeparator) + kHexValue + "$";
}

// The line that stands for every MSR when none was tried, with its reason
// in parentheses (group "reason"), or without one.
std::string MsrsUnreachablePattern() {
  return "^" + Literal(kMsrsUnreachableLead) + "(?:" + Literal(kMsrsReasonOpen) + "(?P<reason>[ -~]{1," +
         std::to_string(kMaxMsrsReasonLength) + "})" + Literal(kMsrsReasonClose) + ")?$";
}

// A value line whose name is Name and whose value is Value (a pattern).
std::string ValuePattern(ValueName Name, const std::string &Value) {
  const ValueForm &Form = FormOf(Name);
  return "^" + std::string(Form.Margin == ValueMargin::Indented ? Literal(kValueLineIndent) : "") + Literal(Form.Name) +
         Literal(kValueSeparator) + Value + "$";
}

// Up to Length printable characters: the text values.
std::string PrintableText(size_t Length) { return "[ -~]{0," + std::to_string(Length) + "}"; }

// The family line: the pairs two spaces apart, each value a field value.
std::string FamilyPattern() {
  const auto Pair = [](ValueName Name) { return Literal(FormOf(Name).Name) + Literal(kValueSeparator) + kHexValue; };
  const std::string Gap = Literal(kValuePairGap);
  return "^" + Literal(kValueLineIndent) + Pair(ValueName::Family) + Gap + Pair(ValueName::Model) + Gap +
         Pair(ValueName::Stepping) + "$";
}

// The categories the descriptor table names, each padded to its column.
std::string DescriptorPattern() {
  std::string Categories;
  for (UINT8 C = 0; C <= static_cast<UINT8>(CacheDescriptorCategory::Cache); ++C) {
    const std::string Name = CacheDescriptorCategoryName(static_cast<CacheDescriptorCategory>(C));
    Categories +=
        (Categories.empty() ? "" : "|") + Literal(Name) + Repeat(' ', kDescriptorCategoryColumns - Name.size());
  }
  return "^" + Literal(kDescriptorIndent) + "(?:" + Categories + ") [!-~][ -~]*$";
}

// A class line of the speculation section: its id, the verdict with the
// names that prove it (none for unknown), the controls.
std::string SpeculationClassPattern() {
  const std::string Name = "!?[A-Za-z0-9_]+";
  const std::string Names = Name + "(?: " + Name + ")*";
  std::string Verdicts = Literal(kSpeculationVerdictWords[static_cast<int>(SpeculationVerdict::Unknown)]);
  for (const SpeculationVerdict V : {SpeculationVerdict::NotAffected, SpeculationVerdict::Affected}) {
    Verdicts += "|" + Literal(kSpeculationVerdictWords[static_cast<int>(V)]) + Literal(kSpeculationNamesOpen) + Names +
                Literal(kSpeculationNamesClose);
  }
  return "^" + Literal(kSpeculationLineIndent) + "[a-z0-9_]+" + Literal(kSpeculationIdSeparator) + "(?:" + Verdicts +
         ")(?:" + Literal(kSpeculationControlsLead) + Names + ")?$";
}

// The stick's comparison: its lead line (group "lead": unchanged, changed,
// not compared; group "name": the earlier file's name in the folder).
std::string ComparisonLeadPattern() {
  return "^(?P<lead>" + Literal(kUnchangedSinceLead) + "|" + Literal(kChangedSinceLead) + "|" +
         Literal(kNotComparedLead) + ")" + Literal(kComparisonFolder) + "(?P<name>[!-~]+?)(?:\\.|:|" +
         Literal(kNotReadAsReport) + "[ -~]+\\)\\.)$";
}

void Member(std::string &Out, const char *Name, const std::string &Value) {
  Out += Out.size() > 1 ? ",\n \"" : "\n \"";
  Out += Name;
  Out += "\": ";
  AppendJsonString(Out, Value);
}

}  // namespace

int main(int Argc, char **Argv) {
  if (Argc != 2) {
    std::fprintf(stderr, "usage: write_line_forms OUTPUT\n");
    return 2;
  }
  std::string Out = "{";
  Member(Out, "banner", kBanner);
  Member(Out, "header", HeaderPattern());
  Member(Out, "register", RegisterPattern());
  Member(Out, "zero_registers", ZeroRegisterLine());
  Member(Out, "field", FieldPattern());
  Member(Out, "field_value", kHexValue);
  Member(Out, "not_supported", "^" + Literal(kNotSupportedLine) + "$");
  Member(Out, "signature", ValuePattern(ValueName::Signature, PrintableText(kSignatureLength)));
  Member(Out, "family", FamilyPattern());
  Member(Out, "descriptor", DescriptorPattern());
  Member(Out,
         "serial_number",
         ValuePattern(ValueName::SerialNumber, "[0-9A-F]{" + std::to_string(8 * kSerialNumberWords) + "}"));
  Member(Out, "vendor_brand_string", ValuePattern(ValueName::VendorBrandString, PrintableText(kBrandStringLength)));
  Member(Out, "brand_string", ValuePattern(ValueName::BrandString, PrintableText(kBrandStringLength)));
  Member(Out, "machine_title", kMachineStateTitle);
  Member(Out, "revision", RevisionPattern());
  Member(Out, "msr", MsrPattern());
  Member(Out, "msr_field", MsrFieldPattern());
  Member(Out, "msrs_unreachable", MsrsUnreachablePattern());
  Member(Out, "speculation_title", kSpeculationTitle);
  Member(Out, "speculation_hypervisor", kSpeculationHypervisorLine);
  Member(Out, "speculation_msr_not_read", kSpeculationMsrNotReadLine);
  Member(Out, "speculation_class", SpeculationClassPattern());
  Member(Out, "comparison_lead", ComparisonLeadPattern());
  Member(Out, "comparison_indent", kComparisonIndent);
  Out += "\n}\n";
  FILE *File = std::fopen(Argv[1], "wb");
  if (File == nullptr || std::fwrite(Out.data(), 1, Out.size(), File) != Out.size() || std::fclose(File) != 0) {
    std::fprintf(stderr, "write_line_forms: cannot write %s\n", Argv[1]);
    return 1;
  }
  return 0;
}
