// The wait for a key after the report.
#include "KeyWait.h"

#include "FirmwareContext.h"
#include "SimpleTextInput.h"

static_assert(kKeyWaitSeconds == 30, "the prompt names the wait");

void WaitForKeyOrTimeout() {
  EFI_EVENT Timer = nullptr;
  // Without a timer the function returns at once, as a wait for a key alone could last forever.
  if (gBS->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Timer) != EFI_SUCCESS) {
    return;
  }
  constexpr UINT64 kTicksPerSecond = 10000000;  // SetTimer counts 100 ns
  if (gBS->SetTimer(Timer, TimerRelative, kKeyWaitSeconds * kTicksPerSecond) == EFI_SUCCESS) {
    // The timer is at index 0 and the key, when there is a console input, at index 1, so an Index
    // of 1 below means a key and a ConIn that is not null.
    EFI_EVENT Events[2] = {Timer, nullptr};
    UINTN Count = 1;
    if (gST->ConIn != nullptr) {
      Events[Count++] = gST->ConIn->WaitForKey;
    }
    UINTN Index = 0;
    if (gBS->WaitForEvent(Count, Events, &Index) == EFI_SUCCESS && Index == 1) {
      EFI_INPUT_KEY Key = {};
      gST->ConIn->ReadKeyStroke(gST->ConIn, &Key);
    }
  }
  gBS->CloseEvent(Timer);
}
