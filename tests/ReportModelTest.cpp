// The report as data: each line form read into its block, the JSON view
// of a small report to the character, and the field-level diff of it.
#include <gtest/gtest.h>

#include <string>

#include "DiffViews.h"
#include "Json.h"
#include "ReportModel.h"

namespace {

// Parses one fixed sample report with ModelOfReport and compares the resulting model, its JSON and
// its diffs with expectations written out in full. The tests share this string and make their
// variants from copies, so an edit here shifts the block indexes, the exact JSON and the diff
// texts expected below. Its five blocks include one with no registers, one with a sub-leaf, field
// lines with and without padding, and a quote and a backslash that JSON must escape. ModelOfReport
// followed by ReportJson on the whole text is also the reference that ReportJsonStream has to
// match.
const std::string kReport =
    "UEFI TARVIK Version 0.5\n"
    "CPUID_SIGNATURE (Leaf 00000000)\n"
    "  EAX:00000003  EBX:756E6547  ECX:6C65746E  EDX:49656E69\n"
    "  Eax                               MaximumLeaf: 3\n"
    "  Signature = Genu\"ne\\Intel\n"
    "CPUID_VERSION_INFO (Leaf 00000001)\n"
    "  EAX:00000673  EBX:00000000  ECX:00000000  EDX:0387F9FF\n"
    "  Family = 6  Model = 7  Stepping = 3\n"
    "  Eax                                     Model: 7\n"
    "CPUID_CACHE_INFO (Leaf 00000002)\n"
    "  EAX:03020101  EBX:00000000  ECX:00000000  EDX:0C040843\n"
    "  TLB      Instruction TLB: 4 MByte pages, fully associative, 2 entries\n"
    "  Prefetch 64-Byte prefetching\n"
    "CPUID_SERIAL_NUMBER (Leaf 00000003)\n"
    "  Not Supported\n"
    "CPUID_CACHE_PARAMS (Leaf 00000004, Sub-Leaf 00000001)\n"
    "  EAX:1C004122  EBX:01C0003F  ECX:0000003F  EDX:00000000\n"
    "  Eax MaximumAddressableIdsForLogicalProcessors: 3F\n"
    "Brand String = Intel(R) Core(TM)2 CPU  6600  @ 2.40GHz\n";

TEST(ReportModel, EachLineFormGoesToItsBlock) {
  const ReportModel M = ModelOfReport(kReport);
  EXPECT_EQ(M.Banner, "UEFI TARVIK Version 0.5");
  // Nothing stands between the banner and the first block header here. The stream test below
  // covers a text that does have such a line.
  EXPECT_TRUE(M.Preamble.empty());
  ASSERT_EQ(M.Blocks.size(), 5u);
  const ReportBlock &Version = M.Blocks[1];
  EXPECT_EQ(Version.Header(), "CPUID_VERSION_INFO (Leaf 00000001)");
  // The register line fills Registers and does not count as an item, so the item indexes below
  // start at the line after it.
  EXPECT_EQ(Version.Registers, (CpuidAnswer{0x673, 0, 0, 0x0387F9FF}));
  // Items keep the order of the text: Family, Model and Stepping are 0 to 2, and the Eax field
  // line is 3.
  ASSERT_EQ(Version.Items.size(), 4u);  // the family line is three values
  EXPECT_EQ(Version.Items[1].Label, "Model");
  EXPECT_EQ(Version.Items[1].Type, ReportItem::Kind::Value);
  EXPECT_TRUE(Version.Items[1].Numeric);
  // The label Model occurs twice in this block, once as a plain value and once as a field of Eax.
  // Type and Register tell the two apart, so a lookup by label alone would be ambiguous.
  EXPECT_EQ(Version.Items[3].Type, ReportItem::Kind::Field);
  EXPECT_EQ(Version.Items[3].Register, "Eax");
  const ReportBlock &Cache = M.Blocks[2];
  ASSERT_EQ(Cache.Items.size(), 2u);
  EXPECT_EQ(Cache.Items[1].Type, ReportItem::Kind::Descriptor);
  EXPECT_EQ(Cache.Items[1].Label, "Prefetch");
  EXPECT_EQ(Cache.Items[1].Value, "64-Byte prefetching");
  const ReportBlock &Serial = M.Blocks[3];
  // A block without a register line must say so; zeros in Registers would otherwise look like a
  // real answer of the processor.
  EXPECT_FALSE(Serial.HasRegisters);
  ASSERT_EQ(Serial.Items.size(), 1u);
  EXPECT_EQ(Serial.Items[0].Type, ReportItem::Kind::Text);
  const ReportBlock &Params = M.Blocks[4];
  EXPECT_TRUE(Params.HasSubLeaf);
  EXPECT_EQ(Params.SubLeaf, 1u);
  // The brand line has no indentation and is no block header, so it joins the block before it as a
  // second item.
  ASSERT_EQ(Params.Items.size(), 2u);
  EXPECT_EQ(Params.Items[0].Label, "MaximumAddressableIdsForLogicalProcessors");  // 41 characters
  // Field values are read as hexadecimal: the text 3F becomes 63, which is also how the JSON view
  // prints it.
  EXPECT_EQ(Params.Items[0].Number, 0x3Fu);
  // A brand with double spaces is one text value, not several.
  EXPECT_EQ(Params.Items[1].Label, "Brand String");
  EXPECT_EQ(Params.Items[1].Value, "Intel(R) Core(TM)2 CPU  6600  @ 2.40GHz");
  // The value contains digits but is not a number as a whole, so it has to stay a string in the
  // JSON.
  EXPECT_FALSE(Params.Items[1].Numeric);
}

TEST(ReportModel, JsonView) {
  const std::string File = "a.txt";
  // Registers appear twice, as decimal numbers and as eight-digit hex strings: 00000673 is 6*256 +
  // 7*16 + 3 = 1651. The fields array is written even when empty, while registers, hex, subleaf,
  // values, descriptors and text are left out of a block that has none. Text lines keep their
  // leading spaces, and the output ends in a newline.
  EXPECT_EQ(ReportJson(ModelOfReport(kReport), &File),
            "{\"file\":\"a.txt\",\"banner\":\"UEFI TARVIK Version 0.5\",\"blocks\":["
            "{\"header\":\"CPUID_SIGNATURE\",\"leaf\":0,"
            "\"registers\":{\"eax\":3,\"ebx\":1970169159,\"ecx\":1818588270,\"edx\":1231384169},"
            "\"hex\":{\"eax\":\"00000003\",\"ebx\":\"756E6547\",\"ecx\":\"6C65746E\",\"edx\":\"49656E69\"},"
            "\"fields\":[{\"register\":\"Eax\",\"label\":\"MaximumLeaf\",\"value\":3}],"
            "\"values\":{\"Signature\":\"Genu\\\"ne\\\\Intel\"}},"
            "{\"header\":\"CPUID_VERSION_INFO\",\"leaf\":1,"
            "\"registers\":{\"eax\":1651,\"ebx\":0,\"ecx\":0,\"edx\":59243007},"
            "\"hex\":{\"eax\":\"00000673\",\"ebx\":\"00000000\",\"ecx\":\"00000000\",\"edx\":\"0387F9FF\"},"
            "\"fields\":[{\"register\":\"Eax\",\"label\":\"Model\",\"value\":7}],"
            "\"values\":{\"Family\":6,\"Model\":7,\"Stepping\":3}},"
            "{\"header\":\"CPUID_CACHE_INFO\",\"leaf\":2,"
            "\"registers\":{\"eax\":50462977,\"ebx\":0,\"ecx\":0,\"edx\":201590851},"
            "\"hex\":{\"eax\":\"03020101\",\"ebx\":\"00000000\",\"ecx\":\"00000000\",\"edx\":\"0C040843\"},"
            "\"fields\":[],\"descriptors\":[{\"category\":\"TLB\",\"description\":"
            "\"Instruction TLB: 4 MByte pages, fully associative, 2 entries\"},"
            "{\"category\":\"Prefetch\",\"description\":\"64-Byte prefetching\"}]},"
            "{\"header\":\"CPUID_SERIAL_NUMBER\",\"leaf\":3,\"fields\":[],\"text\":[\"  Not Supported\"]},"
            "{\"header\":\"CPUID_CACHE_PARAMS\",\"leaf\":4,\"subleaf\":1,"
            "\"registers\":{\"eax\":469778722,\"ebx\":29360191,\"ecx\":63,\"edx\":0},"
            "\"hex\":{\"eax\":\"1C004122\",\"ebx\":\"01C0003F\",\"ecx\":\"0000003F\",\"edx\":\"00000000\"},"
            "\"fields\":[{\"register\":\"Eax\",\"label\":\"MaximumAddressableIdsForLogicalProcessors\",\"value\":63}],"
            "\"values\":{\"Brand String\":\"Intel(R) Core(TM)2 CPU  6600  @ 2.40GHz\"}}]}\n");
}

// A value the caller appends itself gets the commas the writer's own
// values get: after another value, after a key, and inside containers.
TEST(ReportModel, JsonWriterSeparatesValuesItsCallerAppends) {
  std::string Out;
  JsonWriter W(Out);
  W.BeginArray();
  // Value() puts down any comma that is due and hands back the output to append to. The appended
  // text must be one complete JSON value, since the writer counts it as one.
  W.Value() += "{}";
  W.Number(1);
  W.Value() += "[2]";
  W.BeginObject();
  W.Key("a");
  // Directly after a key no comma is due; the one before "b" comes from the next Key call.
  W.Value() += "3";
  W.Key("b");
  W.String("c");
  W.EndObject();
  W.EndArray();
  EXPECT_EQ(Out, "[{},1,[2],{\"a\":3,\"b\":\"c\"}]");
  // Done() is checked after both containers are closed, the object before the array that holds it.
  EXPECT_TRUE(W.Done());
}

// What follows the report (the logical processors section): sections
// titled by their first line, values going on over lines, report lines
// under markers read as blocks.
TEST(ReportModel, SectionsAfterTheReport) {
  const ReportModel M = ModelOfReport(kReport +
                                      "Logical processors: 3 (2 kinds)\n"
                                      "Kind 1: 2 logical processors: 0-1\n"
                                      "  APIC IDs: 0,\n"
                                      "    2\n"
                                      "Kind 2: 1 logical processor: 2\n"
                                      "  Differs from kind 1 (> kind 2, < only kind 1):\n"
                                      "  > CPUID_VERSION_INFO (Leaf 00000001)\n"
                                      "  >   EAX:00000683  EBX:00000000  ECX:00000000  EDX:0387F9FF\n"
                                      "  >   Eax                                     Model: 8\n"
                                      "  < CPUID_SERIAL_NUMBER (Leaf 00000003)\n"
                                      "  <   Not Supported\n");
  // The CPUID header under the ">" marker must not be counted among the report's blocks, or a
  // difference between kinds would pass for a further leaf.
  EXPECT_EQ(M.Blocks.size(), 5u);  // the report's own
  ASSERT_EQ(M.Sections.size(), 3u);
  EXPECT_EQ(M.Sections[0].Title, "Logical processors: 3 (2 kinds)");
  ASSERT_EQ(M.Sections[1].Items.size(), 1u);
  EXPECT_EQ(M.Sections[1].Items[0].Label, "APIC IDs");
  // The deeper indented line continues the value: "0," and "2" are joined with a single space.
  EXPECT_EQ(M.Sections[1].Items[0].Value, "0, 2");
  const ReportSection &Two = M.Sections[2];
  ASSERT_EQ(Two.Items.size(), 1u);
  // This line has ">" and "<" inside it and ends in a colon, yet it is plain text: a marker counts
  // at the start of the line's content, and no value follows the colon.
  EXPECT_EQ(Two.Items[0].Type, ReportItem::Kind::Text);
  // Lines under one marker form a group, and the change from ">" to "<" starts the next.
  ASSERT_EQ(Two.Marked.size(), 2u);
  EXPECT_EQ(Two.Marked[0].Marker, ">");
  ASSERT_EQ(Two.Marked[0].Blocks.size(), 1u);
  EXPECT_EQ(Two.Marked[0].Blocks[0].Registers.Eax, 0x683u);
  EXPECT_EQ(Two.Marked[0].Blocks[0].Items[0].Number, 8u);
  EXPECT_EQ(Two.Marked[1].Marker, "<");
  EXPECT_EQ(Two.Marked[1].Blocks[0].Name, "CPUID_SERIAL_NUMBER");
  const std::string Json = ReportJson(M, nullptr);
  // The search covers the sections up to the first marked block's leaf number. A section with
  // nothing but a title is written without values, text or marked.
  EXPECT_NE(Json.find(",\"sections\":[{\"title\":\"Logical processors: 3 (2 kinds)\"},"
                      "{\"title\":\"Kind 1: 2 logical processors: 0-1\",\"values\":{\"APIC IDs\":\"0, 2\"}},"
                      "{\"title\":\"Kind 2: 1 logical processor: 2\","
                      "\"text\":[\"  Differs from kind 1 (> kind 2, < only kind 1):\"],"
                      "\"marked\":[{\"marker\":\">\",\"blocks\":[{\"header\":\"CPUID_VERSION_INFO\",\"leaf\":1,"),
            std::string::npos)
      << Json;
}

// The stream writes each block once the next one starts and each section
// once the next one does: cut into pieces of any size, with a preamble
// line, CR LF ends, sections and none, it writes the whole text's JSON.
TEST(ReportModel, JsonStreamInPiecesIsTheWholeTextsJson) {
  const std::string kSections =
      "Logical processors: 3 (2 kinds)\n"
      "Kind 2: 1 logical processor: 2\n"
      "  > CPUID_VERSION_INFO (Leaf 00000001)\n"
      "  >   EAX:00000683  EBX:00000000  ECX:00000000  EDX:0387F9FF\n";
  // The banner line is 23 characters plus its newline, so substr(24) drops exactly that line, and
  // the new text puts a shell prompt line between banner and first block. A change of banner
  // length needs a new offset.
  const std::string kPreamble = "UEFI TARVIK Version 0.5\nShell> tarvik.efi\n" + kReport.substr(24);
  std::string CrLf;
  for (char C : kReport + kSections) {
    CrLf += C == '\n' ? std::string("\r\n") : std::string(1, C);
  }
  const std::string File = "a.txt";
  for (const std::string &Text :
       {kReport, kReport + kSections, kPreamble, CrLf, std::string("UEFI TARVIK Version 0.5\n"), std::string()}) {
    // The expected JSON comes from the same text, line ends included, so this checks that both
    // paths agree and not what the JSON should contain.
    const std::string Whole = ReportJson(ModelOfReport(Text), &File);
    // One-byte pieces cut every line and part each CR from its LF; the last size, one more than
    // the text, hands it over in a single Add.
    for (size_t Piece : {size_t(1), size_t(2), size_t(7), size_t(60), Text.size() + 1}) {
      ReportJsonStream Stream(&File, false);
      std::string Out;
      // For the empty text this loop does not run, so Finish alone has to write the complete
      // document. For the others substr shortens the last piece to what is left.
      for (size_t At = 0; At < Text.size(); At += Piece) {
        Stream.Add(std::string_view(Text).substr(At, Piece), Out);
      }
      // The last block or section has no successor to trigger its output, so without this call the
      // JSON would stay incomplete.
      Stream.Finish(Out);
      EXPECT_EQ(Out, Whole) << "pieces of " << Piece << " of:\n" << Text;
    }
  }
}

std::string DiffText(const std::string &A, const std::string &B, const std::string &NameA, const std::string &NameB) {
  std::string Out;
  DiffReportTexts({A, NameA}, {B, NameB}, Out);
  return Out;
}

std::string DiffJson(const std::string &A, const std::string &B, const std::string &NameA, const std::string &NameB) {
  std::string Out;
  DiffReportJson({A, NameA}, {B, NameB}, Out);
  return Out;
}

TEST(ReportModel, DiffShowsOnlyWhatDiffers) {
  const std::string &A = kReport;
  // Equal reports give no text at all, while the JSON form still writes a full object that says
  // identical.
  EXPECT_EQ(DiffText(A, A, "a", "b"), "");
  EXPECT_EQ(DiffJson(A, A, "a", "b"), "{\"a\":\"a\",\"b\":\"b\",\"identical\":true,\"blocks\":[]}\n");

  std::string Changed = kReport;
  // The replacements keep the length of what they replace (12, 9 and 8 characters), and each
  // search string matches one place in the report.
  Changed.replace(Changed.find("EAX:00000673"), 12, "EAX:00000683");
  Changed.replace(Changed.find("Model = 7"), 9, "Model = 8");
  Changed.replace(Changed.find("Model: 7"), 8, "Model: 8");
  // Erases the whole Prefetch line with its newline: the count is the distance from its
  // indentation to the next block header.
  Changed.erase(Changed.find("  Prefetch"), Changed.find("CPUID_SERIAL") - Changed.find("  Prefetch"));
  // With no count given, erase runs to the end of the text, so the brand string goes along with
  // this block.
  Changed.erase(Changed.find("CPUID_CACHE_PARAMS"));
  Changed += "CPUID_EXTENDED_FUNCTION (Leaf 80000000)\n  EAX:80000000  EBX:00000000  ECX:00000000  EDX:00000000\n";
  const std::string &B = Changed;
  // Model is listed twice because the family line and the Eax field both changed. The brand string
  // gets no line of its own, as its whole block is reported as being in one file. Blocks found
  // only in the second report come last.
  EXPECT_EQ(DiffText(A, B, "a.txt", "b.txt"),
            "CPUID_VERSION_INFO (Leaf 00000001)\n"
            "  EAX: 00000673 -> 00000683\n"
            "  Model: 7 -> 8\n"
            "  Model: 7 -> 8\n"
            "CPUID_CACHE_INFO (Leaf 00000002)\n"
            "  Prefetch: 64-Byte prefetching -> (none)\n"
            "only in a.txt: CPUID_CACHE_PARAMS (Leaf 00000004, Sub-Leaf 00000001)\n"
            "only in b.txt: CPUID_EXTENDED_FUNCTION (Leaf 80000000)\n");
  // Register changes are hex strings, numeric fields are numbers, and a missing side is null.
  // "only" holds the side, "a" or "b", not the file name. Leaf 80000000 must come out as
  // 2147483648, so it has to be written as unsigned.
  EXPECT_EQ(DiffJson(A, B, "a.txt", "b.txt"),
            "{\"a\":\"a.txt\",\"b\":\"b.txt\",\"identical\":false,\"blocks\":["
            "{\"header\":\"CPUID_VERSION_INFO\",\"leaf\":1,\"changes\":["
            "{\"label\":\"EAX\",\"a\":\"00000673\",\"b\":\"00000683\"},"
            "{\"label\":\"Model\",\"a\":7,\"b\":8},{\"label\":\"Model\",\"a\":7,\"b\":8}]},"
            "{\"header\":\"CPUID_CACHE_INFO\",\"leaf\":2,\"changes\":["
            "{\"label\":\"Prefetch\",\"a\":\"64-Byte prefetching\",\"b\":null}]},"
            "{\"header\":\"CPUID_CACHE_PARAMS\",\"leaf\":4,\"subleaf\":1,\"only\":\"a\"},"
            "{\"header\":\"CPUID_EXTENDED_FUNCTION\",\"leaf\":2147483648,\"only\":\"b\"}]}\n");
}

}  // namespace
