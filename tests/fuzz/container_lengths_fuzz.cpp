// The structure readers over arbitrary bytes. The first input byte picks the structure (low four
// bits) and a limit below the input's size (high four bits, sixteenths of it; 0 for none); the
// rest is the candidate file. A length is never 0 and never passes the limit, the compound-file
// directory reader answers one of its kinds, and the PDF end search stays inside its bytes.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "formats/container_lengths.h"

using namespace tallow;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t control = data[0];
  std::span<const uint8_t> bytes(data + 1, size - 1);
  const uint64_t limit = (control >> 4) == 0 ? UINT64_MAX : bytes.size() * (control >> 4) / 16;
  MemoryFileBytes file(bytes, limit);
  const auto kind = static_cast<Container>((control & 0x0F) % 16);
  std::optional<uint64_t> length = MeasureContainer(kind, file);
  if (length && (*length == 0 || *length > file.Limit())) std::abort();
  MemoryFileBytes directory(bytes, limit);
  const std::optional<CompoundKind> compound = IdentifyCompoundFile(directory);
  if (compound && *compound > CompoundKind::kFlash) std::abort();
  std::optional<size_t> eof = LastPdfEofEnd(bytes);
  if (eof && (*eof < 5 || *eof > bytes.size())) std::abort();
  return 0;
}
