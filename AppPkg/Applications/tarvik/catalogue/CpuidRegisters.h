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

constexpr UINT32 RegisterValue(const CpuidRegisters &Registers, CpuidRegister Register) {
  switch (Register) {
    case CpuidRegister::Eax:
      return Registers.Eax;
    case CpuidRegister::Ebx:
      return Registers.Ebx;
    case CpuidRegister::Ecx:
      return Registers.Ecx;
    case CpuidRegister::Edx:
      return Registers.Edx;
  }
  return 0;
}

constexpr UINT32 &RegisterSlot(CpuidRegisters &Registers, CpuidRegister Register) {
  switch (Register) {
    case CpuidRegister::Eax:
      return Registers.Eax;
    case CpuidRegister::Ebx:
      return Registers.Ebx;
    case CpuidRegister::Ecx:
      return Registers.Ecx;
    case CpuidRegister::Edx:
      break;
  }
  return Registers.Edx;
}
