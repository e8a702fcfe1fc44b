// Print: the one formatter behind every line of the report. The same code is
// built into the images and the host test bed, so the host tests check the
// exact text that the firmware receives.
#include "Print.h"

#include "FirmwareContext.h"
#include "SimpleTextOutput.h"

namespace {

// Writes into the pool buffer, dropping whatever passes the cap.
struct Output {
  CHAR16 *Buffer;
  UINTN Length;

  void Put(CHAR16 C) {
    if (Length < kPrintMaxChars) {
      Buffer[Length++] = C;
    }
  }
  void Fill(CHAR16 C, UINTN Count) {
    for (UINTN I = 0; I < Count; ++I) {
      Put(C);
    }
  }
};

void PutText(Output &Out, const CHAR8 *Text, UINTN Width, bool LeftAlign) {
  if (Text == nullptr) {
    Text = "<null>";
  }
  const UINTN Length = TextLength(Text);
  const UINTN Pad = Width > Length ? Width - Length : 0;
  if (!LeftAlign) {
    Out.Fill(u' ', Pad);
  }
  for (UINTN I = 0; I < Length; ++I) {
    // Each byte becomes one 16-bit character, unchanged.
    Out.Put(static_cast<CHAR16>(static_cast<UINT8>(Text[I])));
  }
  if (LeftAlign) {
    Out.Fill(u' ', Pad);
  }
}

void PutHex(Output &Out, UINT32 Value, UINTN Width, bool ZeroFill, bool LeftAlign) {
  CHAR16 Digits[8];
  UINTN Count = 0;
  do {
    Digits[Count++] = u"0123456789ABCDEF"[Value & 0xF];
    Value >>= 4;
  } while (Value != 0);
  const UINTN Pad = Width > Count ? Width - Count : 0;
  if (!LeftAlign) {
    Out.Fill(ZeroFill ? u'0' : u' ', Pad);
  }
  while (Count > 0) {
    Out.Put(Digits[--Count]);
  }
  if (LeftAlign) {
    Out.Fill(u' ', Pad);
  }
}

// Widths beyond this are treated as this: no line of the report needs more,
// and the cap on the output makes a larger one pointless.
constexpr UINTN kMaxWidth = kPrintMaxChars;

}  // namespace

bool PrintReachesConsole() { return gST != nullptr && gBS != nullptr; }

UINTN Print(const CHAR16 *Format, ...) {
  VOID *Pool = nullptr;
  if (!PrintReachesConsole() || gBS->AllocatePool(EfiBootServicesData, kPrintPoolBytes, &Pool) != EFI_SUCCESS ||
      Pool == nullptr) {
    return 0;
  }
  Output Out{static_cast<CHAR16 *>(Pool), 0};

  __builtin_va_list Args;
  __builtin_va_start(Args, Format);
  bool Literal = false;  // set after a directive that cannot be typed
  for (const CHAR16 *P = Format; *P != 0; ++P) {
    if (*P == u'\n') {
      Out.Put(u'\r');
      Out.Put(u'\n');
      continue;
    }
    if (*P != u'%' || Literal) {
      Out.Put(*P);
      continue;
    }
    const CHAR16 *Start = P++;
    bool LeftAlign = false;
    bool ZeroFill = false;
    for (;; ++P) {
      if (*P == u'-') {
        LeftAlign = true;
      } else if (*P == u'0') {
        ZeroFill = true;
      } else {
        break;
      }
    }
    UINTN Width = 0;
    while (*P >= u'0' && *P <= u'9') {
      Width = Width * 10 + static_cast<UINTN>(*P - u'0');
      if (Width > kMaxWidth) {
        Width = kMaxWidth;
      }
      ++P;
    }
    if (*P == u'a') {
      PutText(Out, __builtin_va_arg(Args, const CHAR8 *), Width, LeftAlign);
    } else if (*P == u'x') {
      PutHex(Out, __builtin_va_arg(Args, UINT32), Width, ZeroFill && !LeftAlign, LeftAlign);
    } else if (*P == u'%' && P == Start + 1) {
      Out.Put(u'%');
    } else {
      // Unknown directive: show it as written and stop reading arguments.
      // The character that ended it is left to the loop, so that a "\n"
      // there still becomes CR LF.
      for (const CHAR16 *Q = Start; Q < P; ++Q) {
        Out.Put(*Q);
      }
      Literal = true;
      --P;
    }
  }
  __builtin_va_end(Args);

  Out.Buffer[Out.Length] = 0;
  gST->ConOut->OutputString(gST->ConOut, Out.Buffer);
  gBS->FreePool(Pool);
  return Out.Length;
}
