// A buffer in pool memory that grows by doubling, for text whose length is
// known only once it is written (a report's copy, a rendered report).
#pragma once
#include "Uefi.h"

// Makes room for at least Needed bytes: a new pool of First bytes, or of
// twice Capacity, doubled until it holds Needed; the Used bytes are copied
// over and the old pool freed. False, and the buffer as it was, when the
// pool cannot be had.
bool GrowPoolBuffer(VOID *&Buffer, UINTN &Capacity, UINTN Used, UINTN Needed, UINTN First);

// A pool of Bytes of boot services data, or null when it cannot be had.
VOID *AllocatePoolMemory(UINTN Bytes);
// The same, every byte of it 0.
VOID *AllocateZeroedPool(UINTN Bytes);

// Frees a pool that AllocatePool gave; nothing for null.
VOID FreePoolMemory(VOID *Pool);

// The owner of one pool: it frees the pool when it goes out of scope, on
// every way out, unless the pool was released first (handed to another
// owner, or left to a processor that may still write it).
template <typename T>
class PoolPointer {
 public:
  PoolPointer() = default;
  explicit PoolPointer(T *Pool) : Pool(Pool) {}
  PoolPointer(const PoolPointer &) = delete;
  PoolPointer &operator=(const PoolPointer &) = delete;
  ~PoolPointer() { FreePoolMemory(Pool); }

  T *Get() const { return Pool; }
  T *operator->() const { return Pool; }
  T &operator[](UINTN I) const { return Pool[I]; }
  // Frees the pool held, and holds Next.
  void Reset(T *Next = nullptr) {
    FreePoolMemory(Pool);
    Pool = Next;
  }
  // Gives the pool up without freeing it.
  T *Release() {
    T *Given = Pool;
    Pool = nullptr;
    return Given;
  }

 private:
  T *Pool = nullptr;
};
