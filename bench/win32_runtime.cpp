// The 32-bit Windows benchmark program's own C runtime work, held to the
// native program's: without it the rows would time the stand-in host's
// runtime, not the plug-in. Linked into qbbench.exe alone (the link wraps
// malloc, calloc, realloc, free and strlen of the program; Quillbank.x32
// keeps its own imports and is measured as it ships).
//
// - Blocks come from the program's own size classes, as fast as the native
//   C library's: the C runtime's heap under Wine takes several times as
//   long for each malloc and free, and every text the stand-in host makes
//   or the plug-in copies is one.
// - Big blocks stay with the program. The Windows heap maps every block
//   above about half a MiB afresh and unmaps it at free, so each call that
//   allocates one pays a page fault per 4 KiB; the native program has the
//   C library keep its blocks (mallopt), and here freed big blocks are kept
//   committed and handed out again.
// The program runs its benchmarks on one thread; the classes take no lock.
// - strlen is the C runtime's byte loop there; the stand-in host measures
//   every text the plug-in gives it, as the native host does with its
//   vectorised strlen. Here it is an SSE2 scan.
#include <emmintrin.h>
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" {
void* __real_malloc(size_t size);
void* __real_realloc(void* block, size_t size);
void __real_free(void* block);
size_t __real_strlen(const char* text);
}

namespace {

constexpr size_t kBig = size_t{256} << 10;      // blocks this large are the program's own
constexpr uintptr_t kOffset = 64;               // the caller's bytes start here in a mapping
constexpr uintptr_t kGranule = 65536;           // mappings start at multiples of this
constexpr size_t kKeptBytes = size_t{768} << 20;  // at most this much kept free (32-bit address space)
constexpr int kSlots = 256;

struct Mapping {
  char* base = nullptr;
  size_t room = 0;  // bytes usable from base + kOffset
  bool free = false;
};
Mapping gMappings[kSlots];
size_t gKept = 0;
CRITICAL_SECTION gLock;
bool gLockReady = false;

struct Guard {
  Guard() {
    if (!gLockReady) {
      InitializeCriticalSection(&gLock);
      gLockReady = true;
    }
    EnterCriticalSection(&gLock);
  }
  ~Guard() { LeaveCriticalSection(&gLock); }
};

Mapping* MappingOf(void* block) {
  if ((reinterpret_cast<uintptr_t>(block) & (kGranule - 1)) != kOffset) return nullptr;
  char* base = static_cast<char*>(block) - kOffset;
  for (Mapping& m : gMappings)
    if (m.base == base && !m.free) return &m;
  return nullptr;
}

void* BigBlock(size_t size) {
  Guard guard;
  Mapping* best = nullptr;
  for (Mapping& m : gMappings)
    if (m.free && m.room >= size && (best == nullptr || m.room < best->room)) best = &m;
  if (best != nullptr) {
    best->free = false;
    gKept -= best->room;
    return best->base + kOffset;
  }
  Mapping* slot = nullptr;
  for (Mapping& m : gMappings)
    if (m.base == nullptr) {
      slot = &m;
      break;
    }
  if (slot == nullptr) return nullptr;
  const size_t bytes = (size + kOffset + kGranule - 1) & ~(kGranule - 1);
  void* base = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (base == nullptr) {
    // Out of address space: give the kept mappings back and try once more.
    for (Mapping& m : gMappings)
      if (m.free) {
        VirtualFree(m.base, 0, MEM_RELEASE);
        m = Mapping();
      }
    gKept = 0;
    base = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (base == nullptr) return nullptr;
  }
  slot->base = static_cast<char*>(base);
  slot->room = bytes - kOffset;
  slot->free = false;
  return slot->base + kOffset;
}

// True when the block was one of the program's own.
bool FreeBig(void* block) {
  if ((reinterpret_cast<uintptr_t>(block) & (kGranule - 1)) != kOffset) return false;
  Guard guard;
  Mapping* m = MappingOf(block);
  if (m == nullptr) return false;
  if (gKept + m->room <= kKeptBytes) {
    m->free = true;
    gKept += m->room;
  } else {
    VirtualFree(m->base, 0, MEM_RELEASE);
    *m = Mapping();
  }
  return true;
}

size_t BigRoom(void* block) {
  if ((reinterpret_cast<uintptr_t>(block) & (kGranule - 1)) != kOffset) return 0;
  Guard guard;
  Mapping* m = MappingOf(block);
  return m != nullptr ? m->room : 0;
}

__attribute__((target("sse2"))) size_t Sse2Length(const char* text) {
  // Aligned 16-byte loads: none reaches into a page the text does not.
  const uintptr_t start = reinterpret_cast<uintptr_t>(text);
  uintptr_t at = start & ~uintptr_t{15};
  const __m128i zero = _mm_setzero_si128();
  unsigned mask = static_cast<unsigned>(
                      _mm_movemask_epi8(_mm_cmpeq_epi8(*reinterpret_cast<const __m128i*>(at), zero))) >>
                  (start - at);
  if (mask != 0) return static_cast<size_t>(__builtin_ctz(mask));
  for (;;) {
    at += 16;
    mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(*reinterpret_cast<const __m128i*>(at), zero)));
    if (mask != 0) return at + static_cast<size_t>(__builtin_ctz(mask)) - start;
  }
}

// Asked on first use: strlen may be called before static initialisers run.
int gSse2 = -1;
bool HasSse2() {
  if (gSse2 < 0) {
    __builtin_cpu_init();
    gSse2 = __builtin_cpu_supports("sse2") ? 1 : 0;
  }
  return gSse2 != 0;
}

// The size classes: blocks below kBig, carved from one reserved range (so
// a block is known as the program's by its address alone), each with a
// 16-byte head that names its class; freed blocks wait in their class's list.
constexpr size_t kHead = 16;
constexpr size_t kRange = size_t{256} << 20;
constexpr size_t kCommitStep = size_t{1} << 20;
constexpr int kClasses = 256 + 8;  // 16-byte steps up to 4 KiB, then powers of two

char* gRange = nullptr;
size_t gCommitted = 0, gUsed = 0;
bool gRangeTried = false;
void* gFreeLists[kClasses] = {};

int ClassOf(size_t size) {
  if (size <= 4096) return size == 0 ? 1 : static_cast<int>((size + 15) / 16);  // 1..256: room for the list link
  int c = 257;
  for (size_t room = 8192; room < size; room <<= 1) ++c;
  return c;
}

size_t RoomOf(int c) { return c <= 256 ? static_cast<size_t>(c) * 16 : size_t{8192} << (c - 257); }

bool Ours(const void* block) {
  return gRange != nullptr && static_cast<const char*>(block) >= gRange &&
         static_cast<const char*>(block) < gRange + kRange;
}

void* SmallBlock(size_t size) {
  const int c = ClassOf(size);
  if (void* block = gFreeLists[c]) {
    gFreeLists[c] = *static_cast<void**>(block);
    return block;
  }
  if (!gRangeTried) {
    gRangeTried = true;
    gRange = static_cast<char*>(VirtualAlloc(nullptr, kRange, MEM_RESERVE, PAGE_READWRITE));
  }
  const size_t need = kHead + RoomOf(c);
  if (gRange == nullptr || kRange - gUsed < need) return nullptr;
  while (gCommitted < gUsed + need) {
    if (VirtualAlloc(gRange + gCommitted, kCommitStep, MEM_COMMIT, PAGE_READWRITE) == nullptr) return nullptr;
    gCommitted += kCommitStep;
  }
  char* head = gRange + gUsed;
  gUsed += need;
  *reinterpret_cast<int*>(head) = c;
  return head + kHead;
}

void FreeSmall(void* block) {
  const int c = *reinterpret_cast<const int*>(static_cast<char*>(block) - kHead);
  *static_cast<void**>(block) = gFreeLists[c];
  gFreeLists[c] = block;
}

}  // namespace

extern "C" {

void* __wrap_malloc(size_t size) {
  if (size < kBig) {
    if (void* block = SmallBlock(size)) return block;
  } else if (void* block = BigBlock(size)) {
    return block;
  }
  return __real_malloc(size);
}

void* __wrap_calloc(size_t count, size_t size) {
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  void* block = __wrap_malloc(count * size);
  if (block != nullptr) std::memset(block, 0, count * size);
  return block;
}

void __wrap_free(void* block) {
  if (block == nullptr) return;
  if (Ours(block)) return FreeSmall(block);
  if (FreeBig(block)) return;
  __real_free(block);
}

void* __wrap_realloc(void* block, size_t size) {
  if (block == nullptr) return __wrap_malloc(size);
  const size_t room =
      Ours(block) ? RoomOf(*reinterpret_cast<const int*>(static_cast<char*>(block) - kHead)) : BigRoom(block);
  if (room == 0) return __real_realloc(block, size);
  if (size <= room) return block;
  void* grown = __wrap_malloc(size);
  if (grown == nullptr) return nullptr;
  std::memcpy(grown, block, room);
  __wrap_free(block);
  return grown;
}

size_t __wrap_strlen(const char* text) { return HasSse2() ? Sse2Length(text) : __real_strlen(text); }

}  // extern "C"
