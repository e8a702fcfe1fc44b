/*
 * Plays the firmware's side of the network through static callbacks that find their instance in
 * Current_ and their device or child by the protocol's address. A NIC must be added and installed
 * before a child can be created on it, and a child must be configured before it accepts a request.
 * Request and Response just store the caller's token; Poll completes it and signals its event. The
 * public counters and copies let a test check the exchange after its buffers are gone.
 */
#include "FakeNetwork.h"

#include <algorithm>
#include <stdexcept>

#include "SimpleNetwork.h"

// The callbacks get just a protocol pointer, so the instance has to be reachable without one. This
// is why a second one is refused.
FakeNetwork *FakeNetwork::Current_ = nullptr;

// Held by unique_ptr, so that the addresses of Config, Binding and Handle, given to the firmware,
// stay the same when the list grows.
struct FakeNetwork::Device {
  Nic Settings;
  size_t Index = 0;
  EFI_IP4_CONFIG2_PROTOCOL Config{};
  EFI_SERVICE_BINDING_PROTOCOL Binding{};
  int Handle = 0;  // its address is the device's handle
  // An absolute time on the firmware's clock, set by SetData; kNever until then.
  UINT64 AddressAt = kNever;
};

struct FakeNetwork::Child {
  EFI_HTTP_PROTOCOL Http{};
  Device *Owner = nullptr;
  int Handle = 0;
  bool Configured = false;
  EFI_HTTP_TOKEN *Pending = nullptr;  // completes at the next Poll
  // A response token the server will never complete. Poll leaves it alone; Cancel, Configure with
  // null or DestroyChild lets go of it.
  EFI_HTTP_TOKEN *Unanswered = nullptr;
  EFI_STATUS PendingStatus = EFI_SUCCESS;
};

FakeNetwork::FakeNetwork(TestFirmware &Firmware) : Firmware_(Firmware) {
  if (Current_ != nullptr) {
    throw std::logic_error("only one FakeNetwork at a time");
  }
  Current_ = this;
  Firmware_.OnConnect([this] {
    for (auto &D : Devices_) {
      if (D->Settings.AfterConnect) {
        // Cleared first, so that connecting again doesn't install the same device twice.
        D->Settings.AfterConnect = false;
        Install(*D);
      }
    }
  });
}

FakeNetwork::~FakeNetwork() {
  // The callback captures this, and the handles are addresses inside the devices and children, so
  // both are taken out of the firmware before those are freed. The firmware must therefore outlive
  // this object.
  Firmware_.OnConnect({});
  for (auto &D : Devices_) {
    Firmware_.RemoveHandle(&D->Handle);
  }
  for (auto &C : Children_) {
    Firmware_.RemoveHandle(&C->Handle);
  }
  Current_ = nullptr;
}

void FakeNetwork::AddNic(const Nic &Settings) {
  auto D = std::make_unique<Device>();
  D->Settings = Settings;
  D->Index = Devices_.size();
  D->Config.SetData = &FakeNetwork::SetData;
  D->Config.GetData = &FakeNetwork::GetData;
  D->Binding.CreateChild = &FakeNetwork::CreateChild;
  D->Binding.DestroyChild = &FakeNetwork::DestroyChild;
  Devices_.push_back(std::move(D));
  if (!Settings.AfterConnect) {
    // D has been moved from by now; the device is reached through the list.
    Install(*Devices_.back());
  }
}

void FakeNetwork::Install(Device &D) {
  // The interface is a mere placeholder address: there are no Simple Network functions behind it.
  Firmware_.InstallHandleProtocol(&D.Handle, EFI_SIMPLE_NETWORK_PROTOCOL_GUID, &D.Handle);
  if (D.Settings.Http) {
    Firmware_.InstallHandleProtocol(&D.Handle, EFI_IP4_CONFIG2_PROTOCOL_GUID, &D.Config);
    Firmware_.InstallHandleProtocol(&D.Handle, EFI_HTTP_SERVICE_BINDING_PROTOCOL_GUID, &D.Binding);
  }
}

FakeNetwork::Device *FakeNetwork::DeviceOf(EFI_IP4_CONFIG2_PROTOCOL *This) {
  for (auto &D : Current_->Devices_) {
    if (&D->Config == This) {
      return D.get();
    }
  }
  throw std::logic_error("no such IP4 Config2 protocol");
}

FakeNetwork::Device *FakeNetwork::DeviceOf(EFI_SERVICE_BINDING_PROTOCOL *This) {
  for (auto &D : Current_->Devices_) {
    if (&D->Binding == This) {
      return D.get();
    }
  }
  throw std::logic_error("no such service binding");
}

// The pointer is compared, not followed, so a protocol whose child was destroyed ends in an
// exception instead of a read of freed memory.
FakeNetwork::Child *FakeNetwork::ChildOf(EFI_HTTP_PROTOCOL *This) {
  for (auto &C : Current_->Children_) {
    if (&C->Http == This) {
      return C.get();
    }
  }
  throw std::logic_error("no such HTTP protocol (its child was destroyed)");
}

EFI_STATUS EFIAPI FakeNetwork::SetData(EFI_IP4_CONFIG2_PROTOCOL *This, EFI_IP4_CONFIG2_DATA_TYPE Type, UINTN Size,
                                       VOID *Data) {
  Device *D = DeviceOf(This);
  if (Type != Ip4Config2DataTypePolicy || Size != sizeof(EFI_IP4_CONFIG2_POLICY) ||
      *static_cast<EFI_IP4_CONFIG2_POLICY *>(Data) != Ip4Config2PolicyDhcp) {
    return EFI_UNSUPPORTED;
  }
  ++Current_->DhcpStarts;
  // Adding kNever would wrap round: at time 5 the sum is 4, and the address would be there at
  // once. Leaving AddressAt alone keeps it away.
  if (D->Settings.DhcpTicks != kNever) {
    D->AddressAt = Current_->Firmware_.Now() + D->Settings.DhcpTicks;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeNetwork::GetData(EFI_IP4_CONFIG2_PROTOCOL *This, EFI_IP4_CONFIG2_DATA_TYPE Type, UINTN *Size,
                                       VOID *Data) {
  Device *D = DeviceOf(This);
  if (Type != Ip4Config2DataTypeInterfaceInfo) {
    return EFI_UNSUPPORTED;
  }
  // A caller may ask with too small a size first; it gets the needed size back and nothing is
  // written to Data.
  if (*Size < sizeof(EFI_IP4_CONFIG2_INTERFACE_INFO)) {
    *Size = sizeof(EFI_IP4_CONFIG2_INTERFACE_INFO);
    return EFI_BUFFER_TOO_SMALL;
  }
  EFI_IP4_CONFIG2_INTERFACE_INFO Info{};
  Info.HwAddressSize = 6;
  std::copy(D->Settings.Mac.begin(), D->Settings.Mac.end(), Info.HwAddress.Addr);
  // Until the time has come the station address stays all zero with a success status, so a caller
  // has to poll for it. The last byte tells the NICs apart: 15 for the first, 16 for the second.
  if (Current_->Firmware_.Now() >= D->AddressAt) {
    Info.StationAddress = {{10, 0, 2, static_cast<UINT8>(15 + D->Index)}};
  }
  *static_cast<EFI_IP4_CONFIG2_INTERFACE_INFO *>(Data) = Info;
  *Size = sizeof Info;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeNetwork::CreateChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *ChildHandle) {
  FakeNetwork &N = *Current_;
  auto C = std::make_unique<Child>();
  C->Owner = DeviceOf(This);
  C->Http.Configure = &FakeNetwork::Configure;
  C->Http.Request = &FakeNetwork::Request;
  C->Http.Cancel = &FakeNetwork::Cancel;
  C->Http.Response = &FakeNetwork::Response;
  C->Http.Poll = &FakeNetwork::Poll;
  N.Firmware_.InstallHandleProtocol(&C->Handle, EFI_HTTP_PROTOCOL_GUID, &C->Http);
  *ChildHandle = &C->Handle;
  // Moving the unique_ptr doesn't move the child, so the handle and protocol addresses handed out
  // above remain valid.
  N.Children_.push_back(std::move(C));
  ++N.ChildrenMade;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeNetwork::DestroyChild(EFI_SERVICE_BINDING_PROTOCOL * /*This*/, EFI_HANDLE ChildHandle) {
  FakeNetwork &N = *Current_;
  for (auto It = N.Children_.begin(); It != N.Children_.end(); ++It) {
    if (&(*It)->Handle == ChildHandle) {
      // Tokens are counted before the child goes: each of the two slots adds 1 if it still holds
      // one.
      N.PendingAtTeardown += ((*It)->Pending != nullptr) + ((*It)->Unanswered != nullptr);
      // Has to come before the erase, which frees the memory the handle points to.
      N.Firmware_.RemoveHandle(ChildHandle);
      N.Children_.erase(It);
      return EFI_SUCCESS;
    }
  }
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI FakeNetwork::Configure(EFI_HTTP_PROTOCOL *This, EFI_HTTP_CONFIG_DATA *Config) {
  Child *C = ChildOf(This);
  // A null configuration resets the child. Its tokens are counted and dropped without a signal,
  // and Request then returns EFI_NOT_STARTED until it is configured again.
  if (Config == nullptr) {
    ++Current_->Unconfigures;
    Current_->PendingAtTeardown += (C->Pending != nullptr) + (C->Unanswered != nullptr);
    C->Pending = C->Unanswered = nullptr;
    C->Configured = false;
    return EFI_SUCCESS;
  }
  if (Config->LocalAddressIsIPv6 || Config->IPv4Node == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Current_->DefaultAddress = Config->IPv4Node->UseDefaultAddress;
  C->Configured = true;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeNetwork::Request(EFI_HTTP_PROTOCOL *This, EFI_HTTP_TOKEN *Token) {
  FakeNetwork &N = *Current_;
  Child *C = ChildOf(This);
  if (!C->Configured) {
    return EFI_NOT_STARTED;
  }
  if (Token == nullptr || Token->Message == nullptr || Token->Event == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // An immediate failure leaves the record of the last request and its count as they were.
  if (N.RequestStatus != EFI_SUCCESS) {
    return N.RequestStatus;
  }
  const EFI_HTTP_MESSAGE &M = *Token->Message;
  const auto *R = static_cast<const EFI_HTTP_REQUEST_DATA *>(M.Data);
  ++N.Requests;
  N.Method = R->Method;
  N.Url.clear();
  // Each character is narrowed to one byte, which keeps ASCII URLs intact.
  for (const CHAR16 *P = R->Url; *P != 0; ++P) {
    N.Url.push_back(static_cast<char>(*P));
  }
  N.Headers.clear();
  for (UINTN I = 0; I < M.HeaderCount; ++I) {
    N.Headers.emplace_back(M.Headers[I].FieldName, M.Headers[I].FieldValue);
  }
  N.Body.assign(static_cast<const char *>(M.Body), M.BodyLength);
  N.SenderNic = C->Owner->Index;
  // Success here means no more than accepted. RequestTokenStatus reaches the caller in the token,
  // at the next Poll.
  C->Pending = Token;
  C->PendingStatus = N.RequestTokenStatus;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeNetwork::Response(EFI_HTTP_PROTOCOL *This, EFI_HTTP_TOKEN *Token) {
  FakeNetwork &N = *Current_;
  Child *C = ChildOf(This);
  if (Token == nullptr || Token->Message == nullptr || Token->Event == nullptr || Token->Message->Data == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (N.Behaviour == Server::NeverAnswers) {
    C->Unanswered = Token;
    return EFI_SUCCESS;
  }
  // The status code is filled in at once, ahead of the completion, and also when
  // ResponseTokenStatus is a failure. A caller should go by it after the token has completed with
  // success.
  static_cast<EFI_HTTP_RESPONSE_DATA *>(Token->Message->Data)->StatusCode = N.Answer;
  C->Pending = Token;
  C->PendingStatus = N.ResponseTokenStatus;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeNetwork::Cancel(EFI_HTTP_PROTOCOL *This, EFI_HTTP_TOKEN *Token) {
  Child *C = ChildOf(This);
  ++Current_->Cancels;
  // Applies to the unanswered token alone. A token waiting for Poll is not found, and with a null
  // token it stays queued.
  if (C->Unanswered == Token || Token == nullptr) {
    C->Unanswered = nullptr;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI FakeNetwork::Poll(EFI_HTTP_PROTOCOL *This) {
  Child *C = ChildOf(This);
  ++Current_->Polls;
  if (C->Pending != nullptr) {
    EFI_HTTP_TOKEN *Token = C->Pending;
    // The slot is emptied before the signal, so that a token queued in reaction to the event isn't
    // wiped. The status is set before it too, as the waiter reads it next.
    C->Pending = nullptr;
    Token->Status = C->PendingStatus;
    Current_->Firmware_.Signal(Token->Event);
  }
  return EFI_SUCCESS;
}
