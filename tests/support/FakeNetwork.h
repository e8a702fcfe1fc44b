// The firmware's network stack as the upload sees it, in memory: network
// devices whose handles carry the HTTP service binding and IP4 Config2 (or
// only the Simple Network protocol of a firmware without HTTP), DHCP that
// gives an address after a while or never, and an HTTP server behind the
// HTTP protocol that answers with a status, never answers, or closes the
// connection. It keeps what was sent, and counts what was made and torn
// down, so a test sees that nothing is left behind.
#pragma once
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "Http.h"
#include "Ip4Config2.h"
#include "ServiceBinding.h"
#include "TestFirmware.h"

class FakeNetwork {
 public:
  explicit FakeNetwork(TestFirmware &Firmware);
  ~FakeNetwork();
  FakeNetwork(const FakeNetwork &) = delete;
  FakeNetwork &operator=(const FakeNetwork &) = delete;

  static constexpr UINT64 kNever = ~0ull;
  struct Nic {
    std::array<UINT8, 6> Mac = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
    UINT64 DhcpTicks = 2 * 10000000ull;  // from the DHCP policy to the address; kNever: none
    bool Http = true;                    // the HTTP service binding (else Simple Network only)
    bool AfterConnect = false;           // its drivers start only when the controllers are connected
  };
  void AddNic(const Nic &Device);

  // The server. Request and Response return these at once; a completed
  // token carries TokenStatus, the response Answer.
  enum class Server { Answers, NeverAnswers };
  Server Behaviour = Server::Answers;
  EFI_STATUS RequestStatus = EFI_SUCCESS;
  EFI_STATUS RequestTokenStatus = EFI_SUCCESS;
  EFI_STATUS ResponseTokenStatus = EFI_SUCCESS;
  EFI_HTTP_STATUS_CODE Answer = HTTP_STATUS_201_CREATED;

  // What was sent (the last request).
  size_t Requests = 0;
  EFI_HTTP_METHOD Method = HttpMethodMax;
  std::string Url;
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Body;
  size_t SenderNic = ~size_t{0};  // which NIC's HTTP child sent it
  bool DefaultAddress = false;    // Configure asked for the default address
  // What was made and torn down.
  size_t DhcpStarts = 0;
  size_t ChildrenMade = 0;
  size_t ChildrenLeft() const { return Children_.size(); }
  size_t Unconfigures = 0;
  size_t Cancels = 0;
  size_t Polls = 0;
  // Tokens still pending when the child was destroyed or unconfigured.
  size_t PendingAtTeardown = 0;

 private:
  struct Device;
  struct Child;
  static FakeNetwork *Current_;
  static Device *DeviceOf(EFI_IP4_CONFIG2_PROTOCOL *This);
  static Device *DeviceOf(EFI_SERVICE_BINDING_PROTOCOL *This);
  static Child *ChildOf(EFI_HTTP_PROTOCOL *This);
  static EFI_STATUS EFIAPI SetData(EFI_IP4_CONFIG2_PROTOCOL *This, EFI_IP4_CONFIG2_DATA_TYPE Type, UINTN Size,
                                   VOID *Data);
  static EFI_STATUS EFIAPI GetData(EFI_IP4_CONFIG2_PROTOCOL *This, EFI_IP4_CONFIG2_DATA_TYPE Type, UINTN *Size,
                                   VOID *Data);
  static EFI_STATUS EFIAPI CreateChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *ChildHandle);
  static EFI_STATUS EFIAPI DestroyChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE ChildHandle);
  static EFI_STATUS EFIAPI Configure(EFI_HTTP_PROTOCOL *This, EFI_HTTP_CONFIG_DATA *Config);
  static EFI_STATUS EFIAPI Request(EFI_HTTP_PROTOCOL *This, EFI_HTTP_TOKEN *Token);
  static EFI_STATUS EFIAPI Cancel(EFI_HTTP_PROTOCOL *This, EFI_HTTP_TOKEN *Token);
  static EFI_STATUS EFIAPI Response(EFI_HTTP_PROTOCOL *This, EFI_HTTP_TOKEN *Token);
  static EFI_STATUS EFIAPI Poll(EFI_HTTP_PROTOCOL *This);
  void Install(Device &D);

  TestFirmware &Firmware_;
  std::vector<std::unique_ptr<Device>> Devices_;
  std::vector<std::unique_ptr<Child>> Children_;
};
