/*
 * Asks a CPUID source the queries that hwloc's x86 backend makes and writes the answers as a dump
 * folder. HwlocQueries comes first: its list is what FirstRegisterNotHeld checks against the
 * source, HwlocApicId searches and HwlocProcessorText turns into lines. WriteHwlocExport takes the
 * finished texts, one per processor, and is the part that touches the disk. It looks over an
 * existing folder completely before it deletes or writes anything.
 */
#include "HwlocExport.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Reports.h"

namespace {

// The leaves hwloc's backend reads beyond the walk's own.
constexpr uint32_t kHybridLeaf = 0x1A;          // core type (Intel's hybrid processors)
constexpr uint32_t kTopologyV2Leaf = 0x1F;      // v2 extended topology
constexpr uint32_t kAmdCacheLeaf = 0x8000001D;  // AMD's cache topology
constexpr uint32_t kAmdTopologyLeaf = 0x8000001E;
constexpr uint32_t kAmdTopologyV2Leaf = 0x80000026;  // AMD's extended CPU topology

// Where a sub-leaf walk ends: the sub-leaf whose type field reads 0.
uint32_t CacheType(const CpuidAnswer &A) { return A.Eax & 0x1F; }
// Bits 15 to 8 of ECX: 0x0201 gives type 2, and 0x0002 gives 0, which ends the walk.
uint32_t LevelType(const CpuidAnswer &A) { return (A.Ecx >> 8) & 0xFF; }

// Asks the source and records each query with its answer, in the order asked. That order becomes
// the order of the lines in the dump.
class QueryList {
 public:
  explicit QueryList(CpuidSource &Cpu) : Cpu_(Cpu) {}

  // The two forms differ in HasSubLeaf, which later decides the line's mask. The returned
  // reference points into the vector, so it is valid only until the next Ask; read what you need
  // at once.
  const CpuidAnswer &Ask(uint32_t Leaf) { return Add(Leaf, 0, false); }
  const CpuidAnswer &Ask(uint32_t Leaf, uint32_t SubLeaf) { return Add(Leaf, SubLeaf, true); }

  // Sub-leaves from 0 to the first whose End field reads 0, that one
  // included, and never past the walks' own bound.
  void AskToEnd(uint32_t Leaf, uint32_t (*End)(const CpuidAnswer &)) {
    // The bound ends the walk for a source whose end field never reads 0.
    for (uint32_t SubLeaf = 0; SubLeaf <= kMaxSubLeaf; ++SubLeaf) {
      if (End(Ask(Leaf, SubLeaf)) == 0) {
        return;
      }
    }
  }

  // Moves the list out, so call it last.
  std::vector<CpuidQuery> Take() { return std::move(Queries_); }

 private:
  const CpuidAnswer &Add(uint32_t Leaf, uint32_t SubLeaf, bool HasSubLeaf) {
    Queries_.push_back({Leaf, SubLeaf, HasSubLeaf, Cpu_.Answer(Leaf, SubLeaf, HasSubLeaf)});
    return Queries_.back().Answer;
  }

  CpuidSource &Cpu_;
  std::vector<CpuidQuery> Queries_;
};

uint32_t RegisterOf(const CpuidAnswer &A, unsigned Register) {
  const uint32_t Registers[4] = {A.Eax, A.Ebx, A.Ecx, A.Edx};
  return Registers[Register];
}

constexpr const char *kRegisterNames[4] = {"EAX", "EBX", "ECX", "EDX"};
constexpr const char *kInfoFile = "hwloc-cpuid-info";

// "puN" with N a decimal number without leading zeros.
bool IsProcessorFileName(const std::string &Name) {
  // "pu0" and "pu12" pass; "pu", "pu01" and "pu1a" do not. Refusing leading zeros keeps to the
  // names that std::to_string gives when the export is written.
  if (Name.size() < 3 || Name.compare(0, 2, "pu") != 0 || (Name[2] == '0' && Name.size() > 3)) {
    return false;
  }
  for (size_t I = 2; I < Name.size(); ++I) {
    if (Name[I] < '0' || Name[I] > '9') {
      return false;
    }
  }
  return true;
}

// Reads errno, so call it before another library call can change it.
std::string SystemError(const std::string &What) { return What + ": " + std::strerror(errno); }

// Dir and the folders above it that are missing, as mkdir -p makes them.
bool MakeFolders(const std::string &Dir) {
  // The search starts at 1 to skip a leading slash, which would give an empty name. For "a/b/c"
  // the loop makes "a" and "a/b", and the last mkdir makes the whole path.
  for (size_t Slash = Dir.find('/', 1); Slash != std::string::npos; Slash = Dir.find('/', Slash + 1)) {
    if (mkdir(Dir.substr(0, Slash).c_str(), 0777) != 0 && errno != EEXIST) {
      return false;
    }
  }
  return mkdir(Dir.c_str(), 0777) == 0 || errno == EEXIST;
}

}  // namespace

std::vector<CpuidQuery> HwlocQueries(CpuidSource &Cpu) {
  QueryList List(Cpu);
  // The highest basic leaf. The tests below compare with it because a processor may answer a leaf
  // above its limit with another leaf's data.
  const uint32_t MaxBasic = List.Ask(CPUID_SIGNATURE).Eax;
  if (MaxBasic >= CPUID_VERSION_INFO) {
    List.Ask(CPUID_VERSION_INFO);
  }
  if (MaxBasic >= CPUID_CACHE_INFO) {
    List.Ask(CPUID_CACHE_INFO);
  }
  if (MaxBasic >= CPUID_CACHE_PARAMS) {
    List.AskToEnd(CPUID_CACHE_PARAMS, CacheType);
  }
  if (MaxBasic >= CPUID_STRUCTURED_EXTENDED_FEATURE_FLAGS) {
    List.Ask(CPUID_STRUCTURED_EXTENDED_FEATURE_FLAGS, 0);
  }
  if (MaxBasic >= CPUID_EXTENDED_TOPOLOGY) {
    List.AskToEnd(CPUID_EXTENDED_TOPOLOGY, LevelType);
  }
  if (MaxBasic >= kHybridLeaf) {
    List.Ask(kHybridLeaf, 0);
  }
  if (MaxBasic >= kTopologyV2Leaf) {
    List.AskToEnd(kTopologyV2Leaf, LevelType);
  }
  uint32_t MaxExtended = List.Ask(CPUID_EXTENDED_FUNCTION).Eax;
  if (MaxExtended < CPUID_EXTENDED_FUNCTION) {
    MaxExtended = 0;  // no extended leaf: the answer is another leaf's
  }
  // Bounded twice: by the last leaf wanted and by the processor's own limit. A MaxExtended of 0
  // skips this loop and the AMD leaves below.
  for (uint32_t Leaf = CPUID_EXTENDED_FUNCTION + 1; Leaf <= CPUID_VIR_PHY_ADDRESS_SIZE && Leaf <= MaxExtended; ++Leaf) {
    List.Ask(Leaf);
  }
  if (MaxExtended >= kAmdCacheLeaf) {
    List.AskToEnd(kAmdCacheLeaf, CacheType);
  }
  if (MaxExtended >= kAmdTopologyLeaf) {
    List.Ask(kAmdTopologyLeaf);
  }
  if (MaxExtended >= kAmdTopologyV2Leaf) {
    List.AskToEnd(kAmdTopologyV2Leaf, LevelType);
  }
  return List.Take();
}

// Goes through queries in list order and registers from EAX to EDX, so the result names the
// earliest gap.
std::string FirstRegisterNotHeld(const std::vector<CpuidQuery> &Queries, const HeldRegister &Held) {
  for (const CpuidQuery &Q : Queries) {
    for (unsigned Register = 0; Register < 4; ++Register) {
      if (!Held(Q.Leaf, Q.SubLeaf, Register)) {
        char Text[64];
        std::snprintf(Text, sizeof Text, "leaf %08X sub-leaf %02X %s", Q.Leaf, Q.SubLeaf, kRegisterNames[Register]);
        return Text;
      }
    }
  }
  return "";
}

bool HwlocApicId(const std::vector<CpuidQuery> &Queries, uint32_t &ApicId) {
  bool Known = false;
  for (const CpuidQuery &Q : Queries) {
    // Leaf 0x0B sub-leaf 0 is a topology level when it counts processors.
    if (Q.Leaf == CPUID_EXTENDED_TOPOLOGY && Q.SubLeaf == 0 && (Q.Answer.Ebx & 0xFFFF) != 0) {
      // Returns at once, so this ID wins over one already taken from leaf 0x01, which comes
      // earlier in the list that HwlocQueries builds.
      ApicId = Q.Answer.Edx;
      return true;
    }
    if (Q.Leaf == CPUID_VERSION_INFO) {
      // The initial APIC ID is the top byte of EBX: 0x05100800 gives 5. It is kept as a fallback
      // while the search goes on.
      ApicId = Q.Answer.Ebx >> 24;
      Known = true;
    }
  }
  return Known;
}

std::string HwlocInfoText() { return "Architecture: x86\n"; }

std::string HwlocProcessorText(const std::vector<CpuidQuery> &Queries) {
  std::string Text = "# mask e[abcd]x => e[abcd]x\n";
  for (const CpuidQuery &Q : Queries) {
    char Line[128];
    // The inputs are EAX, EBX, ECX and EDX, with EBX and EDX fixed at 0. Leaf 4 sub-leaf 1 starts
    // "5 4 0 1 0 =>"; leaf 1 asked without a sub-leaf starts "1 1 0 0 0 =>".
    std::snprintf(Line,
                  sizeof Line,
                  "%u %x 0 %x 0 => %x %x %x %x\n",
                  Q.HasSubLeaf ? 5u : 1u,
                  Q.Leaf,
                  Q.SubLeaf,
                  RegisterOf(Q.Answer, 0),
                  RegisterOf(Q.Answer, 1),
                  RegisterOf(Q.Answer, 2),
                  RegisterOf(Q.Answer, 3));
    Text += Line;
  }
  return Text;
}

bool WriteHwlocExport(const std::string &Dir, const std::vector<std::string> &Processors, std::string &Error,
                      bool &Refused) {
  // Stays true through the checks and the making of folders, and turns false just before the first
  // deletion. A failure with Refused false may therefore leave a partly replaced export.
  Refused = true;
  struct stat Status {};
  std::vector<std::string> Previous;
  // lstat does not follow links, so a symbolic link to a folder is refused as well.
  if (lstat(Dir.c_str(), &Status) == 0) {
    if (!S_ISDIR(Status.st_mode)) {
      Error = Dir + ": not a folder";
      return false;
    }
    DIR *Folder = opendir(Dir.c_str());
    if (Folder == nullptr) {
      Error = SystemError(Dir);
      return false;
    }
    bool Foreign = false;
    while (const dirent *Entry = readdir(Folder)) {
      const std::string Name = Entry->d_name;
      if (Name == "." || Name == "..") {
        continue;
      }
      struct stat Of {};
      const std::string Path = Dir + "/" + Name;
      // An entry must be a regular file and carry a name the export uses. A folder called "pu0" is
      // refused, and so is a link of that name.
      if (lstat(Path.c_str(), &Of) != 0 || !S_ISREG(Of.st_mode) || (Name != kInfoFile && !IsProcessorFileName(Name))) {
        Error = Dir + ": holds " + Name + ", which is not part of an hwloc CPUID export; choose an empty or new folder";
        Foreign = true;
        break;
      }
      // Noted for now and deleted later, so a foreign entry found further on still leaves the
      // folder untouched.
      Previous.push_back(Path);
    }
    closedir(Folder);
    if (Foreign) {
      return false;
    }
  } else if (errno != ENOENT || !MakeFolders(Dir)) {
    Error = SystemError(Dir);
    return false;
  }
  Refused = false;
  // Old files go first: if the last export had eight processors and this one has four, pu4 to pu7
  // must not remain.
  for (const std::string &Old : Previous) {
    if (unlink(Old.c_str()) != 0) {
      Error = SystemError(Old);
      return false;
    }
  }
  auto Write = [&](const std::string &Name, const std::string &Text) {
    const std::string Path = Dir + "/" + Name;
    FILE *File = std::fopen(Path.c_str(), "wb");
    const bool Written = File != nullptr && std::fwrite(Text.data(), 1, Text.size(), File) == Text.size();
    // fclose is tested before Written so that the file is closed even after a short write. Its own
    // result counts too, since buffered data may fail to reach the disk only then.
    if (File == nullptr || std::fclose(File) != 0 || !Written) {
      Error = SystemError(Path);
      return false;
    }
    return true;
  };
  if (!Write(kInfoFile, HwlocInfoText())) {
    return false;
  }
  for (size_t N = 0; N < Processors.size(); ++N) {
    // The position in Processors gives the file its number, so the caller's order decides which
    // processor is pu0.
    if (!Write("pu" + std::to_string(N), Processors[N])) {
      return false;
    }
  }
  return true;
}
