#include "Upload.h"

#include "CommandLine.h"
#include "FirmwareContext.h"
#include "Http.h"
#include "Ip4Config2.h"
#include "KeyWait.h"
#include "NumberText.h"
#include "PoolBuffer.h"
#include "Print.h"
#include "ReportCopy.h"
#include "ReportFileName.h"
#include "ServiceBinding.h"
#include "SimpleNetwork.h"
#include "StatusName.h"

namespace {

// ------------------------------------------------------------ the lines

// The HTTP protocol's status codes, in its numbering (Http.h), as the
// server's status line says them.
struct HttpStatus {
  UINT32 Code;
  const CHAR8 *Reason;
};

constexpr HttpStatus kHttpStatuses[] = {
    {0, ""},  // a status the protocol does not know
    {100, "Continue"},
    {101, "Switching Protocols"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {308, "Permanent Redirect"},
    {429, "Too Many Requests"},
};
static_assert(sizeof kHttpStatuses / sizeof kHttpStatuses[0] == HTTP_STATUS_429_TOO_MANY_REQUESTS + 1,
              "a row for each of the protocol's status codes, in its order");
static_assert(kHttpStatuses[HTTP_STATUS_201_CREATED].Code == 201 &&
                  kHttpStatuses[HTTP_STATUS_403_FORBIDDEN].Code == 403 &&
                  kHttpStatuses[HTTP_STATUS_500_INTERNAL_SERVER_ERROR].Code == 500 &&
                  kHttpStatuses[HTTP_STATUS_308_PERMANENT_REDIRECT].Code == 308,
              "the rows stand at the protocol's numbers");

const HttpStatus &StatusOf(EFI_HTTP_STATUS_CODE Code) {
  const auto Index = static_cast<UINTN>(Code);
  return kHttpStatuses[Index < sizeof kHttpStatuses / sizeof kHttpStatuses[0] ? Index : 0];
}

// An 8-bit text of 16-bit ASCII (a URL), printed a piece at a time: a URL
// with its file name is longer than one Print holds.
void PrintAscii(const CHAR16 *Text) {
  constexpr UINTN kPieceChars = 100;
  CHAR8 Piece[kPieceChars + 1];
  UINTN Length = 0;
  for (; *Text != 0; ++Text) {
    Piece[Length++] = static_cast<CHAR8>(*Text);
    if (Length == kPieceChars || Text[1] == 0) {
      Piece[Length] = 0;
      Print(u"%a", Piece);
      Length = 0;
    }
  }
}

// The line ends there, or goes on to the key prompt as the stick's lines do.
void PrintLineEnd(bool KeyPrompt) { Print(KeyPrompt ? u". " KEY_PROMPT : u"\n"); }

void PrintNotSent(const CHAR8 *Reason, EFI_STATUS Status, bool KeyPrompt) {
  CHAR8 Name[kEfiStatusNameSize];
  NameEfiStatus(Status, Name);
  Print(u"Report not sent: %a (%a)", Reason, Name);
  PrintLineEnd(KeyPrompt);
}

// ------------------------------------------------------------ the clock

// A step's time limit and the whole upload's, as timer events. The whole
// one is latched: CheckEvent clears an event it finds signalled.
struct Clock {
  EFI_EVENT Whole = nullptr;
  EFI_EVENT Step = nullptr;
  bool WholeOver = false;
};

constexpr UINT64 kTicksPerSecond = 10000000;  // timers count 100 ns
// Between two looks at what the network did.
constexpr UINTN kPollMicroseconds = 10000;

bool StartClock(Clock &Time) {
  if (gBS->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Time.Whole) != EFI_SUCCESS ||
      gBS->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Time.Step) != EFI_SUCCESS) {
    return false;
  }
  return gBS->SetTimer(Time.Whole, TimerRelative, kUploadSeconds * kTicksPerSecond) == EFI_SUCCESS;
}

void StopClock(Clock &Time) {
  if (Time.Whole != nullptr) {
    gBS->CloseEvent(Time.Whole);
  }
  if (Time.Step != nullptr) {
    gBS->CloseEvent(Time.Step);
  }
}

// Waits until Done() says so, the step's Seconds or the whole upload's time
// are over; Poll() keeps the network moving in between. True when Done.
template <typename DoneFunction, typename PollFunction>
bool WaitFor(Clock &Time, UINT32 Seconds, DoneFunction Done, PollFunction Poll) {
  if (Time.WholeOver || gBS->SetTimer(Time.Step, TimerRelative, Seconds * kTicksPerSecond) != EFI_SUCCESS) {
    return Done();
  }
  for (;;) {
    if (Done()) {
      return true;
    }
    if (gBS->CheckEvent(Time.Whole) == EFI_SUCCESS) {
      Time.WholeOver = true;
    }
    if (Time.WholeOver || gBS->CheckEvent(Time.Step) == EFI_SUCCESS) {
      return Done();
    }
    Poll();
    gBS->Stall(kPollMicroseconds);
  }
}

// ------------------------------------------------------------ the devices

// The handles carrying a protocol, in pool memory the caller frees.
struct Handles {
  EFI_HANDLE *List = nullptr;
  UINTN Count = 0;

  Handles() = default;
  Handles(const Handles &) = delete;
  Handles &operator=(const Handles &) = delete;
  ~Handles() {
    if (List != nullptr) {
      gBS->FreePool(List);
    }
  }
};

void FindHandles(EFI_LOCATE_SEARCH_TYPE Search, const EFI_GUID *Protocol, Handles &Found) {
  if (Found.List != nullptr) {
    gBS->FreePool(Found.List);
  }
  Found.List = nullptr;
  Found.Count = 0;
  if (gBS->LocateHandleBuffer == nullptr ||
      gBS->LocateHandleBuffer(Search, Protocol, nullptr, &Found.Count, &Found.List) != EFI_SUCCESS ||
      Found.List == nullptr) {
    Found.Count = 0;
  }
}

// The network devices with an HTTP service. A firmware that starts no
// drivers for a device until something boots from it has none yet: then
// every controller is connected, once.
void FindHttpDevices(Handles &Devices) {
  FindHandles(ByProtocol, &EFI_HTTP_SERVICE_BINDING_PROTOCOL_GUID, Devices);
  if (Devices.Count != 0 || gBS->ConnectController == nullptr) {
    return;
  }
  Handles All;
  FindHandles(AllHandles, nullptr, All);
  for (UINTN I = 0; I < All.Count; ++I) {
    gBS->ConnectController(All.List[I], nullptr, nullptr, true);
  }
  FindHandles(ByProtocol, &EFI_HTTP_SERVICE_BINDING_PROTOCOL_GUID, Devices);
}

// Devices beyond these are not tried.
constexpr UINTN kMaxDevices = 8;

struct Device {
  EFI_HANDLE Handle;
  EFI_IP4_CONFIG2_PROTOCOL *Config;
};

struct Address {
  bool Had;
  UINT8 Mac[6];
};

// The device's interface information: its MAC address, and whether DHCP
// gave it an address. The information runs on past the structure with the
// route table, so the buffer holds room for some routes.
__attribute__((noinline)) Address ReadAddress(EFI_IP4_CONFIG2_PROTOCOL *Config) {
  Address Result = {};
  alignas(8) UINT8 Buffer[sizeof(EFI_IP4_CONFIG2_INTERFACE_INFO) + 16 * 12];
  UINTN Size = sizeof Buffer;
  if (Config->GetData(Config, Ip4Config2DataTypeInterfaceInfo, &Size, Buffer) != EFI_SUCCESS ||
      Size < sizeof(EFI_IP4_CONFIG2_INTERFACE_INFO)) {
    return Result;
  }
  const auto &Info = *reinterpret_cast<const EFI_IP4_CONFIG2_INTERFACE_INFO *>(Buffer);
  const UINT8 *Station = Info.StationAddress.Addr;
  Result.Had = (Station[0] | Station[1] | Station[2] | Station[3]) != 0;
  for (UINTN I = 0; I < sizeof Result.Mac && I < Info.HwAddressSize; ++I) {
    Result.Mac[I] = Info.HwAddress.Addr[I];
  }
  return Result;
}

// The outcome of a step: the device that sends, or why nothing is sent.
struct Failure {
  const CHAR8 *Reason;
  EFI_STATUS Status;
};

// Starts DHCP on every device (those whose policy is DHCP already are
// asked again, which a firmware takes as a no-op) and waits for the first
// to have an address.
Failure FindAddress(Clock &Time, const Handles &Devices, Device &Sender, Address &Had) {
  Device Found[kMaxDevices];
  UINTN Count = 0;
  for (UINTN I = 0; I < Devices.Count && Count < kMaxDevices; ++I) {
    VOID *Interface = nullptr;
    if (gBS->HandleProtocol(Devices.List[I], &EFI_IP4_CONFIG2_PROTOCOL_GUID, &Interface) == EFI_SUCCESS &&
        Interface != nullptr) {
      auto *Config = static_cast<EFI_IP4_CONFIG2_PROTOCOL *>(Interface);
      if (!ReadAddress(Config).Had) {
        EFI_IP4_CONFIG2_POLICY Policy = Ip4Config2PolicyDhcp;
        Config->SetData(Config, Ip4Config2DataTypePolicy, sizeof Policy, &Policy);
      }
      Found[Count++] = {Devices.List[I], Config};
    }
  }
  if (Count == 0) {
    return {"the network devices have no IPv4 configuration", EFI_UNSUPPORTED};
  }
  const bool Done = WaitFor(
      Time,
      kDhcpSeconds,
      [&] {
        for (UINTN I = 0; I < Count; ++I) {
          Had = ReadAddress(Found[I].Config);
          if (Had.Had) {
            Sender = Found[I];
            return true;
          }
        }
        return false;
      },
      [] {});
  if (!Done) {
    static_assert(kDhcpSeconds == 12, "the line names the limit");
    return {"no address from DHCP within 12 s", EFI_TIMEOUT};
  }
  return {};
}

// ------------------------------------------------------------ the request

// The file name of a URL that ends in "/".
constexpr UINTN kUploadNameChars = kProcessorPartChars + 12 + 1 + 15 + 4;
using UploadName = ShortText<kUploadNameChars>;

UploadName FileName(const Address &Had) {
  UploadName Name = {};
  Name.Add(ProcessorNamePart().Chars);
  for (UINT8 Byte : Had.Mac) {
    Name.AddHex(Byte, 2);
  }
  Name.Add('-');
  EFI_TIME Now = {};
  EFI_RUNTIME_SERVICES *Runtime = gST->RuntimeServices;
  if (Runtime == nullptr || Runtime->GetTime == nullptr || Runtime->GetTime(&Now, nullptr) != EFI_SUCCESS ||
      Now.Year > 9999) {
    Now = {};
  }
  Name.AddDecimal(Now.Year, 4);
  Name.AddDecimal(Now.Month, 2);
  Name.AddDecimal(Now.Day, 2);
  Name.Add('T');
  Name.AddDecimal(Now.Hour, 2);
  Name.AddDecimal(Now.Minute, 2);
  Name.AddDecimal(Now.Second, 2);
  Name.Add(".txt");
  return Name;
}

// The URL the report goes to: -u's, and the file name when it ends in "/".
constinit CHAR16 gFileUrl[kMaxUrlChars + kUploadNameChars + 1] = {};

void BuildFileUrl(const Address &Had) {
  UINTN Length = 0;
  for (; gUploadUrl[Length] != 0; ++Length) {
    gFileUrl[Length] = gUploadUrl[Length];
  }
  if (Length != 0 && gUploadUrl[Length - 1] == u'/') {
    const UploadName Name = FileName(Had);
    for (UINTN I = 0; I < Name.Length; ++I) {
      gFileUrl[Length++] = static_cast<CHAR16>(Name.Chars[I]);
    }
  }
  gFileUrl[Length] = 0;
}

bool IsHttps(const CHAR16 *Url) { return (Url[4] | 0x20) == u's'; }

// The Host header: the URL's host and port, without a user.
constexpr UINTN kMaxHostChars = 255;
struct HostText {
  CHAR8 Chars[kMaxHostChars + 1];
};

HostText HostOf(const CHAR16 *Url) {
  HostText Host = {};
  const CHAR16 *P = Url + (IsHttps(Url) ? 8 : 7);
  UINTN Length = 0;
  for (; *P != 0 && *P != u'/' && *P != u'?' && *P != u'#'; ++P) {
    if (*P == u'@') {
      Length = 0;
    } else if (Length < kMaxHostChars) {
      Host.Chars[Length++] = static_cast<CHAR8>(*P);
    }
  }
  Host.Chars[Length] = 0;
  return Host;
}

// The report's copy as the body: UTF-8, LF line ends, no byte-order mark.
struct Body {
  UINT8 *Bytes = nullptr;
  UINTN Length = 0;
};

bool BuildBody(const KeptReport &Kept, Body &Out) {
  // No character of the copy takes more than three bytes (a surrogate pair,
  // four, stands for two).
  VOID *Pool = AllocatePoolMemory(Kept.Length * 3 + 1);
  if (Pool == nullptr) {
    return false;
  }
  auto *Bytes = static_cast<UINT8 *>(Pool);
  UINTN Length = 0;
  for (UINTN I = 0; I < Kept.Length; ++I) {
    UINT32 C = Kept.Text[I];
    if ((I == 0 && C == 0xFEFF) || (C == u'\r' && I + 1 < Kept.Length && Kept.Text[I + 1] == u'\n')) {
      continue;
    }
    if (C >= 0xD800 && C < 0xDC00 && I + 1 < Kept.Length && Kept.Text[I + 1] >= 0xDC00 && Kept.Text[I + 1] < 0xE000) {
      C = 0x10000 + ((C - 0xD800) << 10) + (Kept.Text[++I] - 0xDC00);
    }
    if (C < 0x80) {
      Bytes[Length++] = static_cast<UINT8>(C);
    } else if (C < 0x800) {
      Bytes[Length++] = static_cast<UINT8>(0xC0 | (C >> 6));
      Bytes[Length++] = static_cast<UINT8>(0x80 | (C & 0x3F));
    } else if (C < 0x10000) {
      Bytes[Length++] = static_cast<UINT8>(0xE0 | (C >> 12));
      Bytes[Length++] = static_cast<UINT8>(0x80 | ((C >> 6) & 0x3F));
      Bytes[Length++] = static_cast<UINT8>(0x80 | (C & 0x3F));
    } else {
      Bytes[Length++] = static_cast<UINT8>(0xF0 | (C >> 18));
      Bytes[Length++] = static_cast<UINT8>(0x80 | ((C >> 12) & 0x3F));
      Bytes[Length++] = static_cast<UINT8>(0x80 | ((C >> 6) & 0x3F));
      Bytes[Length++] = static_cast<UINT8>(0x80 | (C & 0x3F));
    }
  }
  Out = {Bytes, Length};
  return true;
}

struct Exchange {
  EFI_HTTP_PROTOCOL *Http;
  EFI_HTTP_TOKEN Token;
  volatile bool Done;  // set in the event's notify function
};

// A token's completion, which the firmware signals through its event.
VOID EFIAPI MarkDone(EFI_EVENT /*Event*/, VOID *Context) { static_cast<Exchange *>(Context)->Done = true; }

// Starts Call (Request or Response: both have the one signature) on the
// token and waits for it within Seconds. A call still pending then is
// cancelled: EFI_TIMEOUT.
EFI_STATUS Exchanged(Clock &Time, Exchange &With, EFI_HTTP_REQUEST Call, UINT32 Seconds) {
  With.Done = false;
  With.Token.Status = EFI_NOT_READY;
  const EFI_STATUS Started = Call(With.Http, &With.Token);
  if (Started != EFI_SUCCESS) {
    return Started;
  }
  EFI_HTTP_PROTOCOL *Http = With.Http;
  const auto Done = [&] { return With.Done; };
  const auto Poll = [&] { Http->Poll(Http); };
  if (!WaitFor(Time, Seconds, Done, Poll)) {
    Http->Cancel(Http, &With.Token);
    return EFI_TIMEOUT;
  }
  return With.Token.Status;
}

struct DecimalText {
  CHAR8 Chars[24];
};

DecimalText Decimal(UINTN Value) {
  DecimalText Text = {};
  WriteDecimal(Value, Text.Chars);
  return Text;
}

// The PUT and its answer on one HTTP child of the sending device. The
// server's status comes back in Answer.
Failure Put(Clock &Time, EFI_HTTP_PROTOCOL *Http, const Body &Report, EFI_HTTP_STATUS_CODE &Answer) {
  EFI_HTTPv4_ACCESS_POINT Local = {};
  Local.UseDefaultAddress = true;
  EFI_HTTP_CONFIG_DATA Config = {};
  Config.HttpVersion = HttpVersion11;
  Config.TimeOutMillisec = kRequestSeconds * 1000;
  Config.IPv4Node = &Local;
  EFI_STATUS Status = Http->Configure(Http, &Config);
  if (Status != EFI_SUCCESS) {
    return {"the firmware's HTTP protocol would not start", Status};
  }

  HostText Host = HostOf(gFileUrl);
  DecimalText Length = Decimal(Report.Length);
  CHAR8 HostName[] = "Host";
  CHAR8 TypeName[] = "Content-Type";
  CHAR8 TypeValue[] = "text/plain; charset=utf-8";
  CHAR8 LengthName[] = "Content-Length";
  EFI_HTTP_HEADER Headers[] = {
      {HostName, Host.Chars},
      {TypeName, TypeValue},
      {LengthName, Length.Chars},
  };
  EFI_HTTP_REQUEST_DATA Request = {HttpMethodPut, gFileUrl};
  EFI_HTTP_MESSAGE Message = {&Request, sizeof Headers / sizeof Headers[0], Headers, Report.Length, Report.Bytes};
  Exchange With = {Http, {nullptr, EFI_SUCCESS, &Message}, false};
  if (gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, MarkDone, &With, &With.Token.Event) != EFI_SUCCESS) {
    Http->Configure(Http, nullptr);
    return {"out of memory", EFI_OUT_OF_RESOURCES};
  }
  Failure Outcome = {};
  Status = Exchanged(Time, With, Http->Request, kRequestSeconds);
  // Measured on OVMF without a TLS driver: EFI_NOT_FOUND (no TLS service).
  if ((Status == EFI_UNSUPPORTED || Status == EFI_NOT_FOUND) && IsHttps(gFileUrl)) {
    Outcome = {"https needs TLS, which this firmware does not have", Status};
  } else if (Status == EFI_TIMEOUT) {
    static_assert(kRequestSeconds == 8, "the line names the limit");
    Outcome = {"the server took the connection but not the report within 8 s", Status};
  } else if (Status != EFI_SUCCESS) {
    Outcome = {"the connection to the server failed", Status};
  } else {
    EFI_HTTP_RESPONSE_DATA Response = {HTTP_STATUS_UNSUPPORTED_STATUS};
    Message = {&Response, 0, nullptr, 0, nullptr};
    Status = Exchanged(Time, With, Http->Response, kResponseSeconds);
    if (Message.Headers != nullptr) {
      gBS->FreePool(Message.Headers);
    }
    if (Status == EFI_TIMEOUT) {
      static_assert(kResponseSeconds == 8, "the line names the limit");
      Outcome = {"the server did not answer within 8 s", Status};
    } else if (Status == EFI_SUCCESS ||
               (Status == EFI_HTTP_ERROR && Response.StatusCode != HTTP_STATUS_UNSUPPORTED_STATUS)) {
      // A 4xx or 5xx answer comes as EFI_HTTP_ERROR, its status code read
      // all the same.
      Answer = Response.StatusCode;
    } else {
      // Measured on OVMF: a connection closed before any answer gives
      // EFI_ACCESS_DENIED or EFI_CONNECTION_RESET here.
      Outcome = {"the connection ended without an answer from the server", Status};
    }
  }
  // Back to unconfigured: what is still pending goes with it.
  Http->Configure(Http, nullptr);
  gBS->CloseEvent(With.Token.Event);
  return Outcome;
}

// One HTTP child of the device for the PUT, and away again.
Failure PutThrough(Clock &Time, const Device &Sender, const Body &Report, EFI_HTTP_STATUS_CODE &Answer) {
  VOID *Interface = nullptr;
  if (gBS->HandleProtocol(Sender.Handle, &EFI_HTTP_SERVICE_BINDING_PROTOCOL_GUID, &Interface) != EFI_SUCCESS ||
      Interface == nullptr) {
    return {"the firmware has no HTTP protocol", EFI_UNSUPPORTED};
  }
  auto *Binding = static_cast<EFI_SERVICE_BINDING_PROTOCOL *>(Interface);
  EFI_HANDLE Child = nullptr;
  EFI_STATUS Status = Binding->CreateChild(Binding, &Child);
  if (Status != EFI_SUCCESS || Child == nullptr) {
    return {"the firmware's HTTP protocol would not start", Status == EFI_SUCCESS ? EFI_DEVICE_ERROR : Status};
  }
  Interface = nullptr;
  Failure Outcome = {};
  Status = gBS->HandleProtocol(Child, &EFI_HTTP_PROTOCOL_GUID, &Interface);
  if (Status != EFI_SUCCESS || Interface == nullptr) {
    Outcome = {"the firmware's HTTP protocol would not start", Status == EFI_SUCCESS ? EFI_DEVICE_ERROR : Status};
  } else {
    Outcome = Put(Time, static_cast<EFI_HTTP_PROTOCOL *>(Interface), Report, Answer);
  }
  Binding->DestroyChild(Binding, Child);
  return Outcome;
}

// Everything but the printing: the devices, the address, the PUT.
Failure Upload(Clock &Time, const Body &Report, EFI_HTTP_STATUS_CODE &Answer) {
  Handles Devices;
  FindHttpDevices(Devices);
  if (Devices.Count == 0) {
    Handles Network;
    FindHandles(ByProtocol, &EFI_SIMPLE_NETWORK_PROTOCOL_GUID, Network);
    if (Network.Count != 0) {
      return {"the firmware has no HTTP protocol", EFI_UNSUPPORTED};
    }
    return {"no network device", EFI_NOT_FOUND};
  }
  Device Sender = {};
  Address Had = {};
  const Failure NoAddress = FindAddress(Time, Devices, Sender, Had);
  if (NoAddress.Reason != nullptr) {
    return NoAddress;
  }
  BuildFileUrl(Had);
  return PutThrough(Time, Sender, Report, Answer);
}

}  // namespace

bool SendReport(const KeptReport &Kept, bool KeyPrompt) {
  Body Report;
  if (Kept.Lost || !BuildBody(Kept, Report)) {
    PrintNotSent("out of memory", EFI_OUT_OF_RESOURCES, KeyPrompt);
    return false;
  }
  Clock Time;
  EFI_HTTP_STATUS_CODE Answer = HTTP_STATUS_UNSUPPORTED_STATUS;
  Failure Outcome = {"out of memory", EFI_OUT_OF_RESOURCES};
  if (StartClock(Time)) {
    Outcome = Upload(Time, Report, Answer);
  }
  StopClock(Time);
  gBS->FreePool(Report.Bytes);
  if (Outcome.Reason != nullptr) {
    PrintNotSent(Outcome.Reason, Outcome.Status, KeyPrompt);
    return false;
  }
  const HttpStatus &Said = StatusOf(Answer);
  if (Said.Code == 0) {
    Print(u"Report not sent: the server's answer has a status this firmware does not know (HTTP status unknown)");
    PrintLineEnd(KeyPrompt);
    return false;
  }
  if (Said.Code < 200 || Said.Code > 299) {
    Print(u"Report not sent: the server refused it (HTTP %a %a)", Decimal(Said.Code).Chars, Said.Reason);
    PrintLineEnd(KeyPrompt);
    return false;
  }
  Print(u"Report sent: ");
  PrintAscii(gFileUrl);
  Print(u" (%a %a)", Decimal(Said.Code).Chars, Said.Reason);
  PrintLineEnd(KeyPrompt);
  return true;
}
