// The relation text of a result store: any bytes parse without reading past them, and what was
// understood writes back as text that parses to the same map.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/result_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tallow::RelationMap map;
  tallow::ParseRelation(std::string_view(reinterpret_cast<const char*>(data), size), map);
  tallow::RelationMap again;
  tallow::ParseRelation(tallow::FormatRelation(map), again);
  if (again != map) __builtin_trap();
  return 0;
}
