// A rendered report as data: its blocks, each a header line (name, leaf,
// sub-leaf), the register line and the lines after it, sorted by what they
// are. The JSON view and the JSON reader are built on it (the diff reads
// a report's text itself, in the application), and it is read from the rendered text alone, line form by line
// form, so that every block of the report fits without code of its own.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "CpuidSource.h"

// One line after a block's register line.
struct ReportItem {
  enum class Kind {
    Field,       // "  Eax                    SteppingId: 3": Register, Label, Value (hex), Number
    Value,       // "  Signature = GenuineIntel": Label, Value; numeric when the line holds several
                 // ("  Family = 6  Model = 4E  Stepping = 3" is three items)
    Descriptor,  // "  TLB      Data TLB: ...": Label is the category, Value the description
    Text,        // any other line, whole in Value ("  Not Supported")
  };
  Kind Type = Kind::Text;
  std::string Register;  // "Eax" ... for fields
  std::string Label;
  std::string Value;     // as printed
  bool Numeric = false;  // Value is hex digits; Number is their value
  uint32_t Number = 0;
};

struct ReportBlock {
  std::string Name;  // "CPUID_CACHE_PARAMS"
  uint32_t Leaf = 0;
  bool HasSubLeaf = false;  // the header's sub-leaf form
  uint32_t SubLeaf = 0;
  bool HasRegisters = false;  // false for a header without a register line (leaf 3 unsupported)
  CpuidAnswer Registers;
  std::vector<ReportItem> Items;

  // The header line as printed.
  std::string Header() const;
};

// Report lines under a marker in a section ("  > CPUID_..."), read as the
// blocks they form.
struct MarkedBlocks {
  std::string Marker;
  std::vector<ReportBlock> Blocks;
  std::vector<ReportItem> Preamble;
};

// What follows the report: a line at the left margin that is not the
// report's (a header, "NAME = VALUE") starts a section, titled by it; the
// lines under it are values ("  NAME: VALUE", long ones going on over
// lines indented by four), text, and report lines under markers.
struct ReportSection {
  std::string Title;
  std::vector<ReportItem> Items;
  std::vector<MarkedBlocks> Marked;
  std::vector<std::string> Lines;  // the lines under the title, as printed
};

struct ReportModel {
  std::string Banner;
  std::vector<ReportItem> Preamble;  // lines before the first header other than the banner
  std::vector<ReportBlock> Blocks;
  std::vector<ReportSection> Sections;
};

// Reads a report's lines into a model one at a time: blocks until the
// first line that is not the report's, then sections.
class ReportModelReader {
 public:
  explicit ReportModelReader(ReportModel &Model);
  ~ReportModelReader();
  void Line(std::string_view Line);

 private:
  struct State;
  std::unique_ptr<State> State_;
};

// The model of a report as RenderReport writes it (LF or CR LF line ends).
ReportModel ModelOfReport(std::string_view Report);

// The model as one JSON document on one line, ending in LF; File, when
// not null, is recorded as the document's "file". The machine state
// section (-m) is its "machine" member:
//   {"microcode": N or null, "msrs": [{"msr": N, "name": "...", "value": N
//    or null, "fields": [{"label": "...", "value": N}, ...]}, ...]}
// ("msrs" empty where no MSR was read, and then "msrs_readable": false
// after "microcode" where the MSRs could not be reached), not one of its
// "sections".
std::string ReportJson(const ReportModel &Model, const std::string *File);

// The JSON document of a report whose text comes piece by piece (the
// report of --all and the section after it, as they are made): the
// banner once the first block starts, each block once the next one starts,
// each section once the next one starts, the rest at Finish; the same
// bytes as ReportJson of the whole text's model, ending in CR LF or LF.
// Only the block or the section being read is held.
class ReportJsonStream {
 public:
  ReportJsonStream(const std::string *File, bool CrLf);
  ~ReportJsonStream();
  // The next piece of the text (lines may be cut anywhere); the JSON that
  // is ready goes to the end of Out.
  void Add(std::string_view Text, std::string &Out);
  void Finish(std::string &Out);

 private:
  struct Reading;
  void Lines(std::string_view Text, std::string &Out);
  void Blocks(bool End);
  std::unique_ptr<Reading> Reading_;
  bool HasFile_;
  std::string File_;
  bool CrLf_;
  std::string Pending_;
  bool HeadWritten_ = false;
  bool BlocksWritten_ = false;
  size_t SectionsWritten_ = 0;
};

// The registers of every block, for CPU n of JSON document text: the
// header and register lines a report reader would read. False with Error
// ("LINE: what is wrong") when a document is malformed.
struct JsonBlock {
  std::string Name;
  uint32_t Leaf = 0;
  bool HasSubLeaf = false;
  uint32_t SubLeaf = 0;
  bool HasRegisters = false;
  CpuidAnswer Registers;
  size_t Line = 0;
};
// A document's "machine" member, where it has one (Present).
struct JsonMachine {
  bool Present = false;
  bool HasMicrocode = false;  // "microcode" is a number, not null
  uint32_t Microcode = 0;
  bool MsrsReadable = true;  // false: "msrs_readable": false
  std::string MsrsReason;    // "msrs_reason", when MsrsReadable is false
  struct Msr {
    uint32_t Index = 0;
    bool HasValue = false;  // false: "value": null, the MSR was refused
    uint64_t Value = 0;
  };
  std::vector<Msr> Msrs;
};
// A document's "speculation" member, as the section's lines it stands for.
struct JsonSpeculation {
  bool Present = false;
  bool MsrRead = false;
  std::vector<std::string> Lines;
};
// Comparison: a boot stick's "comparison" member, as the lines it stands
// for (none without it).
bool BlocksOfJson(std::string_view Text, size_t &Pos, size_t &Line, std::vector<JsonBlock> &Blocks, std::string &Label,
                  std::string &Error, JsonMachine *Machine = nullptr, JsonSpeculation *Speculation = nullptr,
                  std::vector<std::string> *Comparison = nullptr);
