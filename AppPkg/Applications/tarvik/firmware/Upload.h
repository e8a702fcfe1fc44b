// -u: the report sent to a web server with HTTP PUT, before any OS boots.
//
// The body is the report's copy (ReportCopy.h) in UTF-8 with LF line ends
// and no byte-order mark, so the file the server keeps reads as a stick's
// file does. To a URL that ends in "/" it goes as a new file there, named
// VENDOR-SIGNATURE-MAC-YYYYMMDDTHHMMSS.txt (the processor as the stick names
// it, the sending device's MAC address, the firmware's clock); to any other
// URL as that URL itself.
//
// It uses what the firmware offers: the network devices' HTTP service
// bindings (the controllers connected once when none is found), DHCP through
// each device's IP4 Config2 policy (the first device with an address sends),
// then one HTTP protocol instance: Configure with the default address,
// Request, Response, torn down again. Each step has its time limit and the
// whole upload kUploadSeconds, so a network or a server that never answers
// costs at most that; nothing is retried.
//
// It prints one line: "Report sent: URL (201 Created)" with the file's URL
// and the server's status, or "Report not sent: <reason> (<status>)" with
// an EFI_STATUS name or the server's HTTP status.
#pragma once
#include "Uefi.h"

// DHCP has the most time: a DHCP server may take a few seconds to offer, and
// the firmware's DHCP waits between its retries. Connecting and sending a
// report of 20 KB takes well under a second on a LAN; a server that takes
// more than its limit to answer is taken as never answering.
constexpr UINT32 kDhcpSeconds = 12;
constexpr UINT32 kRequestSeconds = 8;
constexpr UINT32 kResponseSeconds = 8;
constexpr UINT32 kUploadSeconds = 30;
static_assert(kDhcpSeconds + kRequestSeconds + kResponseSeconds < kUploadSeconds, "each step fits the whole");

// Sends the kept report to gUploadUrl (CommandLine.h) and prints the line;
// with KeyPrompt the line ends with the key prompt (KeyWait.h). True when
// the server took the report.
struct KeptReport;
bool SendReport(const KeptReport &Kept, bool KeyPrompt);
