// Service Binding protocol: a network driver's service on a device's handle,
// which makes and removes child handles carrying the driver's protocol (the
// HTTP service binding gives handles with the HTTP protocol). Every service
// binding has this layout under a GUID of its own.
#pragma once
#include "Uefi.h"

struct EFI_SERVICE_BINDING_PROTOCOL;

// *ChildHandle null: a new handle is made.
typedef EFI_STATUS(EFIAPI *EFI_SERVICE_BINDING_CREATE_CHILD)(EFI_SERVICE_BINDING_PROTOCOL *This,
                                                             EFI_HANDLE *ChildHandle);
typedef EFI_STATUS(EFIAPI *EFI_SERVICE_BINDING_DESTROY_CHILD)(EFI_SERVICE_BINDING_PROTOCOL *This,
                                                              EFI_HANDLE ChildHandle);

struct EFI_SERVICE_BINDING_PROTOCOL {
  EFI_SERVICE_BINDING_CREATE_CHILD CreateChild;
  EFI_SERVICE_BINDING_DESTROY_CHILD DestroyChild;
};

static_assert(__builtin_offsetof(EFI_SERVICE_BINDING_PROTOCOL, DestroyChild) == sizeof(VOID *), "DestroyChild");
static_assert(sizeof(EFI_SERVICE_BINDING_PROTOCOL) == 2 * sizeof(VOID *), "two services");
