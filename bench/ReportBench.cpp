// Host-side figures for each real processor's dump (tests/dumps/): what its
// report costs the application (CPUID queries, Print calls, lines,
// characters), and how long the host takes to render it.
//
//   tarvik_bench --counts [DIR]   one row of counts per dump, then exit
//   tarvik_bench [DIR] [--benchmark_... options]
//
// BM_Render times the report of a processor already loaded (what the
// application and the fake firmware do per run); BM_LoadAndRender adds
// reading and parsing the dump, which is what `tarvik DUMP` does apart from
// starting the process.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "DumpReader.h"
#include "Tool.h"
#include "WalkInvariants.h"

namespace {

struct Dump {
  std::string Name;  // file name without the _CPUID.txt ending
  std::string Path;
  DumpCpu Cpu;
};

std::vector<Dump> LoadDumps(const std::string &Dir) {
  std::vector<Dump> Dumps;
  std::vector<std::filesystem::path> Paths;
  for (const auto &Entry : std::filesystem::directory_iterator(Dir)) {
    const std::string File = Entry.path().filename().string();
    if (Entry.is_regular_file() && File.size() > 4 && File.compare(File.size() - 4, 4, ".txt") == 0) {
      Paths.push_back(Entry.path());
    }
  }
  std::sort(Paths.begin(), Paths.end());
  for (const auto &P : Paths) {
    Dump D;
    D.Path = P.string();
    D.Name = P.stem().string();
    const std::string Ending = "_CPUID";
    if (D.Name.size() > Ending.size() && D.Name.compare(D.Name.size() - Ending.size(), Ending.size(), Ending) == 0) {
      D.Name.resize(D.Name.size() - Ending.size());
    }
    std::string Error;
    if (!LoadDumpFile(D.Path, D.Cpu, Error)) {
      std::fprintf(stderr, "tarvik_bench: %s\n", Error.c_str());
      continue;
    }
    Dumps.push_back(std::move(D));
  }
  return Dumps;
}

int PrintCounts(std::vector<Dump> &Dumps) {
  std::printf("%-36s %8s %8s %8s %8s\n", "dump", "queries", "prints", "lines", "chars");
  int Status = 0;
  for (Dump &D : Dumps) {
    const WalkRun Run = RunWholeWalk(D.Cpu);
    size_t Chars = 0;
    size_t Lines = 0;
    for (const std::u16string &Call : Run.Calls) {
      Chars += Call.size();
      for (size_t I = 0; I + 1 < Call.size(); ++I) {
        if (Call[I] == u'\r' && Call[I + 1] == u'\n') {
          ++Lines;
        }
      }
    }
    // Each Print takes one pool, so the allocations count the Print calls.
    std::printf("%-36s %8zu %8zu %8zu %8zu\n", D.Name.c_str(), Run.Queries.size(), Run.Allocations, Lines, Chars);
    for (const std::string &Problem : CheckWalk(Run)) {
      std::fprintf(stderr, "tarvik_bench: %s: %s\n", D.Name.c_str(), Problem.c_str());
      Status = 1;
    }
  }
  std::printf("(chars: UCS-2 characters written to ConOut, CR LF included)\n");
  return Status;
}

void BM_Render(benchmark::State &State, Dump *D) {
  size_t Bytes = 0;
  for (auto _ : State) {
    const std::string Report = RenderReport(D->Cpu, true);
    Bytes = Report.size();
    benchmark::DoNotOptimize(Report.data());
  }
  State.SetBytesProcessed(static_cast<int64_t>(static_cast<size_t>(State.iterations()) * Bytes));
}

void BM_LoadAndRender(benchmark::State &State, const Dump *D) {
  for (auto _ : State) {
    DumpCpu Cpu;
    std::string Error;
    if (!LoadDumpFile(D->Path, Cpu, Error)) {
      State.SkipWithError(Error.c_str());
      break;
    }
    const std::string Report = RenderReport(Cpu, true);
    benchmark::DoNotOptimize(Report.data());
  }
}

}  // namespace

int main(int argc, char **argv) {
  std::string Dir = TARVIK_DUMPS_DIR;
  bool Counts = false;
  std::vector<char *> Rest = {argv[0]};
  for (int I = 1; I < argc; ++I) {
    if (std::strcmp(argv[I], "--counts") == 0) {
      Counts = true;
    } else if (argv[I][0] != '-') {
      Dir = argv[I];
    } else {
      Rest.push_back(argv[I]);
    }
  }
  std::vector<Dump> Dumps = LoadDumps(Dir);
  if (Dumps.empty()) {
    std::fprintf(stderr, "tarvik_bench: no dump read from %s\n", Dir.c_str());
    return 1;
  }
  if (Counts) {
    return PrintCounts(Dumps);
  }

  for (Dump &D : Dumps) {
    benchmark::RegisterBenchmark(("BM_Render/" + D.Name).c_str(), BM_Render, &D)->Unit(benchmark::kMicrosecond);
  }
  for (const Dump &D : Dumps) {
    benchmark::RegisterBenchmark(("BM_LoadAndRender/" + D.Name).c_str(), BM_LoadAndRender, &D)
        ->Unit(benchmark::kMicrosecond);
  }
  int Argc = static_cast<int>(Rest.size());
  benchmark::Initialize(&Argc, Rest.data());
  if (benchmark::ReportUnrecognizedArguments(Argc, Rest.data())) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
