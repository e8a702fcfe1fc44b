// The four outputs of one CPUID query and the names of its registers.
#pragma once
#include "Uefi.h"

// A report zero-initialises it and fetches only the registers it shows, so
// a register it leaves alone reads 0.
struct CpuidRegisters {
  UINT32 Eax;
  UINT32 Ebx;
  UINT32 Ecx;
  UINT32 Edx;
};

enum class CpuidRegister : UINT8 { Eax, Ebx, Ecx, Edx };
inline constexpr UINTN kCpuidRegisterCount = 4;

constexpr CpuidRegister Eax = CpuidRegister::Eax;
constexpr CpuidRegister Ebx = CpuidRegister::Ebx;
constexpr CpuidRegister Ecx = CpuidRegister::Ecx;
constexpr CpuidRegister Edx = CpuidRegister::Edx;

// The named register of anything that holds the four (a register set, a
// recorded answer).
template <typename Registers>
constexpr auto &RegisterOf(Registers &Set, CpuidRegister Register) {
  switch (Register) {
    case CpuidRegister::Eax:
      return Set.Eax;
    case CpuidRegister::Ebx:
      return Set.Ebx;
    case CpuidRegister::Ecx:
      return Set.Ecx;
    case CpuidRegister::Edx:
      break;
  }
  return Set.Edx;
}

constexpr UINT32 RegisterValue(const CpuidRegisters &Registers, CpuidRegister Register) {
  return RegisterOf(Registers, Register);
}
