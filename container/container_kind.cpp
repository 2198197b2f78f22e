#include "container/container_kind.h"

ContainerInfo DetectContainer(const std::uint8_t* /*head*/, std::size_t /*n*/,
                              std::uint64_t /*fileLength*/) {
  ContainerInfo info;
  info.kind = ContainerKind::Elementary;
  info.name = "elementary stream";
  return info;
}
