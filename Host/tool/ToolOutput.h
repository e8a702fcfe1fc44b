// Where a run's output goes and the forms it takes: the sink of standard
// output, a report written as it is made as text or JSON, the check after
// it, and the bad-input result.
#pragma once
#include <memory>
#include <string>

#include "CheckViews.h"
#include "ComparisonViews.h"
#include "CpuidSource.h"
#include "ReportModel.h"
#include "SpeculationViews.h"
#include "Tool.h"
#include "ToolOptions.h"

// LF line ends made CR LF.
std::string WithCrLf(const std::string &Text);

// A run that ends with "tarvik: MESSAGE" and kExitBadInput.
ToolRun Failure(const std::string &Message);

// Where a run's standard output goes: to the sink as it is made when there
// is one, so that the output of --all over a large dump is never held
// whole; otherwise into the run's result. Once the sink refuses output
// nothing more is written and the run stops at the next processor.
class RunOutput {
 public:
  RunOutput(ToolRun &Run, ToolSink *Sink) : Run_(Run), Sink_(Sink) {}

  // Takes Text (which is left empty).
  void Write(std::string &Text) {
    if (Text.empty()) {
      return;
    }
    if (Sink_ == nullptr) {
      Run_.Out += Text;
    } else if (!Run_.OutputLost && !Sink_->Out(Text)) {
      Run_.OutputLost = true;
    }
    Text.clear();
  }
  bool Lost() const { return Run_.OutputLost; }

 private:
  ToolRun &Run_;
  ToolSink *Sink_;
};

// Text of a report, as it comes, written out as it is or as its JSON
// document.
class ReportOutput {
 public:
  ReportOutput(RunOutput &Out, bool Json, bool KeepCrLf, const std::string *File)
      : Out_(Out), Json_(Json ? std::make_unique<ReportJsonStream>(File, KeepCrLf) : nullptr) {}

  void Write(std::string &Text) {
    if (Json_ != nullptr) {
      Json_->Add(Text, Ready_);
      Text.clear();
      Out_.Write(Ready_);
    } else {
      Out_.Write(Text);
    }
  }
  // With Speculation (-s), the JSON document gains its speculation member,
  // with Check (--check) it ends with its check member; as text, those
  // sections are written in their places in the report.
  // A boot stick's Comparison (its saved lines) is the last member.
  void Finish(const HostCheck *Check = nullptr, const HostSpeculation *Speculation = nullptr,
              const std::vector<std::string> *Comparison = nullptr) {
    if (Json_ != nullptr) {
      Json_->Finish(Ready_);
      if (Speculation != nullptr) {
        Ready_ = WithSpeculationMember(Ready_, *Speculation);
      }
      if (Check != nullptr) {
        Ready_ = WithCheckMember(Ready_, *Check);
      }
      if (Comparison != nullptr) {
        Ready_ = WithComparisonMember(Ready_, *Comparison);
      }
      Out_.Write(Ready_);
    }
  }

 private:
  RunOutput &Out_;
  std::unique_ptr<ReportJsonStream> Json_;
  std::string Ready_;
};

// A rendered report (LF line ends), and whatever section follows it, as
// JSON. File, when not null, names it.
std::string AsJson(const std::string &Report, const ToolOptions &O, const std::string *File);

// The report of Source in the form the options ask for.
// Machine: the MSRs that answer -m's reads (null without -m, or for a file
// that holds no machine state). Speculation: -s's section (null without).
std::string Render(CpuidSource &Source, unsigned CpuNumber, const ToolOptions &O, const std::string *File,
                   MsrSource *Machine, const HostSpeculation *Speculation);

// What messages and JSON documents call a FILE argument ("-" is standard
// input).
std::string FileName(const std::string &Path);

// With --check, the section after the report (or the member in its JSON
// document).
void AddCheck(std::string &Out, const HostCheck &Check, const ToolOptions &O);

// A finding's exit status, unless the run already has a worse one.
void CountFindings(ToolRun &Run, const HostCheck &Check);
