// HTTP protocol and its service binding: an HTTP client over the firmware's
// TCP (and TLS, where the firmware has it). The service binding sits on a
// network device's handle; each child it makes carries one HTTP protocol
// instance, configured once, that sends requests and reads responses. The
// calls that send or receive return at once and complete a token, whose
// event is signalled when it is done.
#pragma once
#include "Ip4Config2.h"
#include "Uefi.h"

constexpr EFI_GUID EFI_HTTP_SERVICE_BINDING_PROTOCOL_GUID = {
    0xBDC8E6AF, 0xD9BC, 0x4379, {0xA7, 0x2A, 0xE0, 0xC4, 0xE7, 0x5D, 0xAE, 0x1C}};
constexpr EFI_GUID EFI_HTTP_PROTOCOL_GUID = {
    0x7A59B29B, 0x910B, 0x4171, {0x82, 0x42, 0xA8, 0x5A, 0x0D, 0xF2, 0x5B, 0x5B}};

typedef enum { HttpVersion10, HttpVersion11, HttpVersionUnsupported } EFI_HTTP_VERSION;

typedef enum {
  HttpMethodGet,
  HttpMethodPost,
  HttpMethodPatch,
  HttpMethodOptions,
  HttpMethodConnect,
  HttpMethodHead,
  HttpMethodPut,
  HttpMethodDelete,
  HttpMethodTrace,
  HttpMethodMax
} EFI_HTTP_METHOD;

// The status codes the protocol knows, in its own numbering: a response's
// code is one of these, or HTTP_STATUS_UNSUPPORTED_STATUS. The list is in
// the order of the definition; 308 and 429 came later and stand last.
typedef enum {
  HTTP_STATUS_UNSUPPORTED_STATUS,
  HTTP_STATUS_100_CONTINUE,
  HTTP_STATUS_101_SWITCHING_PROTOCOLS,
  HTTP_STATUS_200_OK,
  HTTP_STATUS_201_CREATED,
  HTTP_STATUS_202_ACCEPTED,
  HTTP_STATUS_203_NON_AUTHORITATIVE_INFORMATION,
  HTTP_STATUS_204_NO_CONTENT,
  HTTP_STATUS_205_RESET_CONTENT,
  HTTP_STATUS_206_PARTIAL_CONTENT,
  HTTP_STATUS_300_MULTIPLE_CHOICES,
  HTTP_STATUS_301_MOVED_PERMANENTLY,
  HTTP_STATUS_302_FOUND,
  HTTP_STATUS_303_SEE_OTHER,
  HTTP_STATUS_304_NOT_MODIFIED,
  HTTP_STATUS_305_USE_PROXY,
  HTTP_STATUS_307_TEMPORARY_REDIRECT,
  HTTP_STATUS_400_BAD_REQUEST,
  HTTP_STATUS_401_UNAUTHORIZED,
  HTTP_STATUS_402_PAYMENT_REQUIRED,
  HTTP_STATUS_403_FORBIDDEN,
  HTTP_STATUS_404_NOT_FOUND,
  HTTP_STATUS_405_METHOD_NOT_ALLOWED,
  HTTP_STATUS_406_NOT_ACCEPTABLE,
  HTTP_STATUS_407_PROXY_AUTHENTICATION_REQUIRED,
  HTTP_STATUS_408_REQUEST_TIME_OUT,
  HTTP_STATUS_409_CONFLICT,
  HTTP_STATUS_410_GONE,
  HTTP_STATUS_411_LENGTH_REQUIRED,
  HTTP_STATUS_412_PRECONDITION_FAILED,
  HTTP_STATUS_413_REQUEST_ENTITY_TOO_LARGE,
  HTTP_STATUS_414_REQUEST_URI_TOO_LARGE,
  HTTP_STATUS_415_UNSUPPORTED_MEDIA_TYPE,
  HTTP_STATUS_416_REQUESTED_RANGE_NOT_SATISFIED,
  HTTP_STATUS_417_EXPECTATION_FAILED,
  HTTP_STATUS_500_INTERNAL_SERVER_ERROR,
  HTTP_STATUS_501_NOT_IMPLEMENTED,
  HTTP_STATUS_502_BAD_GATEWAY,
  HTTP_STATUS_503_SERVICE_UNAVAILABLE,
  HTTP_STATUS_504_GATEWAY_TIME_OUT,
  HTTP_STATUS_505_HTTP_VERSION_NOT_SUPPORTED,
  HTTP_STATUS_308_PERMANENT_REDIRECT,
  HTTP_STATUS_429_TOO_MANY_REQUESTS,
} EFI_HTTP_STATUS_CODE;

// UseDefaultAddress: the address the device's IP4 Config2 policy gave.
struct EFI_HTTPv4_ACCESS_POINT {
  BOOLEAN UseDefaultAddress;
  EFI_IPv4_ADDRESS LocalAddress;
  EFI_IPv4_ADDRESS LocalSubnet;
  UINT16 LocalPort;
};

struct EFI_HTTP_CONFIG_DATA {
  EFI_HTTP_VERSION HttpVersion;
  UINT32 TimeOutMillisec;
  BOOLEAN LocalAddressIsIPv6;
  EFI_HTTPv4_ACCESS_POINT *IPv4Node;  // a union with the IPv6 access point
};

struct EFI_HTTP_REQUEST_DATA {
  EFI_HTTP_METHOD Method;
  CHAR16 *Url;  // the whole URL, scheme and host included
};

struct EFI_HTTP_RESPONSE_DATA {
  EFI_HTTP_STATUS_CODE StatusCode;
};

struct EFI_HTTP_HEADER {
  CHAR8 *FieldName;
  CHAR8 *FieldValue;
};

struct EFI_HTTP_MESSAGE {
  // A request's data, or the response's (a union of the two pointers).
  VOID *Data;
  UINTN HeaderCount;
  EFI_HTTP_HEADER *Headers;
  UINTN BodyLength;
  VOID *Body;
};

struct EFI_HTTP_TOKEN {
  EFI_EVENT Event;
  EFI_STATUS Status;
  EFI_HTTP_MESSAGE *Message;
};

struct EFI_HTTP_PROTOCOL;

// ConfigData null: the instance goes back to unconfigured, its pending
// tokens cancelled.
typedef EFI_STATUS(EFIAPI *EFI_HTTP_CONFIGURE)(EFI_HTTP_PROTOCOL *This, EFI_HTTP_CONFIG_DATA *HttpConfigData);
typedef EFI_STATUS(EFIAPI *EFI_HTTP_REQUEST)(EFI_HTTP_PROTOCOL *This, EFI_HTTP_TOKEN *Token);
// Token null: every pending token.
typedef EFI_STATUS(EFIAPI *EFI_HTTP_CANCEL)(EFI_HTTP_PROTOCOL *This, EFI_HTTP_TOKEN *Token);
// The first call reads the status line and the headers (Message->Data a
// response's data); Body null asks for no body.
typedef EFI_STATUS(EFIAPI *EFI_HTTP_RESPONSE)(EFI_HTTP_PROTOCOL *This, EFI_HTTP_TOKEN *Token);
// Moves data between the device and the instance; it need not be called,
// and calling it makes the transfers go faster.
typedef EFI_STATUS(EFIAPI *EFI_HTTP_POLL)(EFI_HTTP_PROTOCOL *This);

struct EFI_HTTP_PROTOCOL {
  VOID *GetModeData;
  EFI_HTTP_CONFIGURE Configure;
  EFI_HTTP_REQUEST Request;
  EFI_HTTP_CANCEL Cancel;
  EFI_HTTP_RESPONSE Response;
  EFI_HTTP_POLL Poll;
};

static_assert(sizeof(EFI_HTTP_VERSION) == 4 && sizeof(EFI_HTTP_METHOD) == 4 && sizeof(EFI_HTTP_STATUS_CODE) == 4,
              "32-bit enums");
static_assert(HttpMethodPut == 6, "PUT's number in the method list");
static_assert(HTTP_STATUS_201_CREATED == 4 && HTTP_STATUS_403_FORBIDDEN == 20 &&
                  HTTP_STATUS_500_INTERNAL_SERVER_ERROR == 35 && HTTP_STATUS_429_TOO_MANY_REQUESTS == 42,
              "status codes' numbers");
static_assert(__builtin_offsetof(EFI_HTTPv4_ACCESS_POINT, LocalAddress) == 1, "LocalAddress");
static_assert(__builtin_offsetof(EFI_HTTPv4_ACCESS_POINT, LocalPort) == 10, "LocalPort");
static_assert(sizeof(EFI_HTTPv4_ACCESS_POINT) == 12, "access point");
static_assert(__builtin_offsetof(EFI_HTTP_CONFIG_DATA, LocalAddressIsIPv6) == 8, "LocalAddressIsIPv6");
static_assert(__builtin_offsetof(EFI_HTTP_CONFIG_DATA, IPv4Node) == (kIs64Bit ? 16 : 12), "IPv4Node");
static_assert(__builtin_offsetof(EFI_HTTP_REQUEST_DATA, Url) == (kIs64Bit ? 8 : 4), "Url");
static_assert(__builtin_offsetof(EFI_HTTP_MESSAGE, Headers) == (kIs64Bit ? 16 : 8), "Headers");
static_assert(__builtin_offsetof(EFI_HTTP_MESSAGE, Body) == (kIs64Bit ? 32 : 16), "Body");
static_assert(__builtin_offsetof(EFI_HTTP_TOKEN, Message) == (kIs64Bit ? 16 : 8), "Message");
static_assert(__builtin_offsetof(EFI_HTTP_PROTOCOL, Request) == (kIs64Bit ? 16 : 8), "Request");
static_assert(__builtin_offsetof(EFI_HTTP_PROTOCOL, Response) == (kIs64Bit ? 32 : 16), "Response");
static_assert(__builtin_offsetof(EFI_HTTP_PROTOCOL, Poll) == (kIs64Bit ? 40 : 20), "Poll");
