/*
 * Keeps a volume's files and folders in Nodes_, a flat map from lower-case path to node, and
 * offers them through the Simple File System and File protocols. OpenVolume gives out the root
 * handle, and Open derives further ones from a parent handle and a single name. A handle stores a
 * path and not a node, so the callbacks look the node up again and notice when it has been
 * deleted. Switches on the volume make calls fail, and FreeBytes_ is the space that Open and Write
 * take from and Delete gives back to.
 */
#include "FakeVolume.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

struct FakeVolume::Handle {
  EFI_FILE_PROTOCOL Protocol;  // first, so that the protocol pointer is the handle
  FakeVolume *Volume;
  std::string Path;
  bool Write;
  size_t Position = 0;  // a file's byte, a folder's entry
};

// Defaulted here, where Handle is a complete type, as deleting the handles requires.
FakeVolume::~FakeVolume() = default;

FakeVolume::FakeVolume() : FileSystem_(FileSystemStorage_.Protocol) {
  FileSystemStorage_.Volume = this;
  FileSystem_.OpenVolume = &FakeVolume::OpenVolume;
  // The root is a node with an empty path. It is always found, has no name of its own and is left
  // out of listings.
  Nodes_[""] = Node{"", Entry{true, {}}};
}

// Makes lookups ignore case, while Node::Path keeps the spelling used at creation. The unsigned
// char matters: tolower is undefined for negative values.
std::string FakeVolume::Key(const std::string &Path) {
  std::string K = Path;
  std::transform(K.begin(), K.end(), K.begin(), [](unsigned char C) { return static_cast<char>(std::tolower(C)); });
  return K;
}

FakeVolume::Node *FakeVolume::Find(const std::string &Path) {
  auto It = Nodes_.find(Key(Path));
  return It == Nodes_.end() ? nullptr : &It->second;
}

// An existing node of the same path, in whatever case, is replaced. Neither the parent folder nor
// the free space is looked at here; Open does both before it calls this.
void FakeVolume::AddNode(const std::string &Path, Entry Data, bool Broken) {
  Nodes_[Key(Path)] = Node{Path, std::move(Data), ++Made_, Broken};
}

void FakeVolume::AddFolder(const std::string &Path) { AddNode(Path, Entry{true, {}}); }

void FakeVolume::AddBrokenFolder(const std::string &Path) { AddNode(Path, Entry{true, {}}, true); }

void FakeVolume::AddFile(const std::string &Path, const std::vector<UINT8> &Bytes) {
  AddNode(Path, Entry{false, Bytes});
}

std::vector<std::string> FakeVolume::Listing(const Node &Folder) const {
  // A broken folder shows the root's entries and has no dot entries, just like the root itself.
  if (Folder.Broken) {
    return List("");
  }
  std::vector<std::string> Out = List(Folder.Path);
  if (!Folder.Path.empty()) {
    Out.insert(Out.begin(), {".", ".."});
  }
  return Out;
}

// As the firmware gives it: the fixed part, then the name and its NUL, not
// rounded up to sizeof.
size_t FakeVolume::InfoSize(const std::string &Name) {
  return offsetof(EFI_FILE_INFO, FileName) + (Name.size() + 1) * sizeof(CHAR16);
}

void FakeVolume::FillInfo(const Node &N, const std::string &Name, EFI_FILE_INFO *Info) const {
  // Clears the fixed part and no more: for a short name the caller's buffer can be smaller than
  // sizeof(EFI_FILE_INFO).
  std::memset(Info, 0, offsetof(EFI_FILE_INFO, FileName));
  Info->Size = InfoSize(Name);
  Info->FileSize = N.Data.Bytes.size();
  Info->PhysicalSize = Clusters(N.Data.Bytes.size()) * kClusterBytes;
  // The creation number serves as the seconds, so nodes made one after the other get different
  // times.
  Info->CreateTime = {2026, 1, 1, 0, 0, N.Made, 0, 0, 0, 0, 0};
  Info->LastAccessTime = Info->ModificationTime = Info->CreateTime;
  Info->Attribute = N.Data.Folder ? EFI_FILE_DIRECTORY : 0;
  // Runs one step past the name to write its NUL, which InfoSize has counted.
  for (size_t I = 0; I <= Name.size(); ++I) {
    Info->FileName[I] = I < Name.size() ? static_cast<CHAR16>(Name[I]) : 0;
  }
}

std::map<std::string, FakeVolume::Entry> FakeVolume::Contents() const {
  std::map<std::string, Entry> Out;
  for (const auto &[K, N] : Nodes_) {
    if (!K.empty()) {
      Out[N.Path] = N.Data;
    }
  }
  return Out;
}

std::vector<std::string> FakeVolume::List(const std::string &Folder) const {
  std::vector<std::string> Out;
  const std::string Prefix = Folder.empty() ? "" : Key(Folder) + "\\";
  for (const auto &[K, N] : Nodes_) {
    // Takes direct children only. For the folder "Logs" the prefix is "logs\": "logs\a.txt" fits,
    // "logs\x\b.txt" has a further separator, and "logs2" lacks the prefix. Lower-casing keeps the
    // length, so the prefix can be cut from the original path as well.
    if (!K.empty() && K != Key(Folder) && K.rfind(Prefix, 0) == 0 && K.find('\\', Prefix.size()) == std::string::npos) {
      Out.push_back(N.Path.substr(Prefix.size()));
    }
  }
  return Out;
}

// Handles_ owns the handle; the pointer returned is good until CloseHandle erases it.
FakeVolume::Handle *FakeVolume::NewHandle(const std::string &Path, bool Write) {
  auto H = std::make_unique<Handle>();
  H->Protocol.Revision = 0x00010000;
  H->Protocol.Open = &FakeVolume::Open;
  H->Protocol.Close = &FakeVolume::Close;
  H->Protocol.Delete = &FakeVolume::Delete;
  H->Protocol.Write = &FakeVolume::Write;
  H->Protocol.Flush = &FakeVolume::Flush;
  H->Protocol.Read = &FakeVolume::Read;
  H->Protocol.GetInfo = &FakeVolume::GetInfo;
  H->Volume = this;
  H->Path = Path;
  H->Write = Write;
  Handles_.push_back(std::move(H));
  return Handles_.back().get();
}

// The way from a protocol pointer back to its handle, which must still be open. It also reports
// the call to the volume through NoteCall.
FakeVolume::Handle &FakeVolume::From(EFI_FILE_PROTOCOL *This) {
  Handle &H = *reinterpret_cast<Handle *>(This);
  H.Volume->NoteCall();
  return H;
}

EFI_STATUS EFIAPI FakeVolume::OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root) {
  FakeVolume &V = *reinterpret_cast<SystemProtocol *>(This)->Volume;
  V.NoteCall();
  // Counted even when the open is then refused.
  ++V.VolumeOpens_;
  *Root = nullptr;
  if (V.OpenVolumeStatus_ != EFI_SUCCESS) {
    return V.OpenVolumeStatus_;
  }
  *Root = &V.NewHandle("", false)->Protocol;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeVolume::Open(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, const CHAR16 *FileName,
                                   UINT64 OpenMode, UINT64 Attributes) {
  Handle &Parent = From(This);
  FakeVolume &V = *Parent.Volume;
  *NewHandle = nullptr;
  constexpr UINT64 Read = EFI_FILE_MODE_READ, Write = Read | EFI_FILE_MODE_WRITE, Create = Write | EFI_FILE_MODE_CREATE;
  // UEFI allows just these three combinations; create without write, for one, is invalid.
  if (OpenMode != Read && OpenMode != Write && OpenMode != Create) {
    return EFI_INVALID_PARAMETER;
  }
  std::string Name;
  for (const CHAR16 *P = FileName; *P != 0; ++P) {
    if (*P > 0x7E || *P < 0x20 || *P == u'\\') {
      return EFI_INVALID_PARAMETER;  // the test bed's names are plain
    }
    Name.push_back(static_cast<char>(*P));
  }
  if (Name.empty()) {
    return EFI_INVALID_PARAMETER;
  }
  // The parent may have been deleted through another handle since it was opened.
  const Node *ParentNode = V.Find(Parent.Path);
  if (ParentNode == nullptr || !ParentNode->Data.Folder) {
    return EFI_NOT_FOUND;
  }
  // Names under a broken folder resolve in the root, matching what Listing shows, so a file
  // created there ends up in the root.
  if (ParentNode->Broken) {
    ParentNode = V.Find("");
  }
  const std::string Path = ParentNode->Path.empty() ? Name : ParentNode->Path + "\\" + Name;
  const bool WantsWrite = OpenMode != Read;
  Node *Existing = V.Find(Path);
  // An existing node is opened as it is, also in create mode: its content stays and Attributes are
  // ignored.
  if (Existing != nullptr) {
    if (WantsWrite && V.WriteProtected_) {
      return EFI_WRITE_PROTECTED;
    }
    if (WantsWrite && !Existing->Data.Folder) {
      ++V.ExistingOpenedForWrite_;
    }
    *NewHandle = &V.NewHandle(Existing->Path, WantsWrite)->Protocol;
    return EFI_SUCCESS;
  }
  if (OpenMode != Create) {
    return EFI_NOT_FOUND;
  }
  if (V.WriteProtected_) {
    return EFI_WRITE_PROTECTED;
  }
  // Counts attempts, including a folder that then fails for lack of space.
  ++V.Creates_;
  const bool Folder = (Attributes & EFI_FILE_DIRECTORY) != 0;
  if (Folder) {
    // A folder takes its space at once, a file none until Write. With BreakFolders_ the failed
    // creation leaves a broken node behind, so the caller sees EFI_VOLUME_FULL, yet a later open
    // of the same path succeeds.
    if (V.FreeBytes_ < kFolderBytes) {
      if (V.BreakFolders_) {
        V.AddBrokenFolder(Path);
      }
      return EFI_VOLUME_FULL;
    }
    V.FreeBytes_ -= kFolderBytes;
  }
  V.AddNode(Path, Entry{Folder, {}});
  *NewHandle = &V.NewHandle(Path, true)->Protocol;
  return EFI_SUCCESS;
}

// Erasing destroys the handle, so H must not be used afterwards.
EFI_STATUS FakeVolume::CloseHandle(Handle &H) {
  auto It = std::find_if(Handles_.begin(), Handles_.end(), [&](const auto &P) { return P.get() == &H; });
  if (It != Handles_.end()) {
    Handles_.erase(It);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeVolume::Close(EFI_FILE_PROTOCOL *This) { return From(This).Volume->CloseHandle(From(This)); }

EFI_STATUS EFIAPI FakeVolume::Delete(EFI_FILE_PROTOCOL *This) {
  Handle &H = From(This);
  FakeVolume &V = *H.Volume;
  // Copied because CloseHandle frees H. The handle is closed whatever the outcome, as UEFI
  // demands, and a failure is just a warning status.
  const std::string Path = H.Path;
  V.CloseHandle(H);
  Node *N = V.Find(Path);
  if (V.FailDelete_ || V.WriteProtected_ || N == nullptr || Path.empty()) {
    return EFI_WARN_DELETE_FAILURE;
  }
  // A folder must be empty to go, and a broken one can't be removed at all.
  if (N->Data.Folder && (N->Broken || !V.List(Path).empty())) {
    return EFI_WARN_DELETE_FAILURE;
  }
  V.FreeBytes_ += N->Data.Folder ? kFolderBytes : Clusters(N->Data.Bytes.size()) * kClusterBytes;
  V.Nodes_.erase(Key(Path));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeVolume::Write(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, const VOID *Buffer) {
  Handle &H = From(This);
  FakeVolume &V = *H.Volume;
  Node *N = V.Find(H.Path);
  if (N == nullptr || N->Data.Folder) {
    return EFI_UNSUPPORTED;
  }
  if (!H.Write) {
    return EFI_ACCESS_DENIED;
  }
  if (V.WriteProtected_) {
    return EFI_WRITE_PROTECTED;
  }
  const size_t Wanted = *BufferSize;
  // Claims success and leaves *BufferSize at the full length although nothing is stored. The loss
  // shows only when the file is read back or its size is checked.
  if (V.LoseWrites_) {
    return EFI_SUCCESS;
  }
  const size_t Had = N->Data.Bytes.size();
  // What the file's own clusters still hold plus the whole free clusters. With clusters of 4096
  // bytes, a file of 8192 and 10000 bytes free, that is (2 + 2) * 4096 - 8192 = 8192; the odd 1808
  // free bytes don't count.
  const size_t Room = (Clusters(Had) + V.FreeBytes_ / kClusterBytes) * kClusterBytes - Had;
  // The injected fault wins if it strikes before the space runs out. With FailAfter_ 60, Wanted
  // 100 and ample room, 60 bytes are stored and EFI_DEVICE_ERROR is returned; FailAfter_ is then
  // 0, so the next write fails without storing a byte.
  const bool FailsHalfWay = V.FailAfter_ < Wanted && V.FailAfter_ <= Room;
  const size_t Fit = std::min({Wanted, Room, V.FailAfter_});
  const auto *Bytes = static_cast<const UINT8 *>(Buffer);
  // Data goes to the end of the file; the handle's Position plays no part in writing.
  N->Data.Bytes.insert(N->Data.Bytes.end(), Bytes, Bytes + Fit);
  // Charges just the clusters newly begun; filling up the last one costs nothing.
  V.FreeBytes_ -= (Clusters(Had + Fit) - Clusters(Had)) * kClusterBytes;
  // The largest size_t means that no fault is set, and it must not be counted down.
  if (V.FailAfter_ != static_cast<size_t>(-1)) {
    V.FailAfter_ -= Fit;
  }
  *BufferSize = Fit;
  // With CutShort_ a full volume reports success and a smaller *BufferSize, so a caller has to
  // compare the count as well as the status.
  if (Fit == Wanted || (V.CutShort_ && !FailsHalfWay)) {
    return EFI_SUCCESS;
  }
  return FailsHalfWay ? EFI_DEVICE_ERROR : EFI_VOLUME_FULL;
}

EFI_STATUS EFIAPI FakeVolume::Flush(EFI_FILE_PROTOCOL *This) {
  FakeVolume &V = *From(This).Volume;
  return V.FailFlush_ ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeVolume::Read(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  Handle &H = From(This);
  FakeVolume &V = *H.Volume;
  const Node *N = V.Find(H.Path);
  if (N == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  if (!N->Data.Folder) {
    // The inner min keeps the subtraction from wrapping if Position lies past the end. For 10
    // bytes, Position 8 and a request of 4, 2 bytes are read; at the end it is 0 with success,
    // which is how the end of the file shows.
    const size_t Size =
        std::min<size_t>(*BufferSize, N->Data.Bytes.size() - std::min(H.Position, N->Data.Bytes.size()));
    if (Size > 0) {  // an empty file's data() may be null
      std::memcpy(Buffer, N->Data.Bytes.data() + H.Position, Size);
    }
    H.Position += Size;
    *BufferSize = Size;
    return EFI_SUCCESS;
  }
  // Listed afresh on each call, with Position as an index into it. Adding or deleting entries
  // between two reads can therefore shift what comes next.
  const std::vector<std::string> Names = V.Listing(*N);
  if (H.Position >= Names.size()) {
    *BufferSize = 0;
    return EFI_SUCCESS;
  }
  const std::string &Name = Names[H.Position];
  const size_t Needed = InfoSize(Name);
  // Position stays where it is, so a second call with a larger buffer gets the same entry.
  if (*BufferSize < Needed) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  const Node *Listed = N;
  // The ".." entry is described by the root's node, and "." by the folder's own.
  if (Name == "..") {
    Listed = V.Find("");
  } else if (Name != ".") {
    Listed = V.Find(N->Broken ? Name : N->Path + "\\" + Name);
  }
  V.FillInfo(*Listed, Name, static_cast<EFI_FILE_INFO *>(Buffer));
  ++H.Position;
  *BufferSize = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeVolume::GetInfo(EFI_FILE_PROTOCOL *This, const EFI_GUID *Type, UINTN *BufferSize, VOID *Buffer) {
  Handle &H = From(This);
  FakeVolume &V = *H.Volume;
  if (V.GetInfoStatus_ != EFI_SUCCESS) {
    return V.GetInfoStatus_;
  }
  if (std::memcmp(Type, &EFI_FILE_SYSTEM_INFO_ID, sizeof(EFI_GUID)) == 0) {
    // The volume has no label: the record ends with the label's NUL.
    constexpr size_t Needed = offsetof(EFI_FILE_SYSTEM_INFO, VolumeLabel) + sizeof(CHAR16);
    if (*BufferSize < Needed) {
      *BufferSize = Needed;
      return EFI_BUFFER_TOO_SMALL;
    }
    auto *Info = static_cast<EFI_FILE_SYSTEM_INFO *>(Buffer);
    std::memset(Info, 0, Needed);
    Info->Size = Needed;
    Info->VolumeSize = 1u << 30;
    // ReportedFree_ changes what a caller is told but not what Write can store, so the two can be
    // made to disagree.
    const size_t Free = V.ReportedFree_ != static_cast<size_t>(-1) ? V.ReportedFree_ : V.FreeBytes_;
    Info->FreeSpace = Free / kClusterBytes * kClusterBytes;
    Info->BlockSize = kClusterBytes;
    *BufferSize = Needed;
    return EFI_SUCCESS;
  }
  if (std::memcmp(Type, &EFI_FILE_INFO_ID, sizeof(EFI_GUID)) != 0) {
    return EFI_UNSUPPORTED;
  }
  const Node *N = V.Find(H.Path);
  if (N == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  // The part after the last separator, or the whole path if there is none. For the root this is an
  // empty name.
  const std::string Name = N->Path.substr(N->Path.rfind('\\') == std::string::npos ? 0 : N->Path.rfind('\\') + 1);
  const size_t Needed = InfoSize(Name);
  if (*BufferSize < Needed) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  V.FillInfo(*N, Name, static_cast<EFI_FILE_INFO *>(Buffer));
  *BufferSize = Needed;
  return EFI_SUCCESS;
}
